// The program's images as PNG files built into the program (64 x 64 RGBA for the
// tray icons and badges, 256 x 256 for the program icon).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace perlo {

// Tray icon while no chat is unread (green status dot); also the initial one.
extern const std::span<const uint8_t> TEPSI_SIMGESI;
// Tray icon while chats are unread (larger red dot).
extern const std::span<const uint8_t> TEPSI_SIMGESI_OKUNMAMIS;
// Taskbar badges: entry k-1 for k unread chats, k = 1..9; entry 9 is "9+"
// (ten or more).
extern const std::array<std::span<const uint8_t>, 10> ROZETLER;
// The program icon, 256 x 256: the default window icon where the system has no
// icon resource to load it from.
extern const std::span<const uint8_t> UYGULAMA_SIMGESI;

}  // namespace perlo
