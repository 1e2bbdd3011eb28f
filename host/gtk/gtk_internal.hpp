// Pieces of the Linux backend that its parts share and that its tests reach
// directly: XDG folders, the per-user runtime folder, the desktop-entry form of
// the start-at-login registration, page addresses and the toast call.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "host/core/result.hpp"

namespace perlo::host::gtk {

// $XDG_CONFIG_HOME, or ~/.config; $XDG_DATA_HOME, or ~/.local/share. A relative
// XDG value is ignored, as the base-directory rules say.
Result<std::string> xdg_config_home();
Result<std::string> xdg_data_home();

// The per-user runtime folder: $XDG_RUNTIME_DIR, or a private folder of this
// user under the temporary folder (created 0700; refused unless it is a real
// folder owned by this user with mode 0700).
Result<std::string> runtime_dir();

// Where a window's address points: an absolute address is kept (after a
// syntax check), a built-in page path ("index.html") is placed on the local
// origin perlo://localhost/.
Result<std::string> page_address(const std::string& url);

// Whether a window's web view may play media without a user gesture: the
// WebKit form of the browser switch "--autoplay-policy=no-user-gesture-required".
// A window without browser arguments of its own gets the host's default
// switches, which include it.
bool autoplay_without_gesture(const std::optional<std::string>& browser_args);

// How long a peer of the hand-over socket may take to send its hand-over, in
// milliseconds: 5000 (handover_deadline.cpp, an object file of its own that the
// end-to-end build of the program replaces with a shorter one).
extern const unsigned handover_peer_deadline_ms;

// One argument of a desktop entry's Exec line, quoted when it has to be.
std::string exec_argument(const std::string& arg, bool always_quote);
// The text of the autostart entry.
std::string autostart_entry_text(const std::string& app_name, const std::string& exe,
                                 const std::vector<std::string>& launch_args);
// The autostart entry's file for `app_name` below the configuration home.
Result<std::string> autostart_entry_path(const std::string& app_name);
// Whether the entry at `path` switches the program on at login: the file exists,
// is readable and is not marked hidden or disabled. An unreadable folder fails.
Result<bool> autostart_entry_enabled(const std::string& path);

// The session bus, kept for the life of the process; fails at once when there
// is none (the bus is never started here).
Result<GDBusConnection*> session_bus();
// Writes out what the kept session-bus connection has queued, waiting at most
// `limit`; does nothing when no connection was made.
void flush_session_bus(std::chrono::milliseconds limit);

// A silent toast over org.freedesktop.Notifications on the session bus. Fails at
// once when there is no session bus or nobody owns the notification name; the
// Notify call itself is sent without waiting for its answer.
Result<void> send_toast(const std::string& app_name, const std::string& title, const std::string& body);

}  // namespace perlo::host::gtk
