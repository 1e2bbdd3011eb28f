/*
 * Manages the workspace address. It checks that an address has the required form, reads the saved
 * address from a file in the config folder, and saves a new one. Saving also closes the management
 * window and sends the main window to the console. `alan_ac` opens or raises the management window
 * on the saved workspace's panel. `uygulama_bilgisi` builds a JSON status record from the
 * notification state, the log state and autostart.
 */
#include "src/calisma_alani.hpp"

#include <mutex>

#include "ayarlar.hpp"
#include "config/yapilandirma.hpp"
#include "host/core/platform.hpp"
#include "host/core/system.hpp"
#include "host/core/url.hpp"
#include "host/core/utf8.hpp"
#include "src/bildirim.hpp"
#include "src/gunluk.hpp"
#include "src/lib.hpp"

namespace perlo {

namespace {

constexpr std::string_view ON_EK = "https://";
constexpr std::string_view DOSYA_ADI = "calisma-alani.txt";

using host::sys::trim_white_space;

// Lets only one save write the file and its log line at a time.
std::mutex kayit_sirasi;

}  // namespace

bool adres_gecerli(std::string_view metin) {
    const std::string son_ek = std::string(".") + PERLO_SERVICE_DOMAIN;
    // Rejects inputs too short to hold the prefix and the suffix, which keeps the substr calls
    // below in range.
    if (metin.size() < ON_EK.size() + son_ek.size()) return false;
    if (metin.substr(0, ON_EK.size()) != ON_EK) return false;
    if (metin.substr(metin.size() - son_ek.size()) != son_ek) return false;
    std::string_view ad = metin.substr(ON_EK.size(), metin.size() - ON_EK.size() - son_ek.size());
    if (ad.empty() || ad.size() > 30) return false;
    for (char c : ad)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return ad.front() != '-' && ad.back() != '-';
}

std::optional<std::string> calisma_alani_yolu(host::App& app) {
    auto klasor = app.config_dir();
    if (!klasor) return std::nullopt;
    return klasor.value() + "/" + std::string(DOSYA_ADI);
}

// Gives none when there is no config folder, the file can't be read, the text is not valid UTF-8,
// or the trimmed text fails the rule. White space around the saved address is tolerated.
std::optional<std::string> calisma_alani_oku(host::App& app) {
    auto yol = calisma_alani_yolu(app);
    if (!yol) return std::nullopt;
    auto okunan = host::sys::read_file(*yol);
    if (!okunan) return std::nullopt;
    const std::string& metin = *okunan;
    if (!host::valid_utf8(metin)) return std::nullopt;
    std::string_view kirpik = trim_white_space(metin);
    if (kirpik.empty() || !adres_gecerli(kirpik)) return std::nullopt;
    return std::string(kirpik);
}

std::string calisma_alani_normallestir(std::string_view adres) {
    std::string_view s = trim_white_space(adres);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return host::sys::lower_full(s);
}

host::Result<void> calisma_alani_kaydet(host::App& app, const std::string& adres) {
    const std::string normal = calisma_alani_normallestir(adres);
    if (!adres_gecerli(normal)) return host::err("Geçersiz çalışma alanı adresi");
    auto yol = calisma_alani_yolu(app);
    if (!yol) return host::err("Ayar klasörü bulunamadı");

    // Accepts either separator, so the parent folder is created on any platform.
    const size_t ayrac = yol->find_last_of("/\\");
    if (ayrac != std::string::npos)
        if (auto ok = host::sys::create_directories(yol->substr(0, ayrac)); !ok) return ok;
    host::Result<void> kaydedildi;
    // The end of the program waits for a save in progress and its log line.
    app.complete_before_exit([&] {
        // One save at a time: the log line and the file then always agree on
        // which address was saved last. The file is replaced whole, so a failed
        // write leaves the previous workspace as it was.
        std::lock_guard<std::mutex> sira(kayit_sirasi);
        kaydedildi = host::sys::replace_file(*yol, normal);
        if (kaydedildi) gunluk_yaz(app, "çalışma alanı: " + normal);
    });
    // A failed write returns before any window is touched.
    if (!kaydedildi) return kaydedildi;

    // The close result is ignored, and the save counts as done even if the close fails.
    if (auto yonetim = app.window(PENCERE_YONETIM)) (void)yonetim->close();

    const std::string konsol = normal + "/konsol/";
    auto url = host::parse_url(konsol);
    // A parse failure returns an error after the file is already saved and the management window
    // closed.
    if (!url) return host::err(url.error());

    if (auto ana = app.window(PENCERE_ANA)) {
        auto r = ana->navigate(konsol);
        if (!r) return r;
    }
    return {};
}

std::string calisma_alani_al(host::App& app) {
    auto adres = calisma_alani_oku(app);
    return adres ? host::json_string(*adres) : std::string("null");
}

host::WindowConfig yonetim_penceresi_tanimi(const std::string& hedef) {
    host::WindowConfig t;  // the host's defaults for a new window, then the command's attributes
    t.label = PENCERE_YONETIM;
    t.create = false;
    t.url = hedef;
    t.title = "Perlo · Yönetim";
    t.width = 1440;
    t.height = 900;
    t.min_width = 1100;
    t.min_height = 680;
    t.center = true;
    t.additional_browser_args = EK_TARAYICI_ARGUMANLARI;
    return t;
}

// Any area other than "yonetim", or having no saved workspace, only raises the main window.
host::Result<void> alan_ac(host::App& app, const std::string& alan, const std::optional<std::string>& sorgu) {
    if (alan != "yonetim") {
        ana_pencereyi_goster(app);
        return {};
    }
    auto adres = calisma_alani_oku(app);
    if (!adres) {
        ana_pencereyi_goster(app);
        return {};
    }
    const std::string panel = *adres + "/panel/";
    // The query is appended as given, so "?x=1" gives ".../panel/?x=1".
    const std::string hedef = panel + sorgu.value_or("");

    // The web view is handed the address as the URL rule read it.
    auto cozulen = host::parse_url(hedef);
    if (auto yonetim = app.window(PENCERE_YONETIM)) {
        // An open window is navigated only when a query was given and the target parsed. Without a
        // query it is just raised and keeps its current page.
        if (hedef != panel && cozulen) (void)yonetim->navigate(host::serialize_url(cozulen.value()));
        (void)yonetim->show();
        (void)yonetim->unminimize();
        (void)yonetim->set_focus();
        return {};
    }
    // With no open window, a target that fails to parse is reported as an error and no window is
    // created.
    if (!cozulen) return host::err("window not found");
    auto w = app.create_window(yonetim_penceresi_tanimi(host::serialize_url(cozulen.value())));
    if (!w) return host::err(w.error());
    return {};
}

std::string uygulama_bilgisi(host::App& app) {
    const bool pencere = app.window(PENCERE_BILDIRIM).has_value();

    // Each state is copied under its own short lock, so the values in the record may come from
    // slightly different moments.
    bool hazir;
    uint32_t gosterilen, yedege_dusen;
    uint64_t bekleyen;
    {
        auto& durum = bildirim_durumu_al(app);
        std::lock_guard<std::mutex> g(durum.mutex);
        hazir = durum.value.hazir;
        gosterilen = durum.value.gosterilen;
        yedege_dusen = durum.value.yedege_dusen;
        bekleyen = durum.value.bekleyen.size();
    }

    const std::string surum = app.context().version;

    bool otomatik = false;
    // Autostart counts as on only when the query succeeds and returns true.
    if (host::Autostart* a = host::autostart(app)) {
        auto r = a->is_enabled();
        otomatik = r.ok() && r.value();
    }

    std::optional<std::string> son_hata;
    {
        auto& durum = gunluk_durumu_al(app);
        std::lock_guard<std::mutex> g(durum.mutex);
        son_hata = durum.value.son_hata;
    }

    // Keys always appear in this fixed order. A missing last error becomes JSON null.
    std::string s = "{\"surum\":";
    host::write_json_string(s, surum);
    s += ",\"otomatik_baslat\":";
    s += otomatik ? "true" : "false";
    s += ",\"bildirim_penceresi\":";
    s += pencere ? "true" : "false";
    s += ",\"bildirim_hazir\":";
    s += hazir ? "true" : "false";
    s += ",\"gosterilen\":" + std::to_string(gosterilen);
    s += ",\"yedege_dusen\":" + std::to_string(yedege_dusen);
    s += ",\"bekleyen\":" + std::to_string(bekleyen);
    s += ",\"son_hata\":";
    if (son_hata)
        host::write_json_string(s, *son_hata);
    else
        s += "null";
    s += "}";
    return s;
}

}  // namespace perlo
