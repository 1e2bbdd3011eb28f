// The log: one plain-text file "gunluk.txt" in the application's log folder and
// a memory of the last error. Best effort throughout: no failure is reported.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/core/app.hpp"

namespace perlo {

struct GunlukDurumu {
    std::optional<std::string> son_hata;
};

// Appends "<seconds since 1970> <text>\n" to the log file.
void gunluk_yaz(host::App& app, std::string_view metin);
// Logs "HATA " + text, then remembers the text as the last error.
void gunluk_hata(host::App& app, std::string_view metin);
host::Managed<GunlukDurumu>& gunluk_durumu_al(host::App& app);

// The stamp from a system time in 100-ns intervals since 1601-01-01 UTC: 0 before
// 1970, otherwise whole seconds since 1970 (truncated).
uint64_t gunluk_damgasi(int64_t aralik_1601);

// The system time in 100-ns intervals since 1601-01-01 UTC. Tests replace it.
using SistemSaati = std::function<int64_t()>;
void sistem_saati_ayarla(SistemSaati saat);  // empty restores the real clock
int64_t sistem_saati();

// The size above which the file is deleted before an append.
inline constexpr uint64_t GUNLUK_SINIRI = 1048576;

}  // namespace perlo
