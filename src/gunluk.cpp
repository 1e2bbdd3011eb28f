#include "src/gunluk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>

namespace perlo {

namespace {

// 1970-01-01 00:00:00 UTC in 100-ns intervals since 1601-01-01.
constexpr int64_t UNIX_BASLANGICI = 116444736000000000LL;

std::mutex saat_mu;
SistemSaati saat_degistirici;

int64_t gercek_saat() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return UNIX_BASLANGICI + ns / 100;
}

void hepsini_yaz(int fd, std::string_view s) {
    while (!s.empty()) {
        ssize_t n = ::write(fd, s.data(), s.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a write error is ignored; nothing is retried
        s.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace

uint64_t gunluk_damgasi(int64_t aralik_1601) {
    if (aralik_1601 < UNIX_BASLANGICI) return 0;
    return static_cast<uint64_t>(aralik_1601 - UNIX_BASLANGICI) / 10000000ULL;
}

void sistem_saati_ayarla(SistemSaati saat) {
    std::lock_guard<std::mutex> g(saat_mu);
    saat_degistirici = std::move(saat);
}

int64_t sistem_saati() {
    {
        std::lock_guard<std::mutex> g(saat_mu);
        if (saat_degistirici) return saat_degistirici();
    }
    return gercek_saat();
}

void gunluk_yaz(host::App& app, std::string_view metin) {
    auto klasor = app.log_dir();
    if (!klasor) return;
    std::error_code ec;
    std::filesystem::create_directories(klasor.value(), ec);  // a failure is ignored
    const std::string yol = klasor.value() + "/gunluk.txt";

    struct stat st;
    if (::stat(yol.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > GUNLUK_SINIRI) ::unlink(yol.c_str());

    int fd = ::open(yol.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string damga = std::to_string(gunluk_damgasi(sistem_saati()));
    // Stamp, blank, text and line feed go out as separate pieces; each lands at
    // the end of the file.
    hepsini_yaz(fd, damga);
    hepsini_yaz(fd, " ");
    hepsini_yaz(fd, metin);
    hepsini_yaz(fd, "\n");
    ::close(fd);
}

void gunluk_hata(host::App& app, std::string_view metin) {
    std::string satir = "HATA ";
    satir += metin;
    gunluk_yaz(app, satir);
    auto& durum = gunluk_durumu_al(app);
    std::lock_guard<std::mutex> g(durum.mutex);
    durum.value.son_hata = std::string(metin);
}

host::Managed<GunlukDurumu>& gunluk_durumu_al(host::App& app) { return app.state<GunlukDurumu>(); }

}  // namespace perlo
