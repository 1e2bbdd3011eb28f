/*
 * Assembles the application's fixed configuration record and turns it into the host's `Context`.
 * `baglam_olustur` fills in identity, one main-window definition, the updater component settings,
 * the default icon, package information, the permission manifests and table, the embedded assets
 * and the page scripts. `host_baglami` takes a finished record and copies out what the host needs.
 * It wraps the asset table in a lookup function and the permission table in a call checker. So
 * `baglam_olustur` must run first.
 */
#include "config/yapilandirma.hpp"

#include "ayarlar.hpp"
#include "config/izinler.hpp"
#include "host/core/fatal.hpp"
#include "host/core/png.hpp"
#include "host/scripts/scripts.hpp"
#include "host/core/system.hpp"
#include "simgeler/simgeler.hpp"

namespace perlo {

namespace {

// The only window definition. It is created at start with `visible` false, at 1440×900 centred,
// and cannot be resized below 1100×680.
PencereTanimi ana_tanimi() {
    PencereTanimi t;
    t.label = "ana";
    t.create = true;
    t.url = "index.html";
    t.title = "Perlo";
    t.width = 1440;
    t.height = 900;
    t.min_width = 1100;
    t.min_height = 680;
    t.center = true;
    t.visible = false;
    t.focus = true;
    t.focusable = true;
    t.resizable = t.maximizable = t.minimizable = t.closable = true;
    t.decorations = true;
    t.shadow = true;
    t.fullscreen = t.maximized = t.transparent = false;
    t.always_on_top = t.always_on_bottom = t.visible_on_all_workspaces = false;
    t.skip_taskbar = false;
    t.content_protected = false;
    t.additional_browser_args = EK_TARAYICI_ARGUMANLARI;
    t.incognito = false;
    t.javascript_disabled = false;
    t.drag_drop_enabled = true;
    t.zoom_hotkeys_enabled = false;
    t.browser_extensions_enabled = false;
    t.general_autofill_enabled = true;
    t.use_https_scheme = false;
    return t;
}

}  // namespace

// The platform's program icon resource takes precedence; the embedded PNG is the fallback. A
// decode failure yields no icon rather than an error.
std::optional<host::Image> varsayilan_simge_yukle() {
    // Where the program file carries its icon (Windows), it is read from there;
    // elsewhere the same picture comes from the embedded PNG.
    if (auto kaynak = host::sys::program_icon_resource()) return std::move(kaynak).value();
    auto img = host::decode_png(UYGULAMA_SIMGESI);
    if (!img) return std::nullopt;  // no default icon; building goes on
    return std::move(img).value();
}

UygulamaYapilandirmasi baglam_olustur(GomuluVarliklar gomulu_varliklar) {
    UygulamaYapilandirmasi y;
    y.urun_adi = "Perlo";
    y.surum_metni = PERLO_VERSION;
    y.uygulama_kimligi = PERLO_IDENTIFIER;

    y.pencere_tanimlari.push_back(ana_tanimi());
    y.icerik_politikasi = std::nullopt;
    y.prototipleri_dondur = false;

    // Build inputs the application itself does not read.
    y.paketleme.sayfa_klasoru = "../arayuz";
    y.paketleme.simgeler = {"../simgeler/32x32.png", "../simgeler/128x128.png", "../simgeler/128x128@2x.png",
                            "../simgeler/icon.icns", "../simgeler/icon.ico"};
    y.paketleme.ana_program_adi = "Perlo";

    nlohmann::ordered_json updater;
    // Two update sources in a fixed order: the service domain first, then the support host.
    // `ordered_json` keeps this order and the keys' insertion order.
    updater["endpoints"] = {std::string("https://") + PERLO_SERVICE_DOMAIN + "/uygulama/guncelleme.json",
                            std::string("https://") + PERLO_SUPPORT_HOST + "/uygulama/guncelleme.json"};
    updater["pubkey"] = PERLO_UPDATE_PUBKEY;
    updater["windows"] = nlohmann::ordered_json{{"installMode", "passive"}};
    y.eklenti_ayarlari = nlohmann::ordered_json::object();
    y.eklenti_ayarlari["updater"] = std::move(updater);

    y.varsayilan_simge = varsayilan_simge_yukle();

    y.paket_bilgisi.adi = "Perlo";
    // A version text that does not parse as a semantic version ends the process through `fatal`.
    auto surum = host::updater::parse_semver(y.surum_metni);
    if (!surum) host::fatal("the version text is not a semantic version: " + y.surum_metni);
    y.paket_bilgisi.paket_surumu = surum.value();
    y.paket_bilgisi.yazarlar = "Tasmiro";
    y.paket_bilgisi.aciklama = PERLO_DESCRIPTION;
    y.paket_bilgisi.derleme_paketi_adi = "perlo-masaustu";

    // Manifests are built first because the permission table is resolved from the grant
    // configuration against them.
    y.izin_bildirgeleri = izin_bildirgeleri_olustur();
    y.izin_tablosu = host::ipc::izin_tablosu_olustur(yetki_tanimi(), y.izin_bildirgeleri);

    y.gomulu_varliklar = gomulu_varliklar;
    y.genel_betikler = perlo_init_scripts();
    return y;
}

host::Context host_baglami(const UygulamaYapilandirmasi& y) {
    host::Context c;
    c.product_name = y.urun_adi;
    c.package_name = y.paket_bilgisi.adi;
    // The version is taken from the parsed `SemVer`, not from `surum_metni`.
    c.version = y.paket_bilgisi.paket_surumu.text();
    c.identifier = y.uygulama_kimligi;
    c.windows = y.pencere_tanimlari;
    GomuluVarliklar tablo = y.gomulu_varliklar;
    // The lambda captures its own copy of the asset table.
    c.assets = [tablo](std::string_view anahtar) { return tablodan_oku(tablo, anahtar); };
    c.default_icon = y.varsayilan_simge;
    // When `genel_betikler` is absent, `init_scripts` keeps its default.
    if (y.genel_betikler) c.init_scripts = *y.genel_betikler;
    c.checker = std::make_shared<host::ipc::CallChecker>(y.izin_tablosu);
    // The component settings are `nlohmann::ordered_json` while the context holds `host::json`, so
    // they are converted by dumping to text and parsing again.
    c.plugin_config = host::json::parse(y.eklenti_ayarlari.dump());
    return c;
}

}  // namespace perlo
