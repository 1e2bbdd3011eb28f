// The real Perlo.exe under Wine with its web views on the stand-in loader
// (webview_stand_in.cpp): what the program does to them is read from the
// stand-in's record, and pages are played by writing the stand-in's commands.
// What runs in a page (the start-up scripts themselves) is not run here: no
// web engine runs under Wine. The scripts are tested in the real engine on
// Linux (tests/page).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "arayuz/varliklar.hpp"
#include "host/core/json.hpp"
#include "host/win32/wide.hpp"
#include "tests/unit/gecici_klasor.hpp"
#include "tests/win32/ortam.hpp"

namespace perlo {
namespace {

using host::json;
using host::win32::narrow;
using host::win32::widen;
using test::bekle;
using test::dosya_oku;
using test::ortam_degiskeni;
using test::Surec;
using test::sureç_penceresi;

const std::string kKimlik = "example.tasmiro.destek";
const std::string kTenant = "https://acme.perlo.example";
const std::string kArgumanlar =
    "--autoplay-policy=no-user-gesture-required --disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";

std::string calisma_alani_dosyasi() { return ortam_degiskeni(L"APPDATA") + "/" + kKimlik + "/calisma-alani.txt"; }

void calisma_alani_yaz(const std::optional<std::string>& adres) {
    const std::filesystem::path yol(widen(calisma_alani_dosyasi()));
    std::error_code ec;
    std::filesystem::remove(yol, ec);
    if (!adres) return;
    std::filesystem::create_directories(yol.parent_path());
    std::ofstream(yol, std::ios::binary) << *adres;
}

// Perlo.exe beside the stand-in, with a record and a command file of its own.
class Program {
public:
    explicit Program(std::vector<std::string> argumanlar, const std::string& kip = {})
        : klasor_(test::gecici_klasor("perlo-webview")) {
        kayit_ = narrow((klasor_ / "kayit.jsonl").wstring());
        komutlar_ = narrow((klasor_ / "komutlar.txt").wstring());
        cikti_ = narrow((klasor_ / "cikti.txt").wstring());
        std::ofstream(std::filesystem::path(widen(komutlar_)));
        SetEnvironmentVariableW(L"PERLO_WEBVIEW_LOG", widen(kayit_).c_str());
        SetEnvironmentVariableW(L"PERLO_WEBVIEW_COMMANDS", widen(komutlar_).c_str());
        SetEnvironmentVariableW(L"PERLO_WEBVIEW_MODE", kip.empty() ? nullptr : widen(kip).c_str());
        argumanlar.insert(argumanlar.begin(), PERLO_EXE_BESIDE_STAND_IN);
        surec_ = std::make_unique<Surec>(argumanlar, std::string(), cikti_);
        for (const wchar_t* ad : {L"PERLO_WEBVIEW_LOG", L"PERLO_WEBVIEW_COMMANDS", L"PERLO_WEBVIEW_MODE"})
            SetEnvironmentVariableW(ad, nullptr);
    }

    Surec& surec() { return *surec_; }
    std::string cikti() const { return dosya_oku(cikti_); }

    std::vector<json> kayitlar() const {
        std::vector<json> out;
        std::istringstream in(dosya_oku(kayit_));
        std::string satir;
        while (std::getline(in, satir)) {
            json j = json::parse(satir, nullptr, false);
            if (!j.is_discarded()) out.push_back(std::move(j));
        }
        return out;
    }
    // The records of `olay`, of the view `gorunum` when given.
    std::vector<json> olaylar(const std::string& olay, int gorunum = 0) const {
        std::vector<json> out;
        for (auto& j : kayitlar())
            if (j.value("event", "") == olay && (!gorunum || j.value("view", 0) == gorunum)) out.push_back(j);
        return out;
    }
    // Waits for the first record of `olay` that `uyar` accepts.
    std::optional<json> bekle_olay(const std::string& olay, const std::function<bool(const json&)>& uyar = {},
                                   int gorunum = 0) const {
        std::optional<json> bulunan;
        bekle([&] {
            for (auto& j : olaylar(olay, gorunum))
                if (!uyar || uyar(j)) {
                    bulunan = j;
                    return true;
                }
            return false;
        });
        return bulunan;
    }
    // The view made in the window titled `baslik`.
    int gorunum(const std::string& baslik) const {
        auto j = bekle_olay("controller", [&](const json& j) { return j.value("title", "") == baslik; });
        return j ? j->value("view", 0) : 0;
    }

    void komut(const std::vector<std::string>& alanlar) {
        std::string satir;
        for (size_t i = 0; i < alanlar.size(); ++i) satir += (i ? "\t" : "") + alanlar[i];
        std::ofstream(std::filesystem::path(widen(komutlar_)), std::ios::app | std::ios::binary) << satir << "\n";
    }

    // The call key of the view's script interface, read from its start-up script.
    std::string anahtar(int gorunum) const {
        static const std::regex desen("const KEY = \"([^\"]+)\";");
        std::string bulunan;
        bekle([&] {
            for (auto& j : olaylar("script", gorunum)) {
                std::smatch m;
                std::string metin = j.value("text", "");
                if (std::regex_search(metin, m, desen)) {
                    bulunan = m[1];
                    return true;
                }
            }
            return false;
        });
        return bulunan;
    }

    // A page call as the script interface sends it, from the document at
    // `kaynak`, and the answer the program gives it ("1" + JSON or "0" + the
    // error's JSON string); nothing when none came.
    std::optional<std::string> cagir(int gorunum, const std::string& kaynak, const std::string& anahtar,
                                     const std::string& komut_adi, const std::string& argumanlar = "{}",
                                     const std::string& sayfanin_dedigi = {}) {
        const std::string kimlik = "t" + std::to_string(++cagri_) + ".1";
        const std::string ileti = anahtar + "{\"cmd\":" + host::json_string(komut_adi) +
                                  ",\"url\":" + host::json_string(sayfanin_dedigi.empty() ? kaynak : sayfanin_dedigi) +
                                  ",\"args\":" + argumanlar + "}";
        komut({"message", std::to_string(gorunum), kaynak, kimlik + ":" + ileti});
        return cevap(gorunum, kimlik);
    }
    // The answer given to the call `kimlik`, read from the script the program ran.
    std::optional<std::string> cevap(int gorunum, const std::string& kimlik,
                                     std::chrono::milliseconds sure = std::chrono::seconds(30)) const {
        const std::string bas = "window.__PERLO_IC__.answer(";
        std::optional<std::string> bulunan;
        bekle(
            [&] {
                for (auto& j : olaylar("execute", gorunum)) {
                    std::string betik = j.value("script", "");
                    size_t a = betik.find(bas);
                    size_t b = betik.rfind(")");
                    if (a == std::string::npos || b == std::string::npos || b < a) continue;
                    json ikili = json::parse("[" + betik.substr(a + bas.size(), b - a - bas.size()) + "]", nullptr, false);
                    if (ikili.is_array() && ikili.size() == 2 && ikili[0] == kimlik) {
                        bulunan = ikili[1].get<std::string>();
                        return true;
                    }
                }
                return false;
            },
            sure);
        return bulunan;
    }

private:
    std::filesystem::path klasor_;
    std::string kayit_, komutlar_, cikti_;
    std::unique_ptr<Surec> surec_;
    int cagri_ = 0;
};

std::string varlik(const char* anahtar) {
    auto v = gomulu_varlik_oku(anahtar);
    return v ? std::string(v->begin(), v->end()) : std::string();
}

// ---------------------------------------------------------------------------
// The first start

TEST(WebView, FirstStartLoadsThePickerFromTheBuiltInPagesAndShowsIt) {
    calisma_alani_yaz(std::nullopt);
    Program p({});
    ASSERT_TRUE(p.surec().basladi);
    const int ana = p.gorunum("Perlo");
    ASSERT_NE(ana, 0) << p.cikti();

    // One environment, on the local data folder, with the main window's arguments.
    auto ortam = p.olaylar("environment");
    ASSERT_EQ(ortam.size(), 1u);
    EXPECT_EQ(narrow(widen(ortam[0].value("user_data_folder", ""))),
              ortam_degiskeni(L"LOCALAPPDATA") + "/" + kKimlik);
    EXPECT_EQ(ortam[0].value("arguments", ""), kArgumanlar);
    // No language is set: the options answer a null string, not an empty one.
    ASSERT_TRUE(ortam[0].contains("language"));
    EXPECT_TRUE(ortam[0]["language"].is_null()) << ortam[0].dump();

    // The start-up scripts come before the first navigation, each with its
    // placeholders filled in; the interface script carries a key.
    auto gezinti = p.bekle_olay("navigate", {}, ana);
    ASSERT_TRUE(gezinti);
    EXPECT_EQ(gezinti->value("uri", ""), "https://perlo.localhost/index.html");
    auto kayitlar = p.kayitlar();
    size_t betikler = 0, gezinti_sirasi = 0;
    for (size_t i = 0; i < kayitlar.size(); ++i) {
        if (kayitlar[i].value("view", 0) != ana) continue;
        if (kayitlar[i]["event"] == "script") {
            ++betikler;
            EXPECT_EQ(gezinti_sirasi, 0u) << "a start-up script after the navigation";
            EXPECT_EQ(kayitlar[i].value("text", "").find("@@PERLO_"), std::string::npos);
        }
        if (kayitlar[i]["event"] == "navigate" && !gezinti_sirasi) gezinti_sirasi = i;
    }
    EXPECT_EQ(betikler, 6u);
    EXPECT_EQ(p.anahtar(ana).size(), 32u);

    // The page itself comes from the resource handler, exactly the built-in bytes.
    auto cevap = p.bekle_olay("response", [](const json& j) { return j.value("uri", "") == "https://perlo.localhost/index.html"; }, ana);
    ASSERT_TRUE(cevap);
    EXPECT_EQ(cevap->value("status", 0), 200);
    EXPECT_EQ(cevap->value("headers", ""), "Content-Type: text/html; charset=utf-8");
    EXPECT_EQ(dosya_oku(cevap->value("body", "")), varlik("/index.html"));
    EXPECT_TRUE(p.bekle_olay("document", {}, ana));

    // The notification window: its page, and a transparent background under it.
    const int bildirim = p.gorunum("Bildirimler");
    ASSERT_NE(bildirim, 0);
    auto bildirim_gezinti = p.bekle_olay("navigate", {}, bildirim);
    ASSERT_TRUE(bildirim_gezinti);
    EXPECT_EQ(bildirim_gezinti->value("uri", ""), "https://perlo.localhost/bildirim.html");
    auto arka = p.bekle_olay("background", {}, bildirim);
    ASSERT_TRUE(arka);
    EXPECT_EQ(arka->value("alpha", -1), 0);
    EXPECT_TRUE(p.olaylar("background", ana).empty());
    EXPECT_EQ(p.olaylar("environment").size(), 1u);

    // Without "--tepside" the setup hook shows "ana".
    HWND pencere = nullptr;
    EXPECT_TRUE(bekle([&] {
        pencere = sureç_penceresi(L"PerloWindow", L"Perlo", p.surec().pi.dwProcessId);
        return pencere && IsWindowVisible(pencere);
    }));
    // The web view fills the window's client area, also after a resize.
    auto alan = [&] {
        RECT r{};
        GetClientRect(pencere, &r);
        auto b = p.olaylar("bounds", ana);
        return !b.empty() && b.back().value("left", -1) == 0 && b.back().value("top", -1) == 0 &&
               b.back().value("right", -1) == r.right && b.back().value("bottom", -1) == r.bottom && r.right > 0;
    };
    EXPECT_TRUE(bekle(alan));
    SetWindowPos(pencere, nullptr, 0, 0, 1300, 800, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_TRUE(bekle(alan));
    RECT yeni{};
    GetClientRect(pencere, &yeni);
    EXPECT_LT(yeni.right, 1300);

    // Shown with the focus, which goes on into the page.
    EXPECT_TRUE(p.bekle_olay("focus", {}, ana));
    EXPECT_TRUE(p.olaylar("focus", bildirim).empty());
}

TEST(WebView, ResourceHandlerServesTheBuiltInPagesOnlyAtTheExactLocalOrigin) {
    calisma_alani_yaz(std::nullopt);
    Program p({"--tepside"});
    const int ana = p.gorunum("Perlo");
    ASSERT_NE(ana, 0) << p.cikti();
    auto filtre = p.bekle_olay("filter", {}, ana);
    ASSERT_TRUE(filtre);
    EXPECT_EQ(filtre->value("uri", ""), "https://perlo.localhost/*");

    struct Durum {
        std::string adres;
        const char* sayfa;  // the page served, null: left to the network
    };
    const Durum durumlar[] = {
        {"https://perlo.localhost/", "/index.html"},
        {"https://perlo.localhost/bildirim", "/bildirim.html"},
        {"https://perlo.localhost/bildirim.html?x=1#y", "/bildirim.html"},
        {"https://perlo.localhost/yok.html", "/index.html"},
        {"https://perlo.localhost/%ff", "/index.html"},
        {"https://perlo.localhost/bildirim.%2568tml", "/index.html"},
        {"https://perlo.localhost:8443/bildirim.html", nullptr},
        {"http://perlo.localhost/bildirim.html", nullptr},
        {"https://perlo.localhost.kotu.example/bildirim.html", nullptr},
        {"https://localhost/bildirim.html", nullptr},
        {"https://127.0.0.1/bildirim.html", nullptr},
    };
    for (const auto& d : durumlar) {
        SCOPED_TRACE(d.adres);
        p.komut({"request", std::to_string(ana), d.adres});
        auto sonuc = p.bekle_olay(
            d.sayfa ? "response" : "unanswered", [&](const json& j) { return j.value("uri", "") == d.adres; }, ana);
        ASSERT_TRUE(sonuc);
        if (d.sayfa) {
            EXPECT_EQ(sonuc->value("status", 0), 200);
            EXPECT_EQ(dosya_oku(sonuc->value("body", "")), varlik(d.sayfa));
        }
    }
    EXPECT_TRUE(p.olaylar("response", ana).size() >= 6);
    for (auto& j : p.olaylar("response", ana))
        EXPECT_EQ(j.value("uri", "").rfind("https://perlo.localhost/", 0), 0u) << j.dump();
}

// ---------------------------------------------------------------------------
// Page calls, checked against the address the web view reports for the sender

TEST(WebView, PageCallsGetTheAnswersOfTheSendersAddress) {
    calisma_alani_yaz(kTenant);
    Program p({"--tepside"});
    const int ana = p.gorunum("Perlo");
    ASSERT_NE(ana, 0) << p.cikti();
    const std::string anahtar = p.anahtar(ana);
    ASSERT_EQ(anahtar.size(), 32u);

    const std::string reddedildi = "0\"Command uygulama_bilgisi not allowed by ACL\"";
    struct Durum {
        std::string kaynak;
        bool izinli;
    };
    const Durum durumlar[] = {
        {kTenant + "/konsol", true},
        {"https://perlo.example/", true},
        {"https://destek.tasmiro.example/yardim", true},
        {"https://perlo.localhost/index.html", true},
        {"https://perlo.localhost:8443/", false},
        {"http://perlo.localhost/", false},
        {"http://acme.perlo.example/", false},
        {"https://kotu.example/", false},
        {"https://acme.perlo.example.kotu.example/", false},
    };
    // An answer is handed only to a document of the sender's origin.
    ASSERT_TRUE(p.cagir(ana, kTenant + "/konsol?a=1", anahtar, "uygulama_bilgisi"));
    EXPECT_EQ(p.olaylar("execute", ana).back().value("script", "").find(
                  "window.location.origin===\"https://acme.perlo.example\"&&window.__PERLO_IC__&&window.__PERLO_IC__.answer("),
              0u);
    for (const auto& d : durumlar) {
        SCOPED_TRACE(d.kaynak);
        auto c = p.cagir(ana, d.kaynak, anahtar, "uygulama_bilgisi");
        ASSERT_TRUE(c);
        if (d.izinli) {
            ASSERT_EQ(c->substr(0, 1), "1") << *c;
            json bilgi = json::parse(c->substr(1));
            EXPECT_EQ(bilgi.value("surum", ""), "0.3.0");
        } else {
            EXPECT_EQ(*c, reddedildi);
        }
    }
    // What the page says of its own address does not stand in for what the
    // web view reports: a refused document claiming the tenant's address, and
    // no report at all, are refused.
    EXPECT_EQ(p.cagir(ana, "https://kotu.example/", anahtar, "uygulama_bilgisi", "{}", kTenant + "/konsol"), reddedildi);
    EXPECT_EQ(p.cagir(ana, "", anahtar, "uygulama_bilgisi", "{}", kTenant + "/konsol"), reddedildi);

    // A message without the right key; one that is not text for the interface.
    EXPECT_EQ(p.cagir(ana, kTenant + "/", std::string(32, 'x'), "uygulama_bilgisi"), "0\"invalid invoke key\"");
    EXPECT_EQ(p.cagir(ana, kTenant + "/", anahtar.substr(0, 31), "uygulama_bilgisi"), "0\"invalid invoke key\"");

    // The taskbar commands reach the dispatcher and answer null.
    EXPECT_EQ(p.cagir(ana, kTenant + "/", anahtar, "rozet_ayarla", "{\"sayi\":3}"), "1null");
    EXPECT_EQ(p.cagir(ana, kTenant + "/", anahtar, "rozet_ayarla", "{\"sayi\":\"3\"}").value_or("").substr(0, 1), "0");
    EXPECT_EQ(p.cagir(ana, kTenant + "/", anahtar, "dikkat_cek"), "1null");
    EXPECT_EQ(p.cagir(ana, "https://kotu.example/", anahtar, "dikkat_cek"),
              "0\"Command dikkat_cek not allowed by ACL\"");

    // Device and browser permissions are refused, the tenant's pages included
    // (the camera, the location, the browser's notifications).
    for (const char* tur : {"1", "2", "3", "4"}) {
        p.komut({"permission", std::to_string(ana), kTenant + "/konsol", tur});
        auto izin = p.bekle_olay("permission", [&](const json& j) { return std::to_string(j.value("kind", 0)) == tur; }, ana);
        ASSERT_TRUE(izin) << tur;
        EXPECT_EQ(izin->value("state", -1), 2) << tur;
    }
    // A window of the page's own opens nothing.
    p.komut({"popup", std::to_string(ana), "https://kotu.example/acilir"});
    auto acilir = p.bekle_olay("popup", {}, ana);
    ASSERT_TRUE(acilir);
    EXPECT_EQ(acilir->value("handled", false), true);
}

TEST(WebView, ManagementWindowLoadsItsAddressOnceItsWebViewExists) {
    calisma_alani_yaz(kTenant);
    Program p({"--tepside"});
    const int ana = p.gorunum("Perlo");
    ASSERT_NE(ana, 0) << p.cikti();
    const std::string anahtar = p.anahtar(ana);
    // The window is created with its address before its web view exists: the
    // address is loaded when the web view comes, not refused.
    EXPECT_EQ(p.cagir(ana, kTenant + "/", anahtar, "alan_ac", "{\"alan\":\"yonetim\"}"), "1null");
    const int yonetim = p.gorunum("Perlo · Yönetim");
    ASSERT_NE(yonetim, 0);
    auto ilk = p.bekle_olay("navigate", {}, yonetim);
    ASSERT_TRUE(ilk);
    EXPECT_EQ(ilk->value("uri", ""), kTenant + "/panel/");
    EXPECT_EQ(p.olaylar("script", yonetim).size(), 6u);
    // Open: a "sorgu" navigates the window as the address rule read it.
    EXPECT_EQ(p.cagir(ana, kTenant + "/", anahtar, "alan_ac", "{\"alan\":\"yonetim\",\"sorgu\":\"ara?indirim=50%\"}"),
              "1null");
    EXPECT_TRUE(p.bekle_olay("navigate", [&](const json& j) { return j.value("uri", "") == kTenant + "/panel/ara?indirim=50%"; },
                             yonetim));
    // Still one environment: the second window shares it.
    EXPECT_EQ(p.olaylar("environment").size(), 1u);
}

// ---------------------------------------------------------------------------
// Placement on the screen

// The program's top-level window titled `baslik`, once it exists.
HWND pencere(const std::string& baslik) {
    HWND h = nullptr;
    bekle([&] { return (h = FindWindowW(nullptr, widen(baslik).c_str())) != nullptr; });
    return h;
}

RECT dikdortgen(HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    return r;
}

RECT birincil_calisma_alani() {
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &mi);
    return mi.rcWork;
}

// "ana" starts inside its monitor's work area, frame and all, at its size or
// as much of it as fits, never below its minimum size, centred. (The Windows
// tests also run on a screen smaller than the window.)
TEST(WebView, MainWindowStartsInsideTheWorkAreaCentred) {
    calisma_alani_yaz(std::nullopt);
    Program p({});
    ASSERT_NE(p.gorunum("Perlo"), 0) << p.cikti();
    HWND ana = pencere("Perlo");
    ASSERT_NE(ana, nullptr);
    const RECT alan = birincil_calisma_alani();
    const RECT r = dikdortgen(ana);
    RECT ic{};
    GetClientRect(ana, &ic);
    const double olcek = GetDpiForWindow(ana) / 96.0;
    EXPECT_GE(r.left, alan.left);
    EXPECT_GE(r.top, alan.top);
    EXPECT_LE(r.right, alan.right);
    EXPECT_LE(r.bottom, alan.bottom);
    EXPECT_LE(std::abs((r.left - alan.left) - (alan.right - r.right)), 1);
    EXPECT_LE(std::abs((r.top - alan.top) - (alan.bottom - r.bottom)), 1);
    EXPECT_GE(ic.right, std::lround(1100 * olcek));
    EXPECT_GE(ic.bottom, std::lround(680 * olcek));
    EXPECT_LE(ic.right, std::lround(1440 * olcek));
    EXPECT_LE(ic.bottom, std::lround(900 * olcek));
    const bool sigar = alan.right - alan.left >= (r.right - r.left) - ic.right + std::lround(1440 * olcek) &&
                       alan.bottom - alan.top >= (r.bottom - r.top) - ic.bottom + std::lround(900 * olcek);
    if (sigar) {
        EXPECT_EQ(ic.right, std::lround(1440 * olcek));
        EXPECT_EQ(ic.bottom, std::lround(900 * olcek));
    }
}

// The desktop tells every top-level window that its work area or its
// displays changed; the notification window goes back to 12 px inside the
// bottom-right corner of the primary work area. Another setting's change does
// not move it.
TEST(WebView, NotificationWindowIsPlacedAgainWhenTheWorkAreaOrTheDisplaysChange) {
    calisma_alani_yaz(std::nullopt);
    Program p({"--tepside"});
    ASSERT_NE(p.gorunum("Bildirimler"), 0) << p.cikti();
    HWND bildirim = pencere("Bildirimler");
    ASSERT_NE(bildirim, nullptr);
    const RECT alan = birincil_calisma_alani();
    const double olcek = GetDpiForWindow(bildirim) / 96.0;
    auto koseden = [&](const RECT& r) {
        return r.right == alan.right - std::lround(12 * olcek) && r.bottom == alan.bottom - std::lround(12 * olcek);
    };
    ASSERT_TRUE(koseden(dikdortgen(bildirim)));
    struct Durum {
        const char* ad;
        UINT ileti;
        WPARAM wp;
        bool yerlesir;
    };
    const Durum durumlar[] = {
        {"another setting", WM_SETTINGCHANGE, SPI_SETDESKWALLPAPER, false},
        {"the work area", WM_SETTINGCHANGE, SPI_SETWORKAREA, true},
        {"the displays", WM_DISPLAYCHANGE, 32, true},
    };
    for (const auto& d : durumlar) {
        ASSERT_TRUE(SetWindowPos(bildirim, nullptr, 100, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)) << d.ad;
        ASSERT_TRUE(bekle([&] { return dikdortgen(bildirim).left == 100; })) << d.ad;
        SendMessageTimeoutW(bildirim, d.ileti, d.wp, 0, SMTO_ABORTIFHUNG, 10000, nullptr);
        if (d.yerlesir) {
            EXPECT_TRUE(bekle([&] { return koseden(dikdortgen(bildirim)); })) << d.ad;
        } else {
            // Handled by now: the program answers the next message after it.
            SendMessageTimeoutW(bildirim, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 10000, nullptr);
            EXPECT_EQ(dikdortgen(bildirim).left, 100) << d.ad;
        }
    }
}

// The notification window is drawn and takes clicks only where its page draws,
// as the page's script reports it: a point beside the cards belongs to the
// window beneath. A report the program cannot take (not the report's form,
// from another document, without the key, or sent as a call) leaves the shape
// as it was.
TEST(WebView, NotificationWindowTakesClicksOnlyWhereItsPageDraws) {
    calisma_alani_yaz(std::nullopt);
    Program p({"--tepside"});
    const int gorunum = p.gorunum("Bildirimler");
    ASSERT_NE(gorunum, 0) << p.cikti();
    HWND bildirim = pencere("Bildirimler");
    ASSERT_NE(bildirim, nullptr);
    const std::string anahtar = p.anahtar(gorunum);
    ASSERT_EQ(anahtar.size(), 32u);
    // The report's script is one of the notification window's start-up scripts, with the key.
    EXPECT_TRUE(p.bekle_olay("script", [&](const json& j) {
        const std::string metin = j.value("text", "");
        return metin.find("\"perlo-sekil:\" + \"" + anahtar + "\"") != std::string::npos;
    }, gorunum));
    EXPECT_TRUE(p.bekle_olay("navigate", {}, gorunum));

    // The notification window shown over a window of the test's own.
    ShowWindow(bildirim, SW_SHOWNOACTIVATE);
    ASSERT_TRUE(bekle([&] { return IsWindowVisible(bildirim) != FALSE; }));
    const RECT r = dikdortgen(bildirim);
    const double olcek = GetDpiForWindow(bildirim) / 96.0;
    static std::vector<POINT> tiklanan;  // where the window beneath was clicked (screen)
    WNDCLASSW wc{};
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_LBUTTONDOWN) {
            POINT n{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
            ClientToScreen(h, &n);
            tiklanan.push_back(n);
        }
        return DefWindowProcW(h, m, wp, lp);
    };
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"PerloAlttaki";
    RegisterClassW(&wc);
    HWND alttaki = CreateWindowExW(WS_EX_NOACTIVATE, wc.lpszClassName, L"alttaki", WS_POPUP | WS_VISIBLE, r.left - 20,
                                   r.top - 20, r.right - r.left + 40, r.bottom - r.top + 40, nullptr, nullptr,
                                   wc.hInstance, nullptr);
    ASSERT_NE(alttaki, nullptr);
    SetWindowPos(alttaki, bildirim, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // Which of the two windows a point of the notification window (CSS pixels) belongs to.
    auto ekranda = [&](int x, int y) {
        return POINT{r.left + static_cast<LONG>(std::lround(x * olcek)), r.top + static_cast<LONG>(std::lround(y * olcek))};
    };
    auto bildirimin = [&](int x, int y) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        HWND h = WindowFromPoint(ekranda(x, y));
        EXPECT_TRUE(h == bildirim || h == alttaki) << x << "," << y;
        return h == bildirim;
    };
    // Before any report the window takes no click.
    ASSERT_TRUE(bekle([&] { return !bildirimin(190, 350); }));
    EXPECT_FALSE(bildirimin(5, 5));

    const std::string sayfa = "https://perlo.localhost/bildirim.html";
    const std::string rapor = "perlo-sekil:" + anahtar;
    std::string cok = "[";
    for (int i = 0; i < 65; ++i) cok += std::string(i ? "," : "") + "[0,0,380,420,0]";
    cok += "]";
    struct Nokta {
        int x, y;
        bool icinde;
    };
    struct Durum {
        const char* ad;
        std::string kaynak, ileti;
        std::vector<Nokta> noktalar;
        RECT kutu;  // the region's bounds: nothing is drawn beyond them
    };
    const std::vector<Nokta> bir_kart = {{190, 350, true},  {20, 312, true},  {8, 350, true},   {371, 350, true},
                                         {190, 411, true},  {190, 300, true},  {190, 100, false}, {9, 301, false},
                                         {7, 350, false},   {372, 350, false}, {190, 412, false}, {190, 299, false}};
    const std::vector<Nokta> iki_kart = {{190, 200, true}, {190, 350, true}, {190, 100, false}, {190, 296, false}};
    const RECT kart{8, 300, 372, 412}, kartlar{8, 180, 372, 412};
    const Durum durumlar[] = {
        {"one card", sayfa, rapor + "[[8, 300, 364, 112, 12]]", bir_kart, kart},
        {"the stack grows", sayfa, rapor + "[[8, 180, 364, 112, 12], [8, 300, 364, 112, 12]]", iki_kart, kartlar},
        {"not JSON", sayfa, rapor + "[[8, 300", iki_kart, kartlar},
        {"a box of four numbers", sayfa, rapor + "[[0, 0, 380, 420]]", iki_kart, kartlar},
        {"more boxes than a page draws", sayfa, rapor + cok, iki_kart, kartlar},
        {"nested deeper than a report", sayfa, rapor + "[[[0, 0, 380, 420, 0]]]", iki_kart, kartlar},
        {"from another document", kTenant + "/", rapor + "[[0, 0, 380, 420, 0]]", iki_kart, kartlar},
        {"without the key", sayfa, "perlo-sekil:" + std::string(32, 'a') + "[[0, 0, 380, 420, 0]]", iki_kart, kartlar},
        {"as a call", sayfa, "k1.1:" + anahtar + "[[0, 0, 380, 420, 0]]", iki_kart, kartlar},
        {"the stack shrinks to a box far beyond the window", sayfa, rapor + "[[-1e300, 400, 1e308, 1e308, 0]]",
         {{5, 410, true}, {379, 419, true}, {190, 399, false}, {190, 350, false}}, {0, 400, 380, 420}},
        {"no card", sayfa, rapor + "[]", {{190, 350, false}, {190, 410, false}, {5, 5, false}}, {0, 0, 0, 0}},
    };
    for (const auto& d : durumlar) {
        p.komut({"message", std::to_string(gorunum), d.kaynak, d.ileti});
        // Handled by the time a later message is answered.
        ASSERT_EQ(p.cagir(gorunum, sayfa, std::string(32, 'b'), "bildirim_hazir"), "0\"invalid invoke key\"") << d.ad;
        for (const auto& n : d.noktalar) EXPECT_EQ(bildirimin(n.x, n.y), n.icinde) << d.ad << " " << n.x << "," << n.y;
        HRGN bolge = CreateRectRgn(0, 0, 0, 0);
        RECT kutu{};
        ASSERT_NE(GetWindowRgn(bildirim, bolge), ERROR) << d.ad;
        GetRgnBox(bolge, &kutu);
        DeleteObject(bolge);
        auto px = [&](LONG css) { return static_cast<LONG>(std::lround(css * olcek)); };
        EXPECT_EQ(kutu.left, px(d.kutu.left)) << d.ad;
        EXPECT_EQ(kutu.top, px(d.kutu.top)) << d.ad;
        EXPECT_EQ(kutu.right, px(d.kutu.right)) << d.ad;
        EXPECT_EQ(kutu.bottom, px(d.kutu.bottom)) << d.ad;
        // A real click beside the cards reaches the window beneath.
        auto disaridaki = std::find_if(d.noktalar.begin(), d.noktalar.end(), [](const Nokta& n) { return !n.icinde; });
        ASSERT_NE(disaridaki, d.noktalar.end()) << d.ad;
        const POINT e = ekranda(disaridaki->x, disaridaki->y);
        INPUT girdi[3]{};
        for (auto& g : girdi) g.type = INPUT_MOUSE;
        girdi[0].mi.dx = static_cast<LONG>(std::lround((e.x + 0.5) * 65536.0 / GetSystemMetrics(SM_CXSCREEN)));
        girdi[0].mi.dy = static_cast<LONG>(std::lround((e.y + 0.5) * 65536.0 / GetSystemMetrics(SM_CYSCREEN)));
        girdi[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
        girdi[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
        girdi[2].mi.dwFlags = MOUSEEVENTF_LEFTUP;
        tiklanan.clear();
        ASSERT_EQ(SendInput(3, girdi, sizeof(INPUT)), 3u) << d.ad;
        EXPECT_TRUE(bekle([&] {
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
            return !tiklanan.empty() && tiklanan.back().x == e.x && tiklanan.back().y == e.y;
        })) << d.ad << " " << disaridaki->x << "," << disaridaki->y;
    }
    DestroyWindow(alttaki);
}

// ---------------------------------------------------------------------------
// Events to pages, and a script the page could not run

TEST(WebView, CardsReachTheNotificationPageAndAFailedDeliveryIsAFailedSending) {
    calisma_alani_yaz(kTenant);
    Program p({"--tepside"});
    const int ana = p.gorunum("Perlo");
    const int bildirim = p.gorunum("Bildirimler");
    ASSERT_NE(ana, 0) << p.cikti();
    ASSERT_NE(bildirim, 0);
    ASSERT_TRUE(p.bekle_olay("document", {}, bildirim));
    const std::string anahtar = p.anahtar(ana);
    const std::string sayfa = "https://perlo.localhost/bildirim.html";

    // The notification page's handshake, as its script makes it.
    auto dinle = p.cagir(bildirim, sayfa, anahtar, "plugin:event|listen",
                         R"({"event":"bildirim","target":{"kind":"Any"},"handler":7})");
    ASSERT_TRUE(dinle);
    ASSERT_EQ(dinle->substr(0, 1), "1") << *dinle;
    ASSERT_EQ(p.cagir(bildirim, sayfa, anahtar, "bildirim_hazir").value_or("").substr(0, 1), "1");

    auto kart = [](const std::string& baslik) {
        return R"({"girdi":{"baslik":")" + baslik +
               R"(","metin":"Dünya","etiket":"e","sohbet_kimligi":null,"kalici":false,"windows_bildirimi":false}})";
    };
    auto teslimler = [&] {
        size_t n = 0;
        for (auto& j : p.olaylar("execute", bildirim))
            if (j.value("script", "").find("__PERLO_IC__.deliver(\"bildirim\"") != std::string::npos) ++n;
        return n;
    };
    EXPECT_EQ(p.cagir(ana, kTenant + "/", anahtar, "bildirim_goster", kart("Birinci")), "1null");
    ASSERT_TRUE(bekle([&] { return teslimler() == 1; }));
    EXPECT_NE(p.olaylar("execute", bildirim).back().value("script", "").find("Birinci"), std::string::npos);

    // The next one runs in a page without the listener (or throws): the card
    // counts as not sent.
    const std::string gunluk = ortam_degiskeni(L"LOCALAPPDATA") + "/" + kKimlik + "/logs/gunluk.txt";
    p.komut({"result", std::to_string(bildirim), "false"});
    EXPECT_EQ(p.cagir(ana, kTenant + "/", anahtar, "bildirim_goster", kart("İkinci")), "1null");
    EXPECT_TRUE(bekle([&] {
        return dosya_oku(gunluk).find("bildirim kartı gönderilemedi: the page did not run the script") != std::string::npos;
    })) << dosya_oku(gunluk);
    EXPECT_EQ(teslimler(), 2u);

    // The page's process fails: the page is loaded again, and until it has
    // made its handshake again a card is a failed sending, never delivered
    // to a page without listeners.
    p.komut({"result", std::to_string(bildirim), "true"});
    p.komut({"fail", std::to_string(bildirim), "1"});
    // Its address loaded again, a second navigation to it.
    ASSERT_TRUE(bekle([&] {
        auto g = p.olaylar("navigate", bildirim);
        return g.size() == 2 && g.back().value("uri", "") == sayfa;
    }));
    ASSERT_TRUE(bekle([&] { return p.olaylar("document", bildirim).size() == 2; }));
    EXPECT_EQ(p.cagir(ana, kTenant + "/", anahtar, "bildirim_goster", kart("Üçüncü")), "1null");
    EXPECT_TRUE(bekle([&] {
        return dosya_oku(gunluk).find("bildirim kartı gönderilemedi: bildirim sayfası yeniden hazır olmadı") !=
               std::string::npos;
    })) << dosya_oku(gunluk);
    EXPECT_EQ(teslimler(), 2u);
    // Its handshake again: cards reach it.
    ASSERT_EQ(p.cagir(bildirim, sayfa, anahtar, "plugin:event|listen",
                      R"({"event":"bildirim","target":{"kind":"Any"},"handler":7})")
                  .value_or("")
                  .substr(0, 1),
              "1");
    ASSERT_EQ(p.cagir(bildirim, sayfa, anahtar, "bildirim_hazir").value_or("").substr(0, 1), "1");
    EXPECT_EQ(p.cagir(ana, kTenant + "/", anahtar, "bildirim_goster", kart("Dördüncü")), "1null");
    EXPECT_TRUE(bekle([&] { return teslimler() == 3; }));
}

// ---------------------------------------------------------------------------
// A failed web process

TEST(WebView, FailedPageProcessReloadsThePageAndCallsWorkAgain) {
    calisma_alani_yaz(kTenant);
    Program p({"--tepside"});
    const int ana = p.gorunum("Perlo");
    ASSERT_NE(ana, 0) << p.cikti();
    ASSERT_TRUE(p.bekle_olay("document", {}, ana));
    // The picker sends the window on to the saved workspace (the page's own
    // step, played here).
    p.komut({"follow", std::to_string(ana), kTenant + "/"});
    EXPECT_TRUE(bekle([&] { return p.olaylar("document", ana).size() == 2; }));
    const std::string anahtar = p.anahtar(ana);

    // The page's process exits: the address the window showed is loaded again.
    p.komut({"fail", std::to_string(ana), "1"});
    auto yeniden = p.bekle_olay("navigate", [&](const json& j) { return j.value("uri", "") == kTenant + "/"; }, ana);
    ASSERT_TRUE(yeniden);
    EXPECT_TRUE(bekle([&] { return p.olaylar("document", ana).size() == 3; }));
    EXPECT_EQ(p.olaylar("document", ana).back().value("uri", ""), kTenant + "/");
    EXPECT_EQ(p.cagir(ana, kTenant + "/", anahtar, "dikkat_cek"), "1null");

    // A page the runtime reports unresponsive that still runs a script is
    // left alone: it is not loaded again at the first report.
    const size_t gezintiler = p.olaylar("navigate", ana).size();
    p.komut({"fail", std::to_string(ana), "2"});
    EXPECT_TRUE(p.bekle_olay("execute", [](const json& j) { return j.value("script", "") == "true"; }, ana));
    EXPECT_EQ(p.cagir(ana, kTenant + "/", anahtar, "dikkat_cek"), "1null");
    EXPECT_EQ(p.olaylar("navigate", ana).size(), gezintiler);
    EXPECT_TRUE(p.olaylar("reload", ana).empty());

    // The browser process exits: a new environment, a new web view in the same
    // window, and the same address loaded in it.
    p.komut({"fail", std::to_string(ana), "0"});
    EXPECT_TRUE(bekle([&] { return p.olaylar("environment").size() == 2; }));
    EXPECT_TRUE(p.bekle_olay("closed", {}, ana));
    auto denetleyiciler = [&] {
        std::vector<int> v;
        for (auto& j : p.olaylar("controller"))
            if (j.value("title", "") == "Perlo") v.push_back(j.value("view", 0));
        return v;
    };
    ASSERT_TRUE(bekle([&] { return denetleyiciler().size() == 2; }));
    const int yeni = denetleyiciler().back();
    auto gezinti = p.bekle_olay("navigate", {}, yeni);
    ASSERT_TRUE(gezinti);
    EXPECT_EQ(gezinti->value("uri", ""), kTenant + "/");
    EXPECT_EQ(p.olaylar("script", yeni).size(), 6u);
    const std::string yeni_anahtar = p.anahtar(yeni);
    EXPECT_EQ(yeni_anahtar, anahtar);
    EXPECT_EQ(p.cagir(yeni, kTenant + "/", yeni_anahtar, "dikkat_cek"), "1null");
}

// ---------------------------------------------------------------------------
// A failed navigation

TEST(WebView, FailedNavigationShowsTheErrorPageAndLoadsTheAddressAgain) {
    calisma_alani_yaz(kTenant);
    Program p({"--tepside"});
    const int ana = p.gorunum("Perlo");
    ASSERT_NE(ana, 0) << p.cikti();
    ASSERT_TRUE(p.bekle_olay("document", {}, ana));
    const std::string konsol = kTenant + "/konsol/";

    // The host name does not resolve (COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED).
    p.komut({"unreachable", std::to_string(ana), "13"});
    p.komut({"follow", std::to_string(ana), konsol});
    ASSERT_TRUE(p.bekle_olay("failed", [&](const json& j) { return j.value("uri", "") == konsol; }, ana));
    const std::string hata_sayfasi = "https://perlo.localhost/baglanti-hatasi.html?adres=https%3A%2F%2Facme.perlo.example%2Fkonsol%2F&neden=";
    auto gezinti = p.bekle_olay(
        "navigate", [&](const json& j) { return j.value("uri", "").rfind(hata_sayfasi, 0) == 0; }, ana);
    ASSERT_TRUE(gezinti);
    auto cevap = p.bekle_olay("response", [&](const json& j) { return j.value("uri", "") == gezinti->value("uri", ""); }, ana);
    ASSERT_TRUE(cevap);
    EXPECT_EQ(cevap->value("status", 0), 200);
    const std::string govde = dosya_oku(cevap->value("body", ""));
    EXPECT_NE(govde.find("Sayfa yüklenemedi"), std::string::npos);
    EXPECT_NE(govde.find("Tekrar dene"), std::string::npos);
    const std::string gunluk = ortam_degiskeni(L"LOCALAPPDATA") + "/" + kKimlik + "/logs/gunluk.txt";
    EXPECT_TRUE(bekle([&] {
        return dosya_oku(gunluk).find("HATA sayfa yüklenemedi (ana): " + konsol + ": Sunucunun adı çözümlenemedi") !=
               std::string::npos;
    })) << dosya_oku(gunluk);

    // The network is back: the address is loaded again by itself.
    p.komut({"unreachable", std::to_string(ana), "0"});
    EXPECT_TRUE(bekle([&] {
        auto d = p.olaylar("document", ana);
        return !d.empty() && d.back().value("uri", "") == konsol;
    })) << p.olaylar("navigate", ana).size();
    // One log line for the run of failures.
    const std::string metin = dosya_oku(gunluk);
    size_t satirlar = 0;
    for (size_t at = metin.find("HATA sayfa yüklenemedi"); at != std::string::npos; at = metin.find("HATA sayfa yüklenemedi", at + 1))
        ++satirlar;
    EXPECT_EQ(satirlar, 1u) << metin;
}

// ---------------------------------------------------------------------------
// Without a runtime

TEST(WebView, MissingRuntimeEndsTheStartWithTheStartFailureText) {
    Program p({"--tepside"}, "no-runtime");
    ASSERT_TRUE(p.surec().basladi);
    EXPECT_EQ(p.surec().bitis(), 1);
    EXPECT_EQ(p.cikti().rfind("uygulama başlatılamadı: no WebView2 runtime could be started: ", 0), 0u) << p.cikti();
    EXPECT_TRUE(p.olaylar("controller").empty());
}

TEST(WebView, RuntimeThatFailsToStartEndsTheProgramBeforeAnyPage) {
    Program p({"--tepside"}, "fails-later");
    ASSERT_TRUE(p.surec().basladi);
    EXPECT_EQ(p.surec().bitis(), 1);
    EXPECT_EQ(p.cikti().rfind("Failed to setup app: the WebView2 runtime could not be started: ", 0), 0u) << p.cikti();
    EXPECT_TRUE(p.olaylar("controller").empty());
}

}  // namespace
}  // namespace perlo
