// The bare card road that the card benchmark holds the program against: the
// least any host with this window design does for a card. Two GTK windows, each
// with a web view in a web process of its own: "ana" (1440 × 900, shown) with a
// page whose script posts the card to a script message handler, and the
// notification window (380 × 420, transparent, undecorated, above, hidden) with
// the program's own notification page (its file is the first argument), the
// page interface and the channel script, and the script that reports the drawn
// area for the input shape. When the card's message reaches this side, the main
// thread evaluates the same delivery the host evaluates for a card in that
// page, shows the window when it is hidden and answers the message. Whatever
// the notification page asks of its host (its listeners, the handshake, the
// empty report) is answered at once; the empty report hides the window.
//
// Driven by the benchmark over stdin and stdout, one line each way:
//   "k <card as JSON>"  one card: "<µs to the element> <µs to the answer>",
//                       after every third card all are closed first;
//   "c"                 a script message answered at once: "<µs>";
// "hazir" when both pages are ready, "hata <text>" on a failure (then it ends).
// Times come from marks the pages post to a channel of the measurement, stamped
// with the monotonic clock on arrival, as the benchmark stamps the program's.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "bench/kart/kart_gozcusu.hpp"
#include "host/gtk/shape.hpp"
#include "host/scripts/scripts.hpp"

namespace {

using Saat = std::chrono::steady_clock;
using nlohmann::json;

const char* const ANA_SAYFASI = R"HTML(<!doctype html>
<html lang="tr"><head><meta charset="utf-8"><title>yalin</title></head><body><script>
const k = window.webkit.messageHandlers;
const isaret = (m) => k.olcum.postMessage(m);
const hata = (ne) => (e) => isaret("hata:" + ne + ": " + e);
window.__olcum = {
  kart(girdi) {
    isaret("k0:" + girdi.etiket);
    k.kart.postMessage(JSON.stringify(girdi)).then(() => isaret("k1:" + girdi.etiket), hata("kart"));
  },
  cagri(n) {
    isaret("c0:" + n);
    k.yanki.postMessage(n + ":" + "0".repeat(96)).then(() => isaret("c1:" + n), hata("yanki"));
  },
};
</script></body></html>)HTML";

const char* const KANAL_DUNYASI = "perlo-kanal";
const char* const ANAHTAR = "yalin-kart-anahtari-0123456789ab";

std::string sayfa_html;  // the notification page
GtkWidget* bildirim_penceresi = nullptr;
WebKitWebView* ana = nullptr;
WebKitWebView* bildirim = nullptr;
int yuklenen = 0;
bool gozcu_hazir = false, el_sikisma = false, hazir_bildirildi = false;
std::map<std::string, uint64_t> dinleyiciler;  // event -> the page's handler id
uint64_t giden = 0;                             // cards delivered
int gosterilen = 0;                             // cards in the current batch

// The request in progress.
enum class Is { Yok, Kart, Kapat, Cagri } is = Is::Yok;
std::string bekle_bas, bekle_ara, bekle_son;  // marks awaited
bool kapanis_gizlendi = false;
std::map<std::string, Saat::time_point> gelen;
std::string cevap;  // the answer's line, once the request has finished

[[noreturn]] void hata(const std::string& metin) {
    std::printf("hata %s\n", metin.c_str());
    std::fflush(stdout);
    std::_Exit(1);
}

std::string yerine_koy(std::string s, const std::string& yer, const std::string& deger) {
    for (size_t i = s.find(yer); i != std::string::npos; i = s.find(yer, i + deger.size())) s.replace(i, yer.size(), deger);
    return s;
}

void degerlendir(WebKitWebView* v, const std::string& betik, GAsyncReadyCallback bitti = nullptr) {
    webkit_web_view_evaluate_javascript(v, betik.data(), static_cast<gssize>(betik.size()), nullptr, nullptr, nullptr,
                                        bitti, nullptr);
}

// The delivery the host evaluates for an event, to the listener registered for it.
void teslim_et(const std::string& olay, const std::string& yuk) {
    auto it = dinleyiciler.find(olay);
    if (it == dinleyiciler.end()) hata("no listener for " + olay);
    degerlendir(bildirim, "!!window.__PERLO_IC__&&window.__PERLO_IC__.deliver(" + json(olay).dump() + "," +
                              json(yuk).dump() + ",[" + std::to_string(it->second) + "],1)");
}

double us(const std::string& bas, const std::string& son) {
    return std::chrono::duration<double, std::micro>(gelen.at(son) - gelen.at(bas)).count();
}

void hazirsa_bildir() {
    if (hazir_bildirildi || !gozcu_hazir || !el_sikisma) return;
    hazir_bildirildi = true;
    std::printf("hazir\n");
    std::fflush(stdout);
}

// Finishes the request in progress once its marks (and, for a closing, the
// hide) have come.
void ilerle() {
    auto var = [](const std::string& m) { return gelen.count(m) > 0; };
    switch (is) {
        case Is::Kart:
            if (!var(bekle_bas) || !var(bekle_ara) || !var(bekle_son)) return;
            cevap = std::to_string(us(bekle_bas, bekle_ara)) + " " + std::to_string(us(bekle_bas, bekle_son));
            gelen.clear();
            if (++gosterilen == 3) {
                // Closed and hidden before the answer, as the benchmark closes
                // the program's cards after its third before the next.
                is = Is::Kapat;
                kapanis_gizlendi = false;
                gosterilen = 0;
                teslim_et("bildirim-kapat", "null");
                return;
            }
            break;
        case Is::Kapat:
            if (!var("bos") || !kapanis_gizlendi) return;
            break;
        case Is::Cagri:
            if (!var(bekle_bas) || !var(bekle_son)) return;
            cevap = std::to_string(us(bekle_bas, bekle_son));
            break;
        case Is::Yok:
            return;
    }
    std::printf("%s\n", cevap.c_str());
    std::fflush(stdout);
    is = Is::Yok;
    gelen.clear();
}

gboolean isaret_geldi(WebKitUserContentManager*, JSCValue* deger, WebKitScriptMessageReply*, gpointer) {
    const auto an = Saat::now();
    char* s = jsc_value_to_string(deger);
    std::string metin = s ? s : "";
    g_free(s);
    if (metin.rfind("hata:", 0) == 0) hata(metin.substr(5));
    gelen.emplace(metin, an);
    ilerle();
    return FALSE;
}

void cevapla(WebKitScriptMessageReply* yanit, JSCValue* deger, const std::string& metin) {
    JSCValue* c = jsc_value_new_string(jsc_value_get_context(deger), metin.c_str());
    webkit_script_message_reply_return_value(yanit, c);
    g_object_unref(c);
}

// A card from "ana": delivered, the hidden window shown, the message answered.
gboolean kart_geldi(WebKitUserContentManager*, JSCValue* deger, WebKitScriptMessageReply* yanit, gpointer) {
    char* s = jsc_value_to_string(deger);
    teslim_et("bildirim", s ? s : "");
    g_free(s);
    ++giden;
    if (!gtk_widget_get_visible(bildirim_penceresi)) gtk_widget_show(bildirim_penceresi);
    cevapla(yanit, deger, "tamam");
    return TRUE;
}

gboolean yanki_geldi(WebKitUserContentManager*, JSCValue* deger, WebKitScriptMessageReply* yanit, gpointer) {
    cevapla(yanit, deger, "tamam");
    return TRUE;
}

// The notification page's calls to its host, answered at once.
gboolean sayfa_cagirdi(WebKitUserContentManager*, JSCValue* deger, WebKitScriptMessageReply* yanit, gpointer) {
    char* s = jsc_value_to_string(deger);
    std::string metin = s ? s : "";
    g_free(s);
    const std::string anahtar = ANAHTAR;
    if (metin.rfind(anahtar, 0) != 0) hata("a page message without the key");
    const json c = json::parse(metin.substr(anahtar.size()), nullptr, false);
    const std::string komut = c.is_object() && c.contains("cmd") ? c["cmd"].get<std::string>() : "";
    const json a = c.is_object() && c.contains("args") ? c["args"] : json::object();
    std::string cevap = "1null";
    if (komut == "plugin:event|listen") {
        dinleyiciler[a["event"].get<std::string>()] = a["handler"].get<uint64_t>();
        cevap = "1" + json{{"eventId", a["handler"]}, {"generation", 1}}.dump();
    } else if (komut == "bildirim_hazir") {
        cevap = "1[]";
        el_sikisma = true;
    } else if (komut == "bildirim_penceresi_bos") {
        if (a.value("alinan", uint64_t{0}) == giden) {
            gtk_widget_hide(bildirim_penceresi);
            kapanis_gizlendi = true;
        }
    }
    cevapla(yanit, deger, cevap);
    hazirsa_bildir();
    ilerle();
    return TRUE;
}

void sekil_geldi(WebKitUserContentManager*, WebKitJavascriptResult* rapor, gpointer) {
    JSCValue* v = webkit_javascript_result_get_js_value(rapor);
    if (!v || !jsc_value_is_string(v)) return;
    char* t = jsc_value_to_string(v);
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(bildirim_penceresi), &w, &h);
    cairo_region_t* r = perlo::host::gtk::shape_region(t ? t : "", w, h);
    g_free(t);
    if (!r) return;
    gtk_widget_input_shape_combine_region(bildirim_penceresi, r);
    cairo_region_destroy(r);
}

void sayfa_ver(WebKitURISchemeRequest* istek, gpointer) {
    const char* yol = webkit_uri_scheme_request_get_path(istek);
    static const std::string ana_sayfasi = ANA_SAYFASI;
    const std::string& sayfa = yol && std::string(yol) == "/bildirim.html" ? sayfa_html : ana_sayfasi;
    GInputStream* akis = g_memory_input_stream_new_from_data(sayfa.data(), static_cast<gssize>(sayfa.size()), nullptr);
    webkit_uri_scheme_request_finish(istek, akis, static_cast<gint64>(sayfa.size()), "text/html");
    g_object_unref(akis);
}

void gozcu_kuruldu(GObject* kaynak, GAsyncResult* r, gpointer) {
    JSCValue* d = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(kaynak), r, nullptr);
    char* t = d ? jsc_value_to_string(d) : nullptr;
    if (!t || std::string(t) != "hazir") hata("the measuring part did not start in the notification page");
    g_free(t);
    g_object_unref(d);
    gozcu_hazir = true;
    hazirsa_bildir();
}

void yuklendi(WebKitWebView*, WebKitLoadEvent olay, gpointer) {
    if (olay != WEBKIT_LOAD_FINISHED || ++yuklenen < 2) return;
    degerlendir(bildirim, KART_GOZCUSU, gozcu_kuruldu);
}

gboolean istek_geldi(GIOChannel* kanal, GIOCondition, gpointer) {
    gchar* satir = nullptr;
    gsize uzunluk = 0;
    if (g_io_channel_read_line(kanal, &satir, &uzunluk, nullptr, nullptr) != G_IO_STATUS_NORMAL) std::_Exit(0);
    std::string s(satir, uzunluk);
    g_free(satir);
    while (!s.empty() && s.back() == '\n') s.pop_back();
    if (is != Is::Yok) hata("a request while one is in progress");
    static int sira = 0;
    if (s.rfind("k ", 0) == 0) {
        const json g = json::parse(s.substr(2), nullptr, false);
        if (!g.is_object()) hata("not a card: " + s);
        const std::string etiket = g["etiket"].get<std::string>();
        is = Is::Kart;
        bekle_bas = "k0:" + etiket;
        bekle_ara = "kart:" + g["baslik"].get<std::string>();
        bekle_son = "k1:" + etiket;
        degerlendir(ana, "__olcum.kart(" + s.substr(2) + ")");
    } else if (s == "c") {
        const std::string n = std::to_string(++sira);
        is = Is::Cagri;
        bekle_bas = "c0:" + n;
        bekle_son = "c1:" + n;
        degerlendir(ana, "__olcum.cagri(" + n + ")");
    } else {
        hata("unknown request " + s);
    }
    return G_SOURCE_CONTINUE;
}

WebKitWebView* gorunum(WebKitUserContentManager* icerik) {
    auto* v = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_context_get_default(),
                                           "user-content-manager", icerik, nullptr));
    g_object_unref(icerik);
    g_signal_connect(v, "load-changed", G_CALLBACK(yuklendi), nullptr);
    return v;
}

void isaret_kanali(WebKitUserContentManager* icerik) {
    webkit_user_content_manager_register_script_message_handler_with_reply(icerik, "olcum", nullptr);
    g_signal_connect(icerik, "script-message-with-reply-received::olcum", G_CALLBACK(isaret_geldi), nullptr);
}

void betik_ekle(WebKitUserContentManager* icerik, const std::string& kaynak, const char* dunya,
                WebKitUserScriptInjectionTime ne_zaman) {
    WebKitUserScript* b = dunya ? webkit_user_script_new_for_world(kaynak.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                   ne_zaman, dunya, nullptr, nullptr)
                                : webkit_user_script_new(kaynak.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, ne_zaman,
                                                         nullptr, nullptr);
    webkit_user_content_manager_add_script(icerik, b);
    webkit_user_script_unref(b);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        g_printerr("usage: %s NOTIFICATION-PAGE\n", argv[0]);
        return 2;
    }
    std::ifstream f(argv[1], std::ios::binary);
    std::stringstream icerik_metni;
    icerik_metni << f.rdbuf();
    sayfa_html = icerik_metni.str();
    if (sayfa_html.empty()) hata(std::string("cannot read ") + argv[1]);
    gtk_init(&argc, &argv);

    WebKitWebContext* baglam = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(baglam, "perlo", sayfa_ver, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(baglam), "perlo");

    // "ana": the calling page and its three channels.
    WebKitUserContentManager* ana_icerik = webkit_user_content_manager_new();
    isaret_kanali(ana_icerik);
    webkit_user_content_manager_register_script_message_handler_with_reply(ana_icerik, "kart", nullptr);
    g_signal_connect(ana_icerik, "script-message-with-reply-received::kart", G_CALLBACK(kart_geldi), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(ana_icerik, "yanki", nullptr);
    g_signal_connect(ana_icerik, "script-message-with-reply-received::yanki", G_CALLBACK(yanki_geldi), nullptr);
    ana = gorunum(ana_icerik);
    GtkWidget* ana_penceresi = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(ana_penceresi), 1440, 900);
    gtk_container_add(GTK_CONTAINER(ana_penceresi), GTK_WIDGET(ana));
    webkit_web_view_load_uri(ana, "perlo://localhost/index.html");
    gtk_widget_show_all(ana_penceresi);

    // The notification window: the program's page with the page interface,
    // the channel in its own world and the drawn-area report in another.
    WebKitUserContentManager* b_icerik = webkit_user_content_manager_new();
    const std::string anahtar = json(ANAHTAR).dump();
    std::string arayuz = perlo_init_scripts().at(0);
    arayuz = yerine_koy(yerine_koy(arayuz, "\"@@PERLO_KEY@@\"", anahtar), "\"@@PERLO_LABEL@@\"", "\"bildirim\"");
    betik_ekle(b_icerik, arayuz, nullptr, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
    std::string kanal = perlo_channel_scripts().at(0);
    kanal = yerine_koy(yerine_koy(yerine_koy(yerine_koy(kanal, "\"@@PERLO_KEY@@\"", anahtar), "\"@@PERLO_LIMIT@@\"",
                                             "\"1048576\""),
                                  "\"@@PERLO_TOO_LARGE@@\"", "\"too large\""),
                       "\"@@PERLO_BAD_KEY@@\"", "\"bad key\"");
    betik_ekle(b_icerik, kanal, KANAL_DUNYASI, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
    webkit_user_content_manager_register_script_message_handler_with_reply(b_icerik, "perlo", KANAL_DUNYASI);
    g_signal_connect(b_icerik, "script-message-with-reply-received::perlo", G_CALLBACK(sayfa_cagirdi), nullptr);
    using perlo::host::gtk::kShapeMessage;
    betik_ekle(b_icerik, perlo::host::gtk::shape_script(), perlo::host::gtk::kShapeWorld,
               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);
    g_signal_connect(b_icerik, (std::string("script-message-received::") + kShapeMessage).c_str(),
                     G_CALLBACK(sekil_geldi), nullptr);
    webkit_user_content_manager_register_script_message_handler_in_world(b_icerik, kShapeMessage,
                                                                         perlo::host::gtk::kShapeWorld);
    isaret_kanali(b_icerik);
    bildirim = gorunum(b_icerik);
    GdkRGBA saydam{0, 0, 0, 0};
    webkit_web_view_set_background_color(bildirim, &saydam);
    webkit_web_view_load_uri(bildirim, "perlo://localhost/bildirim.html");
    bildirim_penceresi = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(bildirim_penceresi);
    gtk_window_set_default_size(w, 380, 420);
    gtk_window_set_resizable(w, FALSE);
    gtk_window_set_decorated(w, FALSE);
    gtk_window_set_keep_above(w, TRUE);
    gtk_window_set_skip_taskbar_hint(w, TRUE);
    gtk_window_set_skip_pager_hint(w, TRUE);
    gtk_window_set_focus_on_map(w, FALSE);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(bildirim_penceresi)))
        gtk_widget_set_visual(bildirim_penceresi, rgba);
    gtk_widget_set_app_paintable(bildirim_penceresi, TRUE);
    gtk_container_add(GTK_CONTAINER(bildirim_penceresi), GTK_WIDGET(bildirim));
    gtk_widget_show(GTK_WIDGET(bildirim));
    gtk_widget_realize(bildirim_penceresi);

    GIOChannel* girdi = g_io_channel_unix_new(0);
    g_io_add_watch(girdi, GIOCondition(G_IO_IN | G_IO_HUP), istek_geldi, nullptr);
    gtk_main();
    return 0;
}
