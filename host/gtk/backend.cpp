// The Linux backend: the GTK main loop, posting to it, the shared web context
// with the built-in page scheme, toasts, addresses and folders.
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>

#include <cstdlib>
#include <deque>
#include <mutex>
#include <sstream>
#include <thread>

#include "host/core/local_pages.hpp"
#include "host/core/platform.hpp"
#include "host/gtk/gtk_backend.hpp"
#include "host/gtk/gtk_internal.hpp"
#include "host/gtk/shape.hpp"

namespace perlo::host::gtk {

namespace {

Result<std::string> xdg_home(const char* var, const char* fallback) {
    const char* v = std::getenv(var);
    if (v && v[0] == '/') return std::string(v);
    const char* home = std::getenv("HOME");
    if (!home || !home[0]) return err(std::string("neither ") + var + " nor HOME is set");
    return std::string(home) + fallback;
}

// Connects to the session bus on GDBus's own thread, where there is one, so
// that the tray (made in the setup hook) finds the connection made instead of
// making it on the main thread. The connection is kept for the process, as
// the tray and the toasts keep it.
void connect_session_bus_early() {
    const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!addr || !addr[0]) {
        const char* rt = std::getenv("XDG_RUNTIME_DIR");
        if (!rt || !rt[0] || !g_file_test((std::string(rt) + "/bus").c_str(), G_FILE_TEST_EXISTS)) return;
    }
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr,
        [](GObject*, GAsyncResult* r, gpointer) {
            GDBusConnection* kept = g_bus_get_finish(r, nullptr);
            (void)kept;  // one reference for the life of the process
        },
        nullptr);
}

}  // namespace

Result<std::string> xdg_config_home() { return xdg_home("XDG_CONFIG_HOME", "/.config"); }
Result<std::string> xdg_data_home() { return xdg_home("XDG_DATA_HOME", "/.local/share"); }

const LocalOrigin& page_origin() {
    static const LocalOrigin origin{kPageBase};
    return origin;
}

Result<std::string> page_address(const std::string& url) {
    if (g_uri_peek_scheme(url.c_str()) != nullptr) {
        // The host's one URL rule decides; the engine is handed its result.
        auto parsed = parse_url(url);
        if (!parsed) return err(parsed.error());
        return serialize_url(parsed.value());
    }
    return page_origin().address_of(url);
}

GdkPixbuf* pixbuf_of(const Image& im) {
    if (im.width == 0 || im.height == 0 || im.rgba.size() < size_t{im.width} * im.height * 4) return nullptr;
    GBytes* bytes = g_bytes_new(im.rgba.data(), size_t{im.width} * im.height * 4);
    GdkPixbuf* p = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(im.width),
                                             static_cast<int>(im.height), static_cast<int>(im.width) * 4);
    g_bytes_unref(bytes);
    return p;
}

bool autoplay_without_gesture(const std::optional<std::string>& browser_args) {
    if (!browser_args) return true;  // the host's default switches include it
    std::istringstream in(*browser_args);
    std::string word;
    while (in >> word)
        if (word == "--autoplay-policy=no-user-gesture-required") return true;
    return false;
}

// ---------------------------------------------------------------------------

GtkBackend::GtkBackend(const BackendOptions& opts) : opts_(opts), main_(std::this_thread::get_id()) {
    end_on_logout_signals();
    // Windows are known by the identifier (the X11 class's instance name and the
    // Wayland application id, the desktop entry's name) and by the product name
    // (the class name, the entry's StartupWMClass), whatever the executable is called.
    // GTK derives the class name from the program name when it starts, so the
    // class is set afterwards, before any window exists.
    if (!opts_.identifier.empty()) g_set_prgname(opts_.identifier.c_str());
    // Where an X display is reachable (an X11 session, or XWayland in a Wayland
    // session) the windows go through it: there the notification window keeps
    // the position it is given, stays above the others and off the taskbar, and
    // a raise carries a time or startup id the window manager can judge. Only a
    // session without any X display runs natively on Wayland.
    remember_launch_activation();
    const char* x_display = std::getenv("DISPLAY");
    if (x_display && x_display[0]) gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) return;
    if (!opts_.product_name.empty()) gdk_set_program_class(opts_.product_name.c_str());
    display_ok_ = true;
    if (opts_.default_icon) {
        default_icon_ = pixbuf_of(*opts_.default_icon);
        opts_.default_icon.reset();  // the pixbuf holds the pixels it needs
    }
    if (default_icon_) gtk_window_set_default_icon(default_icon_);
    start_toasts();
}

// What a desktop session sends at logout (SIGTERM), a closed terminal
// (SIGHUP) and Ctrl+C (SIGINT) end the event loop like the tray's exit does,
// so the program ends through the one exit clean-up with exit code 0 instead
// of being cut off wherever it stands. The handlers are in place from the
// start, before the single-instance socket exists; a signal that comes before
// the loop runs is taken up once it does. A hang-up or interrupt that the
// program was started with ignored (nohup, a background job) stays ignored.
void GtkBackend::end_on_logout_signals() {
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        struct sigaction now {};
        if (sig != SIGTERM && sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
        signal_sources_.push_back(g_unix_signal_add(
            sig,
            [](gpointer self) -> gboolean {
                static_cast<GtkBackend*>(self)->quit(0);
                return G_SOURCE_CONTINUE;
            },
            this));
    }
}

GtkBackend::~GtkBackend() {
    for (guint id : signal_sources_) g_source_remove(id);
    if (held_timer_) g_source_remove(held_timer_);
    if (work_area_idle_) g_source_remove(work_area_idle_);
    if (GdkDisplay* d = work_area_watched_ ? gdk_display_get_default() : nullptr) {
        g_signal_handlers_disconnect_by_data(d, this);
        GdkScreen* screen = gdk_display_get_default_screen(d);
        g_signal_handlers_disconnect_by_data(screen, this);
        if (GDK_IS_X11_DISPLAY(d)) gdk_window_remove_filter(gdk_screen_get_root_window(screen), &GtkBackend::on_root_event, this);
    }
    for (auto& held : held_loads_) g_weak_ref_clear(&held->view);
    if (context_) g_object_unref(context_);
    if (default_icon_) g_object_unref(default_icon_);
}

int GtkBackend::run(std::function<void()> ready) {
    main_ = std::this_thread::get_id();
    if (!display_ok_) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    connect_session_bus_early();
    auto* boxed = new std::function<void()>(std::move(ready));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    running_ = true;
    gtk_main();
    running_ = false;
    return exit_code_;
}

void GtkBackend::quit(int code) {
    exit_code_ = code;
    if (gtk_main_level() > 0) gtk_main_quit();
}

void GtkBackend::post(std::function<void()> fn) {
    bool schedule = false;
    {
        std::lock_guard<std::mutex> g(queue_mu_);
        queue_.push_back(std::move(fn));
        if (!drain_scheduled_) drain_scheduled_ = schedule = true;
    }
    if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, &GtkBackend::drain, this, nullptr);
}

void GtkBackend::post_idle(std::function<void()> fn) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Runs what was queued when the source fired, in order; anything posted
// meanwhile runs on the next turn, so other sources are not starved.
gboolean GtkBackend::drain(gpointer self_p) {
    auto* self = static_cast<GtkBackend*>(self_p);
    size_t n;
    {
        std::lock_guard<std::mutex> g(self->queue_mu_);
        n = self->queue_.size();
    }
    for (size_t i = 0; i < n; ++i) {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> g(self->queue_mu_);
            fn = std::move(self->queue_.front());
            self->queue_.pop_front();
        }
        fn();
    }
    std::lock_guard<std::mutex> g(self->queue_mu_);
    if (self->queue_.empty()) {
        self->drain_scheduled_ = false;
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

bool GtkBackend::is_main_thread() const { return std::this_thread::get_id() == main_; }

Result<std::optional<Monitor>> GtkBackend::primary_monitor() {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return err("no display");
    // The monitor the desktop calls primary, which need not be the one at the
    // desktop's origin.
    GdkMonitor* m = placement_monitor(d);
    if (!m) return std::optional<Monitor>();
    GdkRectangle wa{};
    gdk_monitor_get_workarea(m, &wa);
    int s = gdk_monitor_get_scale_factor(m);
    if (s < 1) s = 1;
    // GDK gives application pixels; the work area is reported in physical ones.
    Monitor mon;
    mon.left = wa.x * s;
    mon.top = wa.y * s;
    mon.width = static_cast<uint32_t>(wa.width * s);
    mon.height = static_cast<uint32_t>(wa.height * s);
    mon.scale = s;
    return std::optional<Monitor>(mon);
}

// The work area changes with the root window's _NET_WORKAREA (and mutter's
// per-monitor _GTK_WORKAREAS_D<n>), the monitors with RandR, which GDK reports.
void GtkBackend::watch_work_area(std::function<void()> changed) {
    work_area_changed_ = std::move(changed);
    if (work_area_watched_) return;
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return;
    work_area_watched_ = true;
    auto on_monitors = +[](gpointer self) { static_cast<GtkBackend*>(self)->work_area_moved(); };
    g_signal_connect_swapped(d, "monitor-added", G_CALLBACK(on_monitors), this);
    g_signal_connect_swapped(d, "monitor-removed", G_CALLBACK(on_monitors), this);
    GdkScreen* screen = gdk_display_get_default_screen(d);
    g_signal_connect_swapped(screen, "monitors-changed", G_CALLBACK(on_monitors), this);
    g_signal_connect_swapped(screen, "size-changed", G_CALLBACK(on_monitors), this);
    if (GDK_IS_X11_DISPLAY(d)) {
        GdkWindow* root = gdk_screen_get_root_window(screen);
        gdk_window_set_events(root, GdkEventMask(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
        gdk_window_add_filter(root, &GtkBackend::on_root_event, this);
    }
}

GdkFilterReturn GtkBackend::on_root_event(GdkXEvent* xev, GdkEvent*, gpointer self_p) {
    auto* e = static_cast<XEvent*>(xev);
    if (e->type != PropertyNotify) return GDK_FILTER_CONTINUE;
    auto* self = static_cast<GtkBackend*>(self_p);
    GdkDisplay* d = gdk_display_get_default();
    const char* name = d ? gdk_x11_get_xatom_name_for_display(d, e->xproperty.atom) : nullptr;
    if (name && (g_str_equal(name, "_NET_WORKAREA") || g_str_has_prefix(name, "_GTK_WORKAREAS_D")))
        self->work_area_moved();
    return GDK_FILTER_CONTINUE;
}

// Several changes of one desktop change (a panel's struts, then the work area
// of each desktop) come as one call, once the loop has handled them all.
void GtkBackend::work_area_moved() {
    if (work_area_idle_) return;
    work_area_idle_ = g_idle_add(
        [](gpointer self_p) -> gboolean {
            auto* self = static_cast<GtkBackend*>(self_p);
            self->work_area_idle_ = 0;
            if (self->work_area_changed_) self->work_area_changed_();
            return G_SOURCE_REMOVE;
        },
        this);
}

Result<void> GtkBackend::notify(const std::string& title, const std::string& body) {
    return send_toast(display_name(), opts_.identifier, title, body);
}

Result<void> GtkBackend::open_url(const std::string& url) {
    GError* e = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &e)) {
        std::string text = e ? e->message : "cannot open " + url;
        g_clear_error(&e);
        return err(text);
    }
    return {};
}

Result<std::string> GtkBackend::config_home() { return xdg_config_home(); }
const LocalOrigin& GtkBackend::local_origin() const { return page_origin(); }
Result<std::string> GtkBackend::data_home() { return xdg_data_home(); }
void GtkBackend::flush_before_exit() { flush_session_bus(std::chrono::seconds(2)); }

// The one web context of all windows: its data folder is the local data
// folder, its cookies persist there, and it serves the built-in pages.
//
// Each web view has a web process of its own. The notification window's view
// could share the main window's process (a related view), but the main window
// goes on from its built-in page to the remote console: without process swaps
// on cross-site navigation the console would then run in the process of the
// notification page, and with them the engine keeps a spare process ready
// after the first swap, which costs more memory than the sharing saves once
// the console is loaded.
Result<WebKitWebContext*> GtkBackend::context() {
    if (context_) return context_;
    auto home = xdg_data_home();
    if (!home) return err(home.error());
    std::string dir = home.value() + "/" + opts_.identifier;
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0)
        return err("cannot create " + dir + ": " + g_strerror(errno));
    WebKitWebsiteDataManager* dm = webkit_website_data_manager_new("base-data-directory", dir.c_str(),
                                                                   "base-cache-directory", dir.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(dm);
    g_object_unref(dm);
    WebKitCookieManager* cookies = webkit_web_context_get_cookie_manager(context_);
    webkit_cookie_manager_set_persistent_storage(cookies, (dir + "/cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    const std::string& scheme = page_origin().scheme();
    webkit_web_context_register_uri_scheme(context_, scheme.c_str(), &GtkBackend::serve_local, this, nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(sec, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme.c_str());
    return context_;
}

void GtkBackend::start_first_load(WebKitWebView* view, const std::string& address) {
    if (!lead_view_) {
        lead_view_ = view;
        lead_loading_ = true;
    } else if (lead_loading_) {
        auto held = std::make_unique<HeldLoad>();
        g_weak_ref_init(&held->view, view);
        held->address = address;
        held_loads_.push_back(std::move(held));
        if (!held_timer_)
            held_timer_ = g_timeout_add(
                kHeldLoadLimitMs,
                [](gpointer self) -> gboolean {
                    auto* b = static_cast<GtkBackend*>(self);
                    b->held_timer_ = 0;
                    b->lead_loading_ = false;
                    b->release_held_loads();
                    return G_SOURCE_REMOVE;
                },
                this);
        return;
    }
    webkit_web_view_load_uri(view, address.c_str());
}

void GtkBackend::first_load_ended(WebKitWebView* view) {
    if (view != lead_view_ || !lead_loading_) return;
    lead_loading_ = false;
    if (held_timer_) g_source_remove(held_timer_);
    held_timer_ = 0;
    // Started from the loop, not from inside the first view's signal.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer self) -> gboolean {
            static_cast<GtkBackend*>(self)->release_held_loads();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void GtkBackend::release_held_loads() {
    while (!held_loads_.empty()) {
        std::unique_ptr<HeldLoad> held = std::move(held_loads_.front());
        held_loads_.pop_front();
        auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&held->view));
        g_weak_ref_clear(&held->view);
        if (!view) continue;  // its window is gone
        if (!webkit_web_view_get_uri(view)) webkit_web_view_load_uri(view, held->address.c_str());
        g_object_unref(view);
    }
}

void GtkBackend::serve_local(WebKitURISchemeRequest* request, gpointer self_p) {
    auto* self = static_cast<GtkBackend*>(self_p);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // Served exactly where the call check counts pages as local. The path is
    // handed over as the request carries it, still percent-encoded: the page
    // lookup decodes it once.
    auto parsed = parse_url(uri ? uri : "");
    std::optional<LocalPage> page;
    if (parsed && page_origin().holds(parsed.value()) && self->opts_.assets)
        page = resolve_local_page(parsed.value().path, self->opts_.assets);
    if (!page) {
        GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri);
        webkit_uri_scheme_request_finish_error(request, e);
        g_error_free(e);
        return;
    }
    std::string type(local_page_media_type(page->key));
    if (type.rfind("text/", 0) == 0) type += "; charset=utf-8";
    auto* bytes_vec = new std::vector<uint8_t>(std::move(page->bytes));
    GBytes* bytes = g_bytes_new_with_free_func(bytes_vec->data(), bytes_vec->size(),
                                               [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); }, bytes_vec);
    gsize size = g_bytes_get_size(bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(resp, 200, "OK");
    webkit_uri_scheme_response_set_content_type(resp, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(resp, headers);
    webkit_uri_scheme_request_finish_with_response(request, resp);
    g_object_unref(resp);
    g_object_unref(stream);
}

Result<std::unique_ptr<BackendTray>> GtkBackend::create_tray(const TrayConfig& cfg) {
    return make_tray(cfg, opts_.identifier, display_name());
}

// The product name, where the desktop shows the program by name; the
// identifier where there is none.
const std::string& GtkBackend::display_name() const {
    return opts_.product_name.empty() ? opts_.identifier : opts_.product_name;
}

}  // namespace perlo::host::gtk

namespace perlo::host {

std::unique_ptr<Backend> make_backend(const BackendOptions& opts) { return std::make_unique<gtk::GtkBackend>(opts); }

}  // namespace perlo::host
