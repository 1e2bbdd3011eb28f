// Pieces of the Linux backend that its parts share and that its tests reach
// directly: XDG folders, the per-user runtime folder, the desktop-entry form of
// the start-at-login registration, page addresses and the toast call.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "host/core/result.hpp"
#include "host/core/local_origin.hpp"

namespace perlo::host::gtk {

// $XDG_CONFIG_HOME, or ~/.config; $XDG_DATA_HOME, or ~/.local/share. A relative
// XDG value is ignored, as the base-directory rules say.
Result<std::string> xdg_config_home();
Result<std::string> xdg_data_home();

// The per-user runtime folder: $XDG_RUNTIME_DIR, or a private folder of this
// user under the temporary folder (created 0700; refused unless it is a real
// folder owned by this user with mode 0700).
Result<std::string> runtime_dir();

// The address under which this backend serves the built-in pages: its one
// definition, read by the page scheme's handler and, through the backend's
// local origin, by the call check.
inline constexpr const char* kPageBase = "perlo://localhost/";
const LocalOrigin& page_origin();

// Where a window's address points: an absolute address is read by the host's
// URL rule and handed over in its serialized form (one that does not parse is
// refused); a built-in page path ("index.html") is placed on the page origin.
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

// Whether a session bus is named: an address in the environment, or the bus
// socket in the runtime folder.
bool session_bus_configured();
// The session bus, kept for the life of the process; fails at once when there
// is none (the bus is never started here).
Result<GDBusConnection*> session_bus();
// Writes out what the kept session-bus connection has queued, waiting at most
// `limit`; does nothing when no connection was made.
void flush_session_bus(std::chrono::milliseconds limit);

// A silent toast over org.freedesktop.Notifications on the session bus, handed
// to a thread of its own: the caller never waits for the bus. Fails at once
// when there is no session bus, or when that thread has learnt that nobody owns
// the notification name; what happens after the hand-over is not reported.
// `app_name` is the name the desktop shows for the sender; `desktop_entry`
// names its desktop entry (the identifier), where the desktop finds its icon.
Result<void> send_toast(const std::string& app_name, const std::string& desktop_entry, const std::string& title,
                        const std::string& body);
// Starts the toasts' thread, which connects and watches the notification
// service from then on (nothing when there is no session bus).
void start_toasts();
// Waits until the toasts accepted so far were handed to the bus, at most `limit`.
void drain_toasts(std::chrono::milliseconds limit);
// A text as a toast carries it: valid UTF-8, NUL shown as U+FFFD instead of
// ending the text, and with `markup` (a service that renders markup in the
// body) "&", "<" and ">" escaped and the other C0 controls but tab, line feed
// and carriage return shown as U+FFFD.
std::string toast_text(std::string_view text, bool markup);

// What a raise of a window is carried out on behalf of, so that the window
// manager's focus-stealing prevention sees the user action behind it: the
// startup-notification id (X11) or activation token (Wayland) that a later start
// brought along, or the X server time of the user event (a tray click) that
// asked for it. Set on the main thread around the handling of that request; the
// window requests carried out meanwhile use it.
struct Activation {
    std::string startup_id;     // DESKTOP_STARTUP_ID of the later start, may end in "_TIME<t>"
    std::string wayland_token;  // XDG_ACTIVATION_TOKEN of the later start
    uint32_t time = 0;          // the user event's server time; 0 when none was given
};

// Makes `a` the activation of the requests carried out while it lives (main
// thread; the previous one comes back when it ends).
class ActivationScope {
public:
    explicit ActivationScope(Activation a);
    ~ActivationScope();
    ActivationScope(const ActivationScope&) = delete;
    ActivationScope& operator=(const ActivationScope&) = delete;

private:
    std::optional<Activation> saved_;
};

// The startup id and activation token this process was started with, taken
// from its environment before GTK consumes them (the backend does so when it
// starts): what a later start hands over to the running instance.
void remember_launch_activation();
const Activation& launch_activation();

// The activation in force, or none outside every scope.
const Activation* current_activation();

// The token to present a window with: on X11 the startup id, else the Wayland
// token; on Wayland the other way round. Empty when neither was given.
std::string activation_token(const Activation& a, bool x11);

// The time that a startup id carries after "_TIME", or 0.
uint32_t startup_id_time(const std::string& startup_id);

// Whether a token taken from another process's environment is fit to hand to
// the window system: 1 to 255 printable ASCII characters without "|".
bool usable_token(const std::string& token);

}  // namespace perlo::host::gtk
