// Runs the page tests of one built-in page in the real web engine.
//
// Every case loads the page afresh from the embedded asset table under the
// scheme "perlo" (base perlo://localhost/). At document start three scripts go
// in before the page's own: the test double of the host's script interface
// (with its fake clock), the case file, and a line that picks the case by its
// index. The case reports back through the script message handler "perloTest";
// the first report also says how many cases the file holds. Navigations away
// from the built-in pages are blocked and handed to the case instead.
//
// Usage: perlo_sayfa_calistirici --sayfa NAME.html --cift DOUBLE.js --betik CASES.js
//                                [--cikti DIR] [--genislik W] [--yukseklik H]
// Exit status 0 only when every case passed; the last line reads "N passed, N failed".

#include "arayuz/varliklar.hpp"

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Runs the cases of one page one after another in a single web view, with one Calistirici shared
// by every callback through its address. durumu_baslat sets up the scripts for case `sira`, arms a
// watchdog and starts the load. Every way a case can end goes through sonucu_yaz: a matching
// report (ileti_geldi), the watchdog (zaman_asimi), a real load failure (yukleme_hatasi) or the
// web process dying (surec_bitti). sonucu_yaz counts the result, then loads the next case or quits
// the main loop. A snapshot request goes ileti_geldi → webkit_web_view_get_snapshot →
// goruntu_hazir, which answers the page through goruntuBitti without ending the case.
constexpr guint DURUM_SURESI_SN = 30;  // a case that reports nothing by then has hung

// `sira` is the index of the running case. `bekci` is the watchdog's GLib source id, or 0 when
// none is armed. `gecen` and `kalan` count passed and failed cases.
struct Calistirici {
    std::string sayfa;
    std::string cift_betigi;
    std::string test_betigi;
    std::filesystem::path cikti = ".";
    int genislik = 800;
    int yukseklik = 600;

    GMainLoop* dongu = nullptr;
    GtkWidget* pencere = nullptr;
    WebKitWebView* gorunum = nullptr;
    WebKitUserContentManager* icerik = nullptr;

    int sira = 0;
    int toplam = -1;  // known after the first report
    int gecen = 0;
    int kalan = 0;
    guint bekci = 0;
    bool bitti_mi = false;
};

// An unreadable file ends the process with status 2, the same status as a usage error.
std::string dosya_oku(const std::string& yol) {
    std::ifstream girdi(yol, std::ios::binary);
    if (!girdi) {
        std::cerr << "cannot read " << yol << "\n";
        std::exit(2);
    }
    std::ostringstream s;
    s << girdi.rdbuf();
    return s.str();
}

// Scripts go into the top frame only, at document start, in the order they are added. The manager
// keeps its own reference, so the local one is dropped here.
void betik_ekle(WebKitUserContentManager* icerik, const std::string& kaynak) {
    WebKitUserScript* betik = webkit_user_script_new(kaynak.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(icerik, betik);
    webkit_user_script_unref(betik);
}

// Runs the code without waiting: its result and any script error are ignored.
void sayfada_calistir(Calistirici& c, const std::string& kod) {
    webkit_web_view_evaluate_javascript(c.gorunum, kod.c_str(), static_cast<gssize>(kod.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void durumu_baslat(Calistirici& c);

gboolean zaman_asimi(gpointer veri);

// Records one case's result and moves on to the next case, or ends the run.
void sonucu_yaz(Calistirici& c, const std::string& ad, const std::vector<std::string>& hatalar) {
    // The watchdog is cancelled first so it cannot fire later and fail the next case.
    if (c.bekci != 0) {
        g_source_remove(c.bekci);
        c.bekci = 0;
    }
    if (hatalar.empty()) {
        ++c.gecen;
        std::cout << "ok    " << c.sayfa << ": " << ad << "\n";
    } else {
        ++c.kalan;
        std::cout << "FAIL  " << c.sayfa << ": " << ad << "\n";
        for (const auto& h : hatalar) std::cout << "      " << h << "\n";
    }
    std::cout.flush();
    ++c.sira;
    // A negative `toplam` means no report has ever arrived, so the run stops after this case. With
    // toplam 3, the third result brings sira to 3 and the loop quits.
    if (c.toplam < 0 || c.sira >= c.toplam) {
        c.bitti_mi = true;
        g_main_loop_quit(c.dongu);
        return;
    }
    durumu_baslat(c);
}

gboolean zaman_asimi(gpointer veri) {
    auto& c = *static_cast<Calistirici*>(veri);
    // Returning G_SOURCE_REMOVE already removes this source, so the id is cleared and sonucu_yaz
    // will not remove it a second time.
    c.bekci = 0;
    sonucu_yaz(c, "case " + std::to_string(c.sira), {"no report within " + std::to_string(DURUM_SURESI_SN) + " s"});
    return G_SOURCE_REMOVE;
}

void durumu_baslat(Calistirici& c) {
    // Clearing the scripts means each load gets exactly three. The double goes first, then the
    // case file, then the line that picks case `sira`, so each script can use what the earlier
    // ones defined.
    webkit_user_content_manager_remove_all_scripts(c.icerik);
    betik_ekle(c.icerik, c.cift_betigi);
    betik_ekle(c.icerik, c.test_betigi);
    betik_ekle(c.icerik, "window.__perloTest.baslat(" + std::to_string(c.sira) + ");");
    // The watchdog is armed before the load, so a page that never finishes loading also counts as
    // hung after DURUM_SURESI_SN seconds.
    c.bekci = g_timeout_add_seconds(DURUM_SURESI_SN, zaman_asimi, &c);
    webkit_web_view_load_uri(c.gorunum, ("perlo://localhost/" + c.sayfa).c_str());
}

// Serves the built-in pages from the asset table, as the host does.
void perlo_semasi(WebKitURISchemeRequest* istek, gpointer) {
    const char* yol = webkit_uri_scheme_request_get_path(istek);
    // The request's path is passed to the asset lookup as it stands; a null path becomes the empty
    // string. Every asset is answered as text/html.
    auto veri = perlo::gomulu_varlik_oku(yol != nullptr ? yol : "");
    if (!veri) {
        GError* hata = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no built-in page %s", yol ? yol : "");
        webkit_uri_scheme_request_finish_error(istek, hata);
        g_error_free(hata);
        return;
    }
    // g_bytes_new copies the data, so the stream stays valid after `veri` goes away.
    GBytes* baytlar = g_bytes_new(veri->data(), veri->size());
    GInputStream* akis = g_memory_input_stream_new_from_bytes(baytlar);
    webkit_uri_scheme_request_finish(istek, akis, static_cast<gint64>(veri->size()), "text/html");
    g_object_unref(akis);
    g_bytes_unref(baytlar);
}

// Lets the built-in pages load; every other navigation is blocked and reported to the case.
gboolean karar_ver(WebKitWebView*, WebKitPolicyDecision* karar, WebKitPolicyDecisionType tur, gpointer veri) {
    auto& c = *static_cast<Calistirici*>(veri);
    if (tur == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* gezinti = WEBKIT_NAVIGATION_POLICY_DECISION(karar);
    WebKitNavigationAction* eylem = webkit_navigation_policy_decision_get_navigation_action(gezinti);
    const char* adres = webkit_uri_request_get_uri(webkit_navigation_action_get_request(eylem));
    std::string_view a = adres != nullptr ? adres : "";
    if (tur == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && a.starts_with("perlo://localhost/")) {
        webkit_policy_decision_use(karar);
        return TRUE;
    }
    webkit_policy_decision_ignore(karar);
    // The address is JSON-encoded so quotes in it cannot break the script. The guard keeps a page
    // without the test object from throwing.
    sayfada_calistir(c, "window.__perloTest && window.__perloTest.gezinti(" + nlohmann::json(std::string(a)).dump() +
                            ");");
    return TRUE;
}

void goruntu_hazir(GObject* kaynak, GAsyncResult* sonuc, gpointer veri) {
    auto& c = *static_cast<Calistirici*>(veri);
    GError* hata = nullptr;
    cairo_surface_t* yuzey = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(kaynak), sonuc, &hata);
    // "null" tells the page the snapshot was written; a failure goes back as a JSON string.
    std::string durum = "null";
    if (yuzey == nullptr) {
        durum = nlohmann::json(std::string("snapshot failed: ") + (hata ? hata->message : "?")).dump();
        g_clear_error(&hata);
    } else {
        // The file name is the one ileti_geldi stored on the view, so ad "bos" is written as
        // `cikti`/bos.png.
        const auto yol = c.cikti / (std::string(static_cast<const char*>(g_object_get_data(kaynak, "perlo-goruntu"))) +
                                    ".png");
        if (cairo_surface_write_to_png(yuzey, yol.c_str()) != CAIRO_STATUS_SUCCESS) {
            durum = nlohmann::json("cannot write " + yol.string()).dump();
        } else {
            std::cout << "      snapshot " << yol.string() << "\n";
        }
        cairo_surface_destroy(yuzey);
    }
    sayfada_calistir(c, "window.__perloTest.goruntuBitti(" + durum + ");");
}

void ileti_geldi(WebKitUserContentManager*, WebKitJavascriptResult* sonuc, gpointer veri) {
    auto& c = *static_cast<Calistirici*>(veri);
    JSCValue* deger = webkit_javascript_result_get_js_value(sonuc);
    char* metin = jsc_value_to_string(deger);
    // Parsing without exceptions yields a discarded value on bad input, and that fails the current
    // case.
    nlohmann::json ileti = nlohmann::json::parse(metin, nullptr, false);
    g_free(metin);
    if (!ileti.is_object()) {
        sonucu_yaz(c, "case " + std::to_string(c.sira), {"unreadable report"});
        return;
    }
    const std::string tur = ileti.value("tur", "");
    if (tur == "goruntu") {
        // The name is kept on the view until the snapshot finishes; a new request replaces it and
        // the old copy is freed with g_free.
        g_object_set_data_full(G_OBJECT(c.gorunum), "perlo-goruntu", g_strdup(ileti.value("ad", "sayfa").c_str()),
                               g_free);
        webkit_web_view_get_snapshot(c.gorunum, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                     goruntu_hazir, &c);
        return;
    }
    // Reports whose `tur` is neither "goruntu" nor "sonuc" are dropped here too.
    if (tur != "sonuc" || ileti.value("sira", -1) != c.sira) return;  // a late report of an earlier load
    // `toplam` is taken from every report. If the report has no count, it becomes 0 and the run
    // ends after this case.
    c.toplam = ileti.value("toplam", 0);
    std::vector<std::string> hatalar;
    for (const auto& h : ileti.value("hatalar", nlohmann::json::array())) hatalar.push_back(h.get<std::string>());
    sonucu_yaz(c, ileti.value("ad", "?"), hatalar);
}

gboolean yukleme_hatasi(WebKitWebView*, WebKitLoadEvent, gchar* adres, GError* hata, gpointer veri) {
    auto& c = *static_cast<Calistirici*>(veri);
    // A blocked navigation also ends in a cancelled load; only a failure of the page itself counts.
    if (g_error_matches(hata, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(hata, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
        return FALSE;
    }
    // Returning TRUE stops other handlers. The case fails and the next one loads.
    sonucu_yaz(c, "case " + std::to_string(c.sira), {std::string("load of ") + adres + " failed: " + hata->message});
    return TRUE;
}

void surec_bitti(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer veri) {
    auto& c = *static_cast<Calistirici*>(veri);
    // The process's death fails only the current case; durumu_baslat then loads the next case in
    // the same view.
    sonucu_yaz(c, "case " + std::to_string(c.sira), {"web process terminated"});
}

}  // namespace

int main(int argc, char** argv) {
    Calistirici c;
    std::string cift_yolu;
    std::string betik_yolu;
    // Options are read in pairs, so a trailing option without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view anahtar = argv[i];
        const std::string deger = argv[i + 1];
        if (anahtar == "--sayfa") c.sayfa = deger;
        else if (anahtar == "--cift") cift_yolu = deger;
        else if (anahtar == "--betik") betik_yolu = deger;
        else if (anahtar == "--cikti") c.cikti = deger;
        else if (anahtar == "--genislik") c.genislik = std::stoi(deger);
        else if (anahtar == "--yukseklik") c.yukseklik = std::stoi(deger);
        else {
            std::cerr << "unknown option " << anahtar << "\n";
            return 2;
        }
    }
    if (c.sayfa.empty() || cift_yolu.empty() || betik_yolu.empty()) {
        std::cerr << "usage: " << argv[0] << " --sayfa NAME.html --cift DOUBLE.js --betik CASES.js [--cikti DIR]\n";
        return 2;
    }
    c.cift_betigi = dosya_oku(cift_yolu);
    c.test_betigi = dosya_oku(betik_yolu);
    // The output folder is created before any snapshot can be written into it.
    std::filesystem::create_directories(c.cikti);

    gtk_init(&argc, &argv);
    WebKitWebContext* baglam = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(baglam, "perlo", perlo_semasi, nullptr, nullptr);
    WebKitSecurityManager* guvenlik = webkit_web_context_get_security_manager(baglam);
    // The scheme is registered as secure and CORS-enabled before the view exists, so the first
    // load already has these settings.
    webkit_security_manager_register_uri_scheme_as_secure(guvenlik, "perlo");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(guvenlik, "perlo");

    c.icerik = webkit_user_content_manager_new();
    // The detail "perloTest" routes only that handler's messages here; it must match the name
    // registered on the next line.
    g_signal_connect(c.icerik, "script-message-received::perloTest", G_CALLBACK(ileti_geldi), &c);
    webkit_user_content_manager_register_script_message_handler(c.icerik, "perloTest");

    c.gorunum = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", baglam, "user-content-manager",
                                             c.icerik, nullptr));
    WebKitSettings* ayarlar = webkit_web_view_get_settings(c.gorunum);
    webkit_settings_set_enable_write_console_messages_to_stdout(ayarlar, TRUE);
    webkit_settings_set_hardware_acceleration_policy(ayarlar, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(c.gorunum, "decide-policy", G_CALLBACK(karar_ver), &c);
    g_signal_connect(c.gorunum, "load-failed", G_CALLBACK(yukleme_hatasi), &c);
    g_signal_connect(c.gorunum, "web-process-terminated", G_CALLBACK(surec_bitti), &c);

    c.pencere = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(c.pencere), c.genislik, c.yukseklik);
    gtk_container_add(GTK_CONTAINER(c.pencere), GTK_WIDGET(c.gorunum));
    gtk_widget_show_all(c.pencere);

    c.dongu = g_main_loop_new(nullptr, FALSE);
    // Only the first case starts here; every later one is started from within a callback.
    durumu_baslat(c);
    g_main_loop_run(c.dongu);

    std::cout << c.gecen << " passed, " << c.kalan << " failed\n";
    // A run with no passed case exits 1 even when nothing failed.
    const bool basarili = c.kalan == 0 && c.gecen > 0;
    gtk_widget_destroy(c.pencere);
    g_object_unref(c.icerik);
    g_main_loop_unref(c.dongu);
    return basarili ? 0 : 1;
}
