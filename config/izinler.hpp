// The built-in permission manifests and this application's grant
// configuration, from which the resolved permission table is made.
#pragma once

#include "host/ipc/acl.hpp"

namespace perlo {

// The sixteen manifests: the application's own ("__app-acl__"), "core" and the
// nine "core:" groups of the web-view host, and the five components pages may
// call ("autostart", "notification", "opener", "process", "updater").
host::ipc::IzinBildirgeleri izin_bildirgeleri_olustur();

// The windows "ana", "bildirim" and "yonetim", the built-in pages and the three
// remote patterns (the service domain's subdomains, the service domain, the
// support host), and the permissions they are granted.
host::ipc::YetkiTanimi yetki_tanimi();

// The web-view host's own version command of "core:app".
inline constexpr const char* HOST_SURUM_KOMUTU = "perlo_host_version";

}  // namespace perlo
