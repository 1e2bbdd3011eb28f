// What the core keeps of each window and tray icon, and the per-window link
// through which a backend reports what happens in the window and its page.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/backend.hpp"
#include "host/core/events.hpp"
#include "host/core/page_call.hpp"
#include "host/core/window.hpp"

namespace perlo::host {

class App;

// Per-window link between the backend and the host core (listeners, page calls,
// window events). Backends call these on the main thread.
class WindowHost {
public:
    WindowHost(const std::shared_ptr<WindowRecord>& rec, std::weak_ptr<App> app);
    const std::string& label() const;
    // The start-up scripts of every page of this window, in order.
    std::vector<std::string> page_scripts() const;
    // `source` with the call key, the message size limit and the texts of the
    // refusals before reading in place of their placeholders: a backend's own
    // script that stands between the page and the channel.
    std::string with_invoke_key(std::string source) const;
    // A page message from the script interface (page_message.hpp). `committed_url`
    // is the address of the web view's committed document; nothing while the
    // document is being replaced by a load that has not committed yet.
    void page_message(const std::optional<std::string>& committed_url, std::string_view message,
                      Responder responder);
    // The refusal of a message that its first characters and its length
    // already decide, so that a backend need not copy the rest; nothing when the
    // message is to be read.
    std::optional<std::string> refuse_before_reading(std::string_view head, size_t length) const;
    // A new document was committed: the listeners of the one before are gone.
    void page_reset();
    // The page's web process ended: its listeners are gone, and until the next
    // document is committed the window has no page to take events.
    void page_gone();
    void window_event(const WindowEvent& ev);
    void destroyed();
    // An error line in the application's log, through the context's log_error.
    void log_error(std::string_view text) const;

private:
    void page_replaced(bool live);
    // Weak: the record owns the native window, which owns this host.
    std::weak_ptr<WindowRecord> rec_;
    std::string label_;
    std::weak_ptr<App> app_;
};

struct WindowRecord {
    std::string label;
    // Set and reset on the main thread only.
    std::unique_ptr<BackendWindow> native;
    std::mutex mu;  // guards listeners and handlers
    std::vector<Listener> listeners;
    std::vector<std::function<void(const WindowEvent&)>> handlers;
    std::atomic<bool> alive{true};
    std::atomic<bool> page_live{true};
    std::atomic<uint64_t> page_generation{0};
};

struct TrayRecord {
    std::string id;
    std::unique_ptr<BackendTray> native;
};

}  // namespace perlo::host
