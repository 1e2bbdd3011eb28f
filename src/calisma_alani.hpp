// The workspace: the address rule, the saved workspace file, saving a new
// workspace, the management window and the application information.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/core/app.hpp"

namespace perlo {

bool adres_gecerli(std::string_view metin);
std::optional<std::string> calisma_alani_yolu(host::App& app);
std::optional<std::string> calisma_alani_oku(host::App& app);

// Trims Unicode white space, removes every trailing "/", lower-cases fully.
std::string calisma_alani_normallestir(std::string_view adres);

// Command bodies.
host::Result<void> calisma_alani_kaydet(host::App& app, const std::string& adres);
std::string calisma_alani_al(host::App& app);  // JSON string or null
host::Result<void> alan_ac(host::App& app, const std::string& alan, const std::optional<std::string>& sorgu);
std::string uygulama_bilgisi(host::App& app);  // the compact JSON record

host::WindowConfig yonetim_penceresi_tanimi(const std::string& hedef);

}  // namespace perlo
