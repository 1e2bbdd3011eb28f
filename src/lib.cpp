#include "src/lib.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "arayuz/varliklar.hpp"
#include "config/yapilandirma.hpp"
#include "host/core/args.hpp"
#include "host/core/platform.hpp"
#include "host/core/system.hpp"
#include "host/plugins/plugins.hpp"
#include "host/plugins/updater/plugin.hpp"
#include "src/bildirim.hpp"
#include "src/calisma_alani.hpp"
#include "src/gunluk.hpp"
#include "src/guncelleme.hpp"
#include "src/tepsi.hpp"

namespace perlo {

// ---------------------------------------------------------------------------
// Command dispatcher

namespace {

using host::Call;
using host::Result;

// A body reads its own arguments and gives the answer as JSON text.
using Govde = Result<std::string> (*)(Call&);

struct Komut {
    std::string_view ad;
    bool hemen;  // answered at once on the calling thread; otherwise a task
    Govde govde;
    // The body spends its time waiting on the network (the update check): its
    // task runs on the pool for blocking work, so a slow update server never
    // holds the workers that the other commands' tasks need.
    bool bekler = false;
};

const std::string NULL_METNI = "null";

Result<std::string> yanit(const Result<void>& r) {
    if (!r) return host::err(r.error());
    return NULL_METNI;
}

Result<std::string> k_alan_ac(Call& c) {
    auto alan = host::args::required_string(c.args, "alan_ac", "alan");
    if (!alan) return host::err(alan.error());
    auto sorgu = host::args::optional_string(c.args, "alan_ac", "sorgu");
    if (!sorgu) return host::err(sorgu.error());
    return yanit(alan_ac(c.app(), alan.value(), sorgu.value()));
}

Result<std::string> k_sohbet_ac(Call& c) {
    auto kimlik = host::args::optional_string(c.args, "sohbet_ac", "sohbetKimligi");
    if (!kimlik) return host::err(kimlik.error());
    sohbet_ac(c.app(), kimlik.value());
    return NULL_METNI;
}

Result<std::string> k_dikkat_cek(Call& c) {
    dikkat_cek(c.app());
    return NULL_METNI;
}

Result<std::string> k_rozet_ayarla(Call& c) {
    auto sayi = host::args::required_u32(c.args, "rozet_ayarla", "sayi");
    if (!sayi) return host::err(sayi.error());
    rozet_ayarla(c.app(), sayi.value());
    return NULL_METNI;
}

Result<std::string> k_bildirim_hazir(Call& c) { return bildirim_hazir(c.app()); }

Result<std::string> k_bildirim_goster(Call& c) {
    auto girdi = host::args::required<BildirimGirdisi>(c.args, "bildirim_goster", "girdi", bildirim_girdisi_oku);
    if (!girdi) return host::err(girdi.error());
    bildirim_goster(c.app(), std::move(girdi).value());
    return NULL_METNI;
}

Result<std::string> k_uygulama_bilgisi(Call& c) { return uygulama_bilgisi(c.app()); }

Result<std::string> k_calisma_alani_al(Call& c) { return calisma_alani_al(c.app()); }

Result<std::string> k_bildirimleri_kapat(Call& c) {
    auto etiket = host::args::optional_string(c.args, "bildirimleri_kapat", "etiket");
    if (!etiket) return host::err(etiket.error());
    bildirimleri_kapat(c.app(), etiket.value());
    return NULL_METNI;
}

Result<std::string> k_guncelleme_denetle(Call& c) { return yanit(guncelleme_denetle(c.app())); }

Result<std::string> k_calisma_alani_kaydet(Call& c) {
    auto adres = host::args::required_string(c.args, "calisma_alani_kaydet", "adres");
    if (!adres) return host::err(adres.error());
    return yanit(calisma_alani_kaydet(c.app(), adres.value()));
}

Result<std::string> k_bildirim_penceresi_bos(Call& c) {
    auto alinan = host::args::optional_u32(c.args, "bildirim_penceresi_bos", "alinan");
    if (!alinan) return host::err(alinan.error());
    bildirim_penceresi_bos(c.app(), alinan.value());
    return NULL_METNI;
}

// The twelve commands, in the order their names are tested: by length, then bytes.
constexpr std::array<Komut, 12> KOMUTLAR{{
    {"alan_ac", false, k_alan_ac},
    {"sohbet_ac", false, k_sohbet_ac},
    {"dikkat_cek", false, k_dikkat_cek},
    {"rozet_ayarla", false, k_rozet_ayarla},
    {"bildirim_hazir", true, k_bildirim_hazir},
    {"bildirim_goster", false, k_bildirim_goster},
    {"uygulama_bilgisi", true, k_uygulama_bilgisi},
    {"calisma_alani_al", true, k_calisma_alani_al},
    {"bildirimleri_kapat", false, k_bildirimleri_kapat},
    {"guncelleme_denetle", false, k_guncelleme_denetle, true},
    {"calisma_alani_kaydet", false, k_calisma_alani_kaydet},
    {"bildirim_penceresi_bos", false, k_bildirim_penceresi_bos},
}};

constexpr size_t EN_KISA = 7, EN_UZUN = 22;

// For each name length, the first index into KOMUTLAR and how many share it.
struct Aralik {
    uint8_t bas = 0, adet = 0;
};
constexpr std::array<Aralik, EN_UZUN + 1> uzunluk_tablosu() {
    std::array<Aralik, EN_UZUN + 1> t{};
    for (size_t i = 0; i < KOMUTLAR.size(); ++i) {
        auto& a = t[KOMUTLAR[i].ad.size()];
        if (a.adet == 0) a.bas = static_cast<uint8_t>(i);
        ++a.adet;
    }
    return t;
}
constexpr auto UZUNLUKLAR = uzunluk_tablosu();

const Komut* komut_bul(std::string_view ad) {
    if (ad.size() < EN_KISA || ad.size() > EN_UZUN) return nullptr;
    const Aralik a = UZUNLUKLAR[ad.size()];
    for (uint8_t i = a.bas; i < a.bas + a.adet; ++i)
        if (KOMUTLAR[i].ad == ad) return &KOMUTLAR[i];
    return nullptr;
}

void cevapla(const Call& c, const Result<std::string>& r) {
    if (r)
        c.responder.resolve_raw(r.value());
    else
        c.responder.reject(r.error());
}

}  // namespace

bool komut_dagitici(host::Call&& cagri) {
    const Komut* k = komut_bul(cagri.name);
    if (!k) return false;
    if (k->hemen) {
        cevapla(cagri, k->govde(cagri));
        return true;
    }
    auto gorev = [c = std::move(cagri), govde = k->govde]() mutable { cevapla(c, govde(c)); };
    if (k->bekler)
        host::tasks::spawn_blocking(std::move(gorev));
    else
        host::tasks::spawn(std::move(gorev));
    return true;
}

// ---------------------------------------------------------------------------
// Single instance and raising the main window

void ana_pencereyi_goster(host::App& app) {
    auto ana = app.window(PENCERE_ANA);
    if (!ana) return;
    (void)ana->show();
    (void)ana->unminimize();
    (void)ana->set_focus();
}

void ikinci_ornek_geldi(host::App& app, std::vector<std::string>, std::string) { ana_pencereyi_goster(app); }

// ---------------------------------------------------------------------------
// Setup hook

PencereKonumu bildirim_penceresi_konumu(const std::optional<host::Monitor>& birincil) {
    if (!birincil) return {12, 12};
    const double olcek = birincil->scale;
    PencereKonumu k;
    k.x = (static_cast<double>(birincil->width) + static_cast<double>(birincil->left)) / olcek - 380 - 12;
    k.y = (static_cast<double>(birincil->height) + static_cast<double>(birincil->top)) / olcek - 420 - 12;
    return k;
}

host::WindowConfig bildirim_penceresi_tanimi(PencereKonumu konum) {
    host::WindowConfig t;  // the host's defaults, then the notification window's attributes
    t.label = PENCERE_BILDIRIM;
    t.create = false;
    t.url = "bildirim.html";
    t.title = "Bildirimler";
    t.width = 380;
    t.height = 420;
    t.x = konum.x;
    t.y = konum.y;
    t.resizable = false;
    t.minimizable = false;
    t.visible = false;
    t.transparent = true;
    t.decorations = false;
    t.always_on_top = true;
    t.focus = false;
    t.skip_taskbar = true;
    t.shadow = false;
    return t;
}

bool tepside_baslat(const std::vector<std::string>& argumanlar) {
    for (const auto& a : argumanlar)
        if (a == "--tepside") return true;
    return false;
}

void ana_kapanisini_bagla(host::App& app) {
    auto ana = app.window(PENCERE_ANA);
    if (!ana) return;
    std::weak_ptr<host::App> zayif = app.handle();
    (void)ana->on_event([zayif](const host::WindowEvent& olay) {
        if (auto a = zayif.lock()) ana_pencere_olayi(*a, olay);
    });
}

void otomatik_guncellemeyi_baslat(host::App& app) {
    // The loop spends its life waiting: it runs on the pool for blocking work,
    // so it holds no worker thread of the command tasks.
    host::tasks::spawn([a = app.handle()] { host::tasks::spawn_blocking([a] { otomatik_guncelleme(a); }); });
}

// The notification window keeps its corner of the primary monitor's work area
// when that changes after start (a panel that starts later, a monitor plugged
// in): it is placed again by the same rule. A failed monitor query leaves it
// where it is.
void bildirim_penceresini_izle(host::App& app) {
    std::weak_ptr<host::App> zayif = app.handle();
    app.on_work_area_changed([zayif] {
        auto a = zayif.lock();
        if (!a) return;
        auto pencere = a->window(PENCERE_BILDIRIM);
        if (!pencere) return;
        auto birincil = a->primary_monitor();
        if (!birincil) return;
        auto k = bildirim_penceresi_konumu(birincil.value());
        (void)pencere->set_position(k.x, k.y);
    });
}

host::Result<void> acilis_hazirla(host::App& app) {
    // 1. Power throttling: opt out where the platform has it; a failure is ignored.
    host::sys::opt_out_of_power_throttling();

    // 2. Start line.
    gunluk_yaz(app, "açılış " + app.context().version);

    // 3. Notification window.
    if (!app.window(PENCERE_BILDIRIM)) {
        auto birincil = app.primary_monitor();
        if (!birincil) {
            gunluk_hata(app, "bildirim penceresi hazırlanamadı: " + birincil.error());
        } else {
            auto w = app.create_window(bildirim_penceresi_tanimi(bildirim_penceresi_konumu(birincil.value())));
            if (!w)
                gunluk_hata(app, "bildirim penceresi hazırlanamadı: " + w.error());
            else
                bildirim_penceresini_izle(app);
        }
    }

    // 4. Tray.
    if (auto r = tepsi_olustur(app); !r) return r;

    // 5. Close handling of "ana".
    ana_kapanisini_bagla(app);

    // 6. Start mode.
    if (!tepside_baslat(app.args())) {
        if (auto ana = app.window(PENCERE_ANA)) (void)ana->show();
    }

    // 7. Updates.
    otomatik_guncellemeyi_baslat(app);
    return {};
}

// ---------------------------------------------------------------------------
// Start-up

void run(int argc, char** argv) {
    std::vector<std::string> argumanlar = host::sys::launch_arguments(argc, argv);

    host::Builder kurucu;
    kurucu.plugin(host::make_single_instance(ikinci_ornek_geldi));
    kurucu.plugin(host::make_autostart({"--tepside"}, std::string()));
    kurucu.plugin(host::updater::make_updater_plugin());
    kurucu.plugin(host::make_notification_plugin());
    kurucu.plugin(host::make_process_plugin());
    kurucu.plugin(host::make_opener_plugin());
    kurucu.invoke_handler(komut_dagitici);
    kurucu.manage(BildirimDurumu{});
    kurucu.manage(GunlukDurumu{});
    kurucu.setup(acilis_hazirla);

    // The configuration is dropped once the host's view of it is made, and
    // the default icon (256 × 256 pixels) is handed on, not copied: the
    // backend keeps the one copy it shows.
    host::Context baglam = host_baglami(baglam_olustur(GOMULU_VARLIKLAR));
    baglam.log_error = [](host::App& a, std::string_view metin) { gunluk_hata(a, metin); };

    host::BackendOptions secenekler;
    secenekler.identifier = baglam.identifier;
    secenekler.product_name = baglam.product_name;
    secenekler.assets = baglam.assets;
    secenekler.default_icon = std::move(baglam.default_icon);
    baglam.default_icon.reset();
    auto arka_yuz = host::make_backend(secenekler);
    secenekler.default_icon.reset();

    auto app = kurucu.build(std::move(arka_yuz), std::move(baglam), std::move(argumanlar));
    if (!app) {
        std::fprintf(stderr, "uygulama başlatılamadı: %s\n", app.error().c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    int kod = host::run_app(app.value());
    std::fflush(nullptr);
    std::_Exit(kod);
}

}  // namespace perlo
