// The bare engine program that the start-up benchmark holds the program
// against: one GTK window with one web view, showing a page from a scheme of
// its own whose first script posts a message with reply. When the message
// reaches this side, the program opens the file named by its first argument
// (the benchmark watches that file's folder for the opening) and answers.
//
// With --second-view it also makes a second window, never shown, whose web
// view loads a page without scripts in a web process of its own: the least a
// program with a hidden second page of its own pays for it.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

const char* const SAYFA = R"HTML(<!doctype html>
<html lang="tr"><head><meta charset="utf-8"><title>yalin</title></head>
<body><p>yalın</p>
<script>window.webkit.messageHandlers.yalin.postMessage("merhaba").then(() => {});</script>
</body></html>)HTML";

const char* const IKINCI_SAYFA = R"HTML(<!doctype html>
<html lang="tr"><head><meta charset="utf-8"><title>ikinci</title></head><body></body></html>)HTML";

const char* isaret_dosyasi = nullptr;

void sayfa_ver(WebKitURISchemeRequest* istek, gpointer) {
    const char* yol = webkit_uri_scheme_request_get_path(istek);
    const char* sayfa = yol && std::strcmp(yol, "/ikinci") == 0 ? IKINCI_SAYFA : SAYFA;
    GInputStream* akis = g_memory_input_stream_new_from_data(sayfa, static_cast<gssize>(std::strlen(sayfa)), nullptr);
    webkit_uri_scheme_request_finish(istek, akis, static_cast<gint64>(std::strlen(sayfa)), "text/html");
    g_object_unref(akis);
}

gboolean mesaj_geldi(WebKitUserContentManager*, JSCValue* deger, WebKitScriptMessageReply* yanit, gpointer) {
    int fd = open(isaret_dosyasi, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) close(fd);
    JSCValue* cevap = jsc_value_new_string(jsc_value_get_context(deger), "tamam");
    webkit_script_message_reply_return_value(yanit, cevap);
    g_object_unref(cevap);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    const bool ikinci = argc == 3 && std::strcmp(argv[2], "--second-view") == 0;
    if (argc != 2 && !ikinci) {
        g_printerr("usage: %s MARK-FILE [--second-view]\n", argv[0]);
        return 2;
    }
    isaret_dosyasi = argv[1];
    gtk_init(&argc, &argv);

    WebKitWebContext* baglam = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(baglam, "yalin", sayfa_ver, nullptr, nullptr);
    WebKitUserContentManager* icerik = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(icerik, "yalin", nullptr);
    g_signal_connect(icerik, "script-message-with-reply-received::yalin", G_CALLBACK(mesaj_geldi), nullptr);

    GtkWidget* pencere = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(pencere), 1440, 900);  // the main window's size
    g_signal_connect(pencere, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    GtkWidget* gorunum = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", baglam, "user-content-manager", icerik, nullptr));
    gtk_container_add(GTK_CONTAINER(pencere), gorunum);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(gorunum), "yalin://localhost/");
    gtk_widget_show_all(pencere);
    if (ikinci) {
        GtkWidget* gizli = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWidget* ikinci_gorunum = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", baglam, nullptr));
        gtk_container_add(GTK_CONTAINER(gizli), ikinci_gorunum);
        gtk_widget_show(ikinci_gorunum);
        gtk_widget_realize(gizli);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(ikinci_gorunum), "yalin://localhost/ikinci");
    }
    gtk_main();
    return 0;
}
