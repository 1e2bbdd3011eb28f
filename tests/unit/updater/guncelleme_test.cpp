// The update routine and its three callers on the mock backend, against a local
// HTTPS update server and packages signed by the minisign tool.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "arayuz/varliklar.hpp"
#include "config/yapilandirma.hpp"
#include "host/mock/mock.hpp"
#include "host/plugins/plugins.hpp"
#include "host/plugins/updater/plugin.hpp"
#include "src/bildirim.hpp"
#include "src/gunluk.hpp"
#include "src/guncelleme.hpp"
#include "src/lib.hpp"
#include "support.hpp"

namespace perlo::test {
namespace {

using host::json;
namespace upd = host::updater;

// Origin of the page's invoke calls below.
const char* const KONSOL = "https://acme.perlo.example/konsol/";
// Title and body of the toast shown when the offered version is not newer and the check was asked
// to report it.
const char* const GUNCEL_BASLIK = "Perlo güncel";
const char* const GUNCEL_METNI = "Sürüm 0.3.0 en yeni sürüm.";
// Body of the toast shown once an update is found and its download starts.
const char* const INDIRME_METNI = "Kurulum bitince uygulama kendiliğinden yeniden başlar.";

// Counts the host's exit clean-up runs.
class CikisSayaci : public host::Plugin {
public:
    explicit CikisSayaci(std::shared_ptr<std::atomic<int>> n) : n_(std::move(n)) {}
    std::string name() const override { return "cikis-sayaci"; }
    void on_exit(host::App&) override { ++*n_; }

private:
    std::shared_ptr<std::atomic<int>> n_;
};

// Fixture with one HTTPS server, authority, signing key and package file per suite. Each test gets
// a fresh app built by kur(), with its own data and install folders.
class Guncelleme : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        pki_ = new TestPki(*dir_);
        sunucu_ = new HttpsServer(*dir_, *pki_);
        anahtar_ = new MinisignKey(*dir_, "guncelleme");
        // The package bytes. surum() signs them and paket_yolu() serves the file written from
        // them, so default signatures match the download.
        paket_ = "MZ Perlo setup 0.4.0";
        write_file(dir_->file("perlo-0.4.0-setup.exe"), paket_);
    }
    static void TearDownTestSuite() {
        delete anahtar_;
        delete sunucu_;
        delete pki_;
        delete dir_;
    }

    void SetUp() override { sunucu_->clear_requests(); }
    // The loop, built from app_, is released before app_.
    void TearDown() override {
        dongu_.reset();
        app_.reset();
    }

    // Builds and starts the application with the update endpoints `uclar` (paths
    // on the test server) and the given installer launcher.
    void kur(std::vector<std::string> uclar, upd::InstallerLauncher baslatici = nullptr,
             std::vector<std::string> argumanlar = {"/usr/bin/perlo", "--tepside"}) {
        // Static, so the configuration from the embedded assets is built once and shared by every
        // test.
        static const UygulamaYapilandirmasi yapilandirma = baglam_olustur(GOMULU_VARLIKLAR);
        host::Context baglam = host_baglami(yapilandirma);
        json adresler = json::array();
        // Endpoint paths become full URLs on the test server. An empty list leaves endpoints
        // empty, which AyarHatasiRutiniBitirir relies on.
        for (const auto& u : uclar) adresler.push_back(sunucu_->url(u));
        baglam.plugin_config["updater"]["endpoints"] = adresler;
        // anahtar_'s key, so only packages it signed verify.
        baglam.plugin_config["updater"]["pubkey"] = anahtar_->pubkey_base64();

        upd::UpdaterPluginOptions secenek;
        secenek.launcher = std::move(baslatici);
        // Test options: trust pki_'s authority and write installers under kurulum_klasoru_, which
        // tests check stays empty after refusals.
        secenek.test_ca_file = pki_->ca_cert;
        secenek.test_temp_root = kurulum_klasoru_.path();
        host::Builder b;
        b.plugin(host::make_notification_plugin());
        b.plugin(upd::make_updater_plugin(std::move(secenek)));
        b.plugin(std::make_unique<CikisSayaci>(cikislar_));
        b.invoke_handler(komut_dagitici);
        b.manage(BildirimDurumu{});
        b.manage(GunlukDurumu{});
        // Built on the mock backend with the given process arguments. The first, the program path,
        // does not appear in the installer's parameters, as the last test checks.
        auto built = b.build(host::make_backend({}), std::move(baglam), std::move(argumanlar));
        ASSERT_TRUE(built.ok()) << built.error();
        app_ = built.value();
        auto& m = mock();
        {
            // Home folders are set under the mock's lock and point into veri_. gunluk_var() then
            // checks whether the data one was created.
            std::lock_guard<std::mutex> g(m.mu);
            m.config_home_dir = veri_.file("config");
            m.data_home_dir = veri_.file("data");
        }
        dongu_ = std::make_unique<host::mock::MockLoop>(app_);
    }

    // The backend is the mock one built in kur(), so the downcast holds.
    host::mock::MockBackend& mock() { return static_cast<host::mock::MockBackend&>(app_->backend()); }

    // Each toast the mock recorded, as (title, body), in order.
    std::vector<std::pair<std::string, std::string>> bildirimler() {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& t : mock().toasts()) out.emplace_back(t.title, t.body);
        return out;
    }

    // Manifest route offering version s with one nsis entry. Without imza, the signature is
    // anahtar_'s over paket_, matching the file paket_yolu() serves.
    static json surum(const std::string& s, const std::string& paket_yolu = "/perlo-0.4.0-setup.exe",
                      const std::string& imza = "") {
        return {{"status", 200},
                {"body", json{{"version", s},
                              {"pub_date", "2024-05-01T10:00:00Z"},
                              {"platforms",
                               {{"windows-x86_64-nsis",
                                 {{"url", sunucu_->url(paket_yolu)},
                                  {"signature", imza.empty() ? anahtar_->sign(paket_, "file:perlo-0.4.0-setup.exe")
                                                             : imza}}}}}}
                             .dump()}};
    }
    static json paket_yolu() {
        return {{"status", 200}, {"body_file", dir_->file("perlo-0.4.0-setup.exe")}};
    }
    // Status-only answer with an empty body, for example 204 for no update.
    static json durum(int kod) { return {{"status", kod}, {"body", ""}}; }

    // True once something created the mock's data home. Failing checks must leave it absent.
    bool gunluk_var() const { return std::filesystem::exists(veri_.file("data")); }

    static TempDir* dir_;
    static TestPki* pki_;
    static HttpsServer* sunucu_;
    static MinisignKey* anahtar_;
    static std::string paket_;
    TempDir veri_, kurulum_klasoru_;
    // Shared with CikisSayaci, so the count survives the app being reset.
    std::shared_ptr<std::atomic<int>> cikislar_ = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<host::App> app_;
    std::unique_ptr<host::mock::MockLoop> dongu_;
};
TempDir* Guncelleme::dir_;
TestPki* Guncelleme::pki_;
HttpsServer* Guncelleme::sunucu_;
MinisignKey* Guncelleme::anahtar_;
std::string Guncelleme::paket_;

// A check that finds no update notifies only when asked to. A 204 counts as up to date too, and
// three requests are made in all.
TEST_F(Guncelleme, GuncelOldugunuYalnizIstenirseBildirir) {
    sunucu_->set_routes({{"/g.json", surum("v0.3.0")}});
    kur({"/g.json"});
    ASSERT_TRUE(guncelleme_kontrol(*app_, false).ok());
    EXPECT_TRUE(bildirimler().empty());
    ASSERT_TRUE(guncelleme_kontrol(*app_, true).ok());
    EXPECT_EQ(bildirimler(), (std::vector<std::pair<std::string, std::string>>{{GUNCEL_BASLIK, GUNCEL_METNI}}));
    sunucu_->set_routes({{"/g.json", durum(204)}});
    ASSERT_TRUE(guncelleme_kontrol(*app_, true).ok());
    EXPECT_EQ(bildirimler().size(), 2u);
    EXPECT_EQ(sunucu_->requests().size(), 3u);
    // A failing notification service does not fail the routine.
    {
        std::lock_guard<std::mutex> g(mock().mu);
        // With fail_notify set the toast fails, yet the routine must still report success.
        mock().fail_notify = true;
    }
    EXPECT_TRUE(guncelleme_kontrol(*app_, true).ok());
}

// Both endpoints fail: the error comes back with no toast and no data folder.
TEST_F(Guncelleme, HatalarBildirilmezVeGunlugeYazilmaz) {
    sunucu_->set_routes({{"/a.json", durum(500)}, {"/b.json", durum(404)}});
    kur({"/a.json", "/b.json"});
    auto r = guncelleme_kontrol(*app_, true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Could not fetch a valid release JSON from the remote");
    EXPECT_TRUE(bildirimler().empty());
    EXPECT_FALSE(gunluk_var());
}

// With no endpoints, building the updater fails, so no request is made.
TEST_F(Guncelleme, AyarHatasiRutiniBitirir) {
    kur({});
    auto r = guncelleme_kontrol(*app_, true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Updater does not have any endpoints set.");
    EXPECT_TRUE(sunucu_->requests().empty());
    EXPECT_TRUE(bildirimler().empty());
}

// The download toast comes before the download, so it is shown even though the package answers
// 404.
TEST_F(Guncelleme, IndirmeBildirimiVeIndirmeHatasi) {
    sunucu_->set_routes({{"/g.json", surum("0.4.0", "/yok.exe")}});
    kur({"/g.json"});
    auto r = guncelleme_kontrol(*app_, true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "`Download request failed with status: 404 Not Found`");
    EXPECT_EQ(bildirimler(),
              (std::vector<std::pair<std::string, std::string>>{{"Sürüm 0.4.0 indiriliyor", INDIRME_METNI}}));
    EXPECT_FALSE(gunluk_var());
}

// Silent check: the wrong-key package is refused after download, before the launcher, the exit
// clean-up or any file in the install folder.
TEST_F(Guncelleme, BaskaAnahtarlaImzalanmisPaketDiskeYazilmaz) {
    MinisignKey baska(*dir_, "baska");
    sunucu_->set_routes({{"/g.json", surum("0.4.0", "/perlo-0.4.0-setup.exe", baska.sign(paket_))},
                         {"/perlo-0.4.0-setup.exe", paket_yolu()}});
    int baslatilan = 0;
    kur({"/g.json"}, [&](const upd::InstallCommand&) -> host::Result<void> {
        ++baslatilan;
        return {};
    });
    auto r = guncelleme_kontrol(*app_, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "The signature was created with a different key than the one provided");
    EXPECT_EQ(baslatilan, 0);
    EXPECT_EQ(*cikislar_, 0);
    EXPECT_TRUE(std::filesystem::is_empty(kurulum_klasoru_.path()));
}

// No launcher was given: the package is downloaded and then refused for this platform, and the app
// keeps running with no exit clean-up.
TEST_F(Guncelleme, BuPlatformdaKurulumYapilamazVeProgramCalismayaDevamEder) {
    sunucu_->set_routes({{"/g.json", surum("0.4.0")}, {"/perlo-0.4.0-setup.exe", paket_yolu()}});
    kur({"/g.json"});
    auto r = guncelleme_kontrol(*app_, true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Windows update packages cannot be installed on this platform");
    EXPECT_EQ(*cikislar_, 0);
    EXPECT_TRUE(std::filesystem::is_empty(kurulum_klasoru_.path()));
    EXPECT_EQ(sunucu_->requests().size(), 2u);  // manifest and package
    EXPECT_EQ(bildirimler().size(), 1u);
}

// The page command answers "null" when the check succeeds and the parse error text when the body
// is not JSON.
TEST_F(Guncelleme, SayfaKomutuNullYaDaHataMetniYanitlar) {
    sunucu_->set_routes({{"/g.json", surum("0.3.0")}});
    kur({"/g.json"});
    // A window must exist first, as invoke targets the window named "ana".
    ASSERT_TRUE(app_->create_window(app_->context().windows.at(0)).ok());
    auto yanit = host::mock::invoke(*app_, "ana", KONSOL, "guncelleme_denetle");
    ASSERT_TRUE(yanit.ok) << yanit.text;
    EXPECT_EQ(yanit.text, "null");
    EXPECT_EQ(bildirimler(), (std::vector<std::pair<std::string, std::string>>{{GUNCEL_BASLIK, GUNCEL_METNI}}));

    sunucu_->set_routes({{"/g.json", {{"status", 200}, {"body", "<html>"}}}});
    yanit = host::mock::invoke(*app_, "ana", KONSOL, "guncelleme_denetle");
    ASSERT_FALSE(yanit.ok);
    EXPECT_NE(yanit.error().find("parse error"), std::string::npos) << yanit.error();
    EXPECT_FALSE(gunluk_var());
}

// The plugin's own commands cannot be called from the page, and none of them reaches the server.
TEST_F(Guncelleme, BilesenKomutlariBulunmaz) {
    kur({"/g.json"});
    ASSERT_TRUE(app_->create_window(app_->context().windows.at(0)).ok());
    for (std::string komut : {"check", "download", "install", "download_and_install"}) {
        auto yanit = host::mock::invoke(*app_, "ana", KONSOL, "plugin:updater|" + komut);
        ASSERT_FALSE(yanit.ok) << komut;
        EXPECT_EQ(yanit.error(), "Command " + komut + " not found");
    }
    EXPECT_TRUE(sunucu_->requests().empty());
}

// 0.2.0 is older than the running version, so the tray task shows the up-to-date toast.
TEST_F(Guncelleme, TepsiGoreviBildirir) {
    sunucu_->set_routes({{"/g.json", surum("0.2.0")}});
    kur({"/g.json"});
    tepsi_guncelleme_gorevi(app_);
    EXPECT_EQ(bildirimler(), (std::vector<std::pair<std::string, std::string>>{{GUNCEL_BASLIK, GUNCEL_METNI}}));
}

// With kontrol_siniri 3 there is a 20 s wait before the first check, then 21600 s before each next
// one, recorded as (seconds, requests so far). Checks are silent, so no toast appears.
TEST_F(Guncelleme, OtomatikDonguBeklerVeSessizDenetler) {
    sunucu_->set_routes({{"/g.json", surum("0.3.0")}});
    kur({"/g.json"});
    std::vector<std::pair<uint64_t, size_t>> beklemeler;  // (seconds, checks made before the wait)
    OtomatikGuncellemeAyari ayar;
    ayar.kontrol_siniri = 3;
    ayar.bekle = [&](uint64_t saniye) {
        beklemeler.emplace_back(saniye, sunucu_->requests().size());
        std::promise<void> p;
        p.set_value();
        return p.get_future();
    };
    otomatik_guncelleme(app_, ayar);
    EXPECT_EQ(beklemeler, (std::vector<std::pair<uint64_t, size_t>>{{20, 0}, {21600, 1}, {21600, 2}}));
    EXPECT_EQ(sunucu_->requests().size(), 3u);
    EXPECT_TRUE(bildirimler().empty());

    // A wait whose handle fails is ignored.
    beklemeler.clear();
    // One check only. The request count rising from 3 to 4 shows the check still ran after the
    // broken wait.
    ayar.kontrol_siniri = 1;
    ayar.bekle = [&](uint64_t saniye) {
        beklemeler.emplace_back(saniye, sunucu_->requests().size());
        return std::promise<void>().get_future();  // broken: never completed
    };
    otomatik_guncelleme(app_, ayar);
    EXPECT_EQ(sunucu_->requests().size(), 4u);
}

TEST_F(Guncelleme, TepsiDenetimiOtomatikDenetimSurerkenAyricaCalisir) {
    sunucu_->set_routes({{"/g.json", surum("0.3.0")}});
    kur({"/g.json"});
    std::promise<void> birak;
    std::shared_future<void> birakildi = birak.get_future().share();
    std::atomic<int> bekleme{0};
    OtomatikGuncellemeAyari ayar;
    ayar.kontrol_siniri = 1;
    // Each wait blocks on its own thread until birak is set, which holds the automatic loop in its
    // first wait.
    ayar.bekle = [&](uint64_t) {
        ++bekleme;
        return std::async(std::launch::async, [birakildi] { birakildi.wait(); });
    };
    // The automatic loop runs on its own thread, and the spin that follows lasts until it has
    // entered its wait, so the tray check runs during it.
    std::thread otomatik([&] { otomatik_guncelleme(app_, ayar); });
    while (bekleme == 0) std::this_thread::yield();
    tepsi_guncelleme_gorevi(app_);  // the automatic loop is still waiting
    EXPECT_EQ(sunucu_->requests().size(), 1u);
    // Only the tray check notifies. The automatic check after the release adds a request but no
    // toast.
    EXPECT_EQ(bildirimler().size(), 1u);
    birak.set_value();
    otomatik.join();
    EXPECT_EQ(sunucu_->requests().size(), 2u);
    EXPECT_EQ(bildirimler().size(), 1u);
}

// The sleep runs on the blocking pool, whose work runs on threads other than the
// caller's. The pool's own task reports its thread itself: the pool runs several
// tasks at once, so a second task ending says nothing of when the first ran.
TEST(BloklayanBekleme, BaskaIsParcacigindaBiter) {
    // A zero-second sleep must finish within 5 s.
    auto tutamak = bloklayan_bekleme(0);
    ASSERT_EQ(tutamak.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // Shared with the task, which may still run after a failed wait has ended the test.
    auto calistigi = std::make_shared<std::promise<std::thread::id>>();
    auto kimde = calistigi->get_future();
    // The task records its own thread id through the shared promise.
    host::tasks::spawn_blocking([calistigi] { calistigi->set_value(std::this_thread::get_id()); });
    ASSERT_EQ(kimde.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The pool's thread must differ from the test's.
    EXPECT_NE(kimde.get(), std::this_thread::get_id());
}

// A silent automatic check that finds an update shows no notice, runs the exit
// clean-up, starts the installer with this run's arguments and ends the process
// with exit code 0 (the launcher ends it, as the platform's shell start does).
TEST_F(Guncelleme, SessizDenetimGuncellemeyiKurarVeSureciBitirir) {
    // The threadsafe style re-executes the binary for the child instead of forking the current
    // process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Set outside EXPECT_EXIT, so the child's run sets the same routes.
    sunucu_->set_routes({{"/g.json", surum("0.4.0")}, {"/perlo-0.4.0-setup.exe", paket_yolu()}});
    // The child process runs this test again from its start: the marker's path
    // comes from the parent through the environment.
    if (!std::getenv("PERLO_GUNCELLEME_ISARET")) setenv("PERLO_GUNCELLEME_ISARET", dir_->file("isaret.json").c_str(), 1);
    const std::string isaret = std::getenv("PERLO_GUNCELLEME_ISARET");
    EXPECT_EXIT(
        {
            kur({"/g.json"}, [&](const upd::InstallCommand& k) -> host::Result<void> {
                // Runs in the child when the installer would start. It records what it got for the
                // parent to read through the marker file.
                json j = {{"program", k.program},
                          {"parameters", k.parameters()},
                          {"installer", read_file(k.program)},
                          {"cleanups", cikislar_->load()},
                          {"toasts", mock().toasts().size()}};
                write_file(isaret, j.dump());
                // This process's own server and folders: nothing else removes them.
                delete sunucu_;
                for (const std::string& d : {dir_->path(), veri_.path(), kurulum_klasoru_.path()})
                    std::filesystem::remove_all(d);
                // _Exit ends at once, with no destructors or atexit handlers, giving the exit code
                // 0 that EXPECT_EXIT waits for.
                std::_Exit(0);
            });
            OtomatikGuncellemeAyari ayar;
            ayar.bekle = [](uint64_t) {
                // Waits finish at once, so the first silent check runs immediately.
                std::promise<void> p;
                p.set_value();
                return p.get_future();
            };
            otomatik_guncelleme(app_, ayar);
        },
        ::testing::ExitedWithCode(0), "");
    // Cleared so later tests in the parent do not see the marker path.
    unsetenv("PERLO_GUNCELLEME_ISARET");
    json j = json::parse(read_file(isaret));
    // The program path given to kur() is left out, and only --tepside follows /ARGS.
    EXPECT_EQ(j["parameters"], "/P /UPDATE /R /ARGS --tepside");
    EXPECT_EQ(j["installer"], paket_);
    EXPECT_EQ(std::filesystem::path(j["program"].get<std::string>()).extension(), ".exe");
    // One clean-up run before the launch and no toast, since the automatic check is silent.
    EXPECT_EQ(j["cleanups"], 1);
    EXPECT_EQ(j["toasts"], 0);
}

}  // namespace
}  // namespace perlo::test
