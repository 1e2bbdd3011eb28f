// The GTK 3 + WebKitGTK backend of the host.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "host/core/app.hpp"
#include "host/core/platform.hpp"

namespace perlo::host::gtk {

class GtkBackend final : public Backend {
public:
    explicit GtkBackend(const BackendOptions& opts);
    ~GtkBackend() override;

    int run(std::function<void()> ready) override;
    void quit(int code) override;
    void post(std::function<void()> fn) override;
    void post_idle(std::function<void()> fn) override;
    bool is_main_thread() const override;
    Result<std::unique_ptr<BackendWindow>> create_window(const WindowConfig& cfg,
                                                         std::shared_ptr<WindowHost> host) override;
    Result<std::optional<Monitor>> primary_monitor() override;
    void watch_work_area(std::function<void()> changed) override;
    Result<std::unique_ptr<BackendTray>> create_tray(const TrayConfig& cfg) override;
    Result<void> notify(const std::string& title, const std::string& body) override;
    Result<void> open_url(const std::string& url) override;
    Result<std::string> config_home() override;
    Result<std::string> data_home() override;
    const LocalOrigin& local_origin() const override;
    void flush_before_exit() override;
    const std::string& display_name() const;

    // The shared web context, made on first use (main thread).
    Result<WebKitWebContext*> context();
    GdkPixbuf* default_icon() const { return default_icon_; }

    // Starts a window's first page load (main thread). The first window's load
    // starts at once; the loads of windows made while it is still loading wait
    // until it has loaded, or at most kHeldLoadLimitMs, so that their web
    // processes do not compete with the first page for the machine and for
    // this thread. A view navigated meanwhile keeps its own address.
    void start_first_load(WebKitWebView* view, const std::string& address);
    // The first page load of `view` has ended (finished or failed).
    void first_load_ended(WebKitWebView* view);
    static constexpr guint kHeldLoadLimitMs = 1000;

private:
    void end_on_logout_signals();
    static gboolean drain(gpointer self);
    static GdkFilterReturn on_root_event(GdkXEvent* xev, GdkEvent*, gpointer self);
    void work_area_moved();
    void release_held_loads();
    static void serve_local(WebKitURISchemeRequest* request, gpointer self);

    BackendOptions opts_;
    std::thread::id main_;
    bool display_ok_ = false;
    bool running_ = false;
    int exit_code_ = 0;
    std::vector<guint> signal_sources_;
    std::mutex queue_mu_;
    std::deque<std::function<void()>> queue_;
    bool drain_scheduled_ = false;
    WebKitWebContext* context_ = nullptr;
    GdkPixbuf* default_icon_ = nullptr;
    struct HeldLoad {
        GWeakRef view;
        std::string address;
    };
    WebKitWebView* lead_view_ = nullptr;  // compared only, never dereferenced
    bool lead_loading_ = false;
    std::deque<std::unique_ptr<HeldLoad>> held_loads_;
    guint held_timer_ = 0;
    std::function<void()> work_area_changed_;
    bool work_area_watched_ = false;
    guint work_area_idle_ = 0;
};

// A new pixbuf holding a copy of the image; null for an empty or short image.
GdkPixbuf* pixbuf_of(const Image& im);

// The tray icon (tray.cpp): a StatusNotifierItem named by `app_id` where a
// watcher is on the session bus, otherwise GTK's status icon. `title` is the
// item's human-readable name (its Title).
Result<std::unique_ptr<BackendTray>> make_tray(const TrayConfig& cfg, const std::string& app_id,
                                               const std::string& title);

}  // namespace perlo::host::gtk
