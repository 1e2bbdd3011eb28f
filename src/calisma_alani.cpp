#include "src/calisma_alani.hpp"

#include <fcntl.h>
#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "ayarlar.hpp"
#include "config/yapilandirma.hpp"
#include "host/core/handover.hpp"
#include "host/core/platform.hpp"
#include "host/ipc/url.hpp"
#include "src/bildirim.hpp"
#include "src/gunluk.hpp"
#include "src/lib.hpp"

namespace perlo {

namespace {

constexpr std::string_view ON_EK = "https://";
constexpr std::string_view DOSYA_ADI = "calisma-alani.txt";

// Removes leading and trailing characters with the Unicode White_Space property.
std::string_view bosluklari_kirp(std::string_view s) {
    auto bas = [&](size_t& i) {
        while (i < s.size()) {
            int32_t at = static_cast<int32_t>(i);
            UChar32 c;
            U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), at, static_cast<int32_t>(s.size()), c);
            if (c < 0 || !u_isUWhiteSpace(c)) return;
            i = static_cast<size_t>(at);
        }
    };
    size_t i = 0;
    bas(i);
    s.remove_prefix(i);
    while (!s.empty()) {
        int32_t at = static_cast<int32_t>(s.size());
        UChar32 c;
        U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, at, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        s.remove_suffix(s.size() - static_cast<size_t>(at));
    }
    return s;
}

std::string sistem_hatasi(int e) { return std::strerror(e); }

std::mutex kayit_sirasi;

// Writes every byte; a write interrupted by the system is retried, a write that
// accepts no byte fails.
host::Result<void> hepsini_yaz(int fd, std::string_view kalan) {
    while (!kalan.empty()) {
        ssize_t n = ::write(fd, kalan.data(), kalan.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return host::err(sistem_hatasi(errno));
        if (n == 0) return host::err("failed to write whole buffer");
        kalan.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

// Replaces the file at `yol` with `icerik` so that a reader, a crash or a
// failed write never meets a half-written file: the text goes into a new file
// beside it, reaches the disk, and is renamed over the old one. On any failure
// the new file is removed and the old one stays as it was.
host::Result<void> dosyayi_degistir(const std::string& yol, std::string_view icerik) {
    static std::atomic<unsigned> sayac{0};
    std::string gecici;
    int fd = -1;
    for (int deneme = 0; deneme < 100 && fd < 0; ++deneme) {
        gecici = yol + ".yeni-" + std::to_string(::getpid()) + "-" + std::to_string(sayac++);
        fd = ::open(gecici.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) return host::err(sistem_hatasi(errno));
    }
    if (fd < 0) return host::err(sistem_hatasi(EEXIST));
    auto vazgec = [&](std::string hata) {
        if (fd >= 0) ::close(fd);
        ::unlink(gecici.c_str());
        return host::err(std::move(hata));
    };
    if (auto yazildi = hepsini_yaz(fd, icerik); !yazildi) return vazgec(yazildi.error());
    if (::fsync(fd) != 0) return vazgec(sistem_hatasi(errno));
    const int kapanis = ::close(fd);
    fd = -1;
    if (kapanis != 0) return vazgec(sistem_hatasi(errno));
    if (::rename(gecici.c_str(), yol.c_str()) != 0) return vazgec(sistem_hatasi(errno));
    // The rename itself reaches the disk with the folder's entry.
    const std::string klasor = std::filesystem::path(yol).parent_path().string();
    int kfd = ::open(klasor.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (kfd >= 0) {
        (void)::fsync(kfd);
        ::close(kfd);
    }
    return {};
}

}  // namespace

bool adres_gecerli(std::string_view metin) {
    const std::string son_ek = std::string(".") + PERLO_SERVICE_DOMAIN;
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

std::optional<std::string> calisma_alani_oku(host::App& app) {
    auto yol = calisma_alani_yolu(app);
    if (!yol) return std::nullopt;
    std::ifstream f(*yol, std::ios::binary);
    if (!f) return std::nullopt;
    std::ostringstream ss;
    ss << f.rdbuf();
    if (f.bad()) return std::nullopt;
    std::string metin = ss.str();
    if (!host::valid_utf8(metin)) return std::nullopt;
    std::string_view kirpik = bosluklari_kirp(metin);
    if (kirpik.empty() || !adres_gecerli(kirpik)) return std::nullopt;
    return std::string(kirpik);
}

std::string calisma_alani_normallestir(std::string_view adres) {
    std::string_view s = bosluklari_kirp(adres);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

host::Result<void> calisma_alani_kaydet(host::App& app, const std::string& adres) {
    const std::string normal = calisma_alani_normallestir(adres);
    if (!adres_gecerli(normal)) return host::err("Geçersiz çalışma alanı adresi");
    auto yol = calisma_alani_yolu(app);
    if (!yol) return host::err("Ayar klasörü bulunamadı");

    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(*yol).parent_path(), ec);
    if (ec) return host::err(ec.message());

    {
        // One save at a time: the log line and the file then always agree on
        // which address was saved last.
        std::lock_guard<std::mutex> sira(kayit_sirasi);
        if (auto yazildi = dosyayi_degistir(*yol, normal); !yazildi) return yazildi;
        gunluk_yaz(app, "çalışma alanı: " + normal);
    }
    if (auto yonetim = app.window(PENCERE_YONETIM)) (void)yonetim->close();

    const std::string konsol = normal + "/konsol/";
    auto url = host::ipc::parse_url(konsol);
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
    const std::string hedef = panel + sorgu.value_or("");

    // The web view is handed the address as the URL rule read it.
    auto cozulen = host::ipc::parse_url(hedef);
    if (auto yonetim = app.window(PENCERE_YONETIM)) {
        if (hedef != panel && cozulen) (void)yonetim->navigate(host::ipc::serialize_url(cozulen.value()));
        (void)yonetim->show();
        (void)yonetim->unminimize();
        (void)yonetim->set_focus();
        return {};
    }
    if (!cozulen) return host::err("window not found");
    auto w = app.create_window(yonetim_penceresi_tanimi(host::ipc::serialize_url(cozulen.value())));
    if (!w) return host::err(w.error());
    return {};
}

std::string uygulama_bilgisi(host::App& app) {
    const bool pencere = app.window(PENCERE_BILDIRIM).has_value();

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
