#include "src/gunluk.hpp"

#include <mutex>

#include "host/core/system.hpp"

namespace perlo {

namespace {

// 1970-01-01 00:00:00 UTC in 100-ns intervals since 1601-01-01.
constexpr int64_t UNIX_BASLANGICI = 116444736000000000LL;

std::mutex saat_mu;
SistemSaati saat_degistirici;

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
    return host::sys::system_time_1601();
}

void gunluk_yaz(host::App& app, std::string_view metin) {
    auto klasor = app.log_dir();
    if (!klasor) return;
    (void)host::sys::create_directories(klasor.value());  // a failure is ignored
    const std::string yol = klasor.value() + "/gunluk.txt";

    if (auto boyut = host::sys::file_size(yol); boyut && *boyut > GUNLUK_SINIRI) host::sys::remove_file(yol);

    // The end of the program waits for a line in progress: it is never cut off.
    app.complete_before_exit([&] {
        auto dosya = host::sys::AppendFile::open(yol);
        if (!dosya) return;
        const std::string damga = std::to_string(gunluk_damgasi(sistem_saati()));
        // Stamp, blank, text and line feed go out as separate pieces; each lands at
        // the end of the file.
        dosya->write(damga);
        dosya->write(" ");
        dosya->write(metin);
        dosya->write("\n");
    });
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
