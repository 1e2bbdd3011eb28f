// A GTK window holding one WebKit web view: window attributes, window events,
// the page scripts and the page-call channel.
#include <X11/Xatom.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "host/core/geometry.hpp"
#include "host/core/page_care.hpp"
#include "host/core/page_message.hpp"
#include "host/gtk/gtk_backend.hpp"
#include "host/gtk/gtk_internal.hpp"
#include "host/gtk/shape.hpp"
#include "host/scripts/scripts.hpp"

namespace perlo::host::gtk {

namespace {

const char* const kChannel = "perlo";
// The script world of the channel and its own script: page scripts and frames
// run in the page's world and reach the interface there, never the channel.
const char* const kChannelWorld = "perlo-kanal";
const char* const kGone = "the web view is gone";

int to_px(double v) { return static_cast<int>(std::lround(v)); }

// The first characters of a page's message (as UTF-8) and its length in
// UTF-16 code units, read in the engine's own context without copying the
// message out of it.
struct MessageHead {
    std::string text;
    size_t length = 0;
};

// The small function that reads a message's head, made once per engine context.
class HeadReader {
public:
    ~HeadReader() { clear(); }
    std::optional<MessageHead> read(JSCValue* value) {
        JSCContext* ctx = jsc_value_get_context(value);
        if (ctx != ctx_) {
            clear();
            ctx_ = JSC_CONTEXT(g_object_ref(ctx));
            fn_ = jsc_context_evaluate(ctx, "(function (s, n) { return [s.length, s.substring(0, n)]; })", -1);
        }
        if (!fn_ || !jsc_value_is_function(fn_)) return std::nullopt;
        JSCValue* out = jsc_value_function_call(fn_, JSC_TYPE_VALUE, value, G_TYPE_INT,
                                                static_cast<int>(kInvokeKeyLength), G_TYPE_NONE);
        std::optional<MessageHead> head;
        if (out && jsc_value_is_array(out)) {
            JSCValue* length = jsc_value_object_get_property_at_index(out, 0);
            JSCValue* start = jsc_value_object_get_property_at_index(out, 1);
            if (jsc_value_is_number(length) && jsc_value_is_string(start)) {
                char* t = jsc_value_to_string(start);
                head = MessageHead{t ? t : "", static_cast<size_t>(jsc_value_to_double(length))};
                g_free(t);
            }
            g_object_unref(length);
            g_object_unref(start);
        }
        if (out) g_object_unref(out);
        return head;
    }

private:
    void clear() {
        if (fn_) g_object_unref(fn_);
        if (ctx_) g_object_unref(ctx_);
        fn_ = nullptr;
        ctx_ = nullptr;
    }
    JSCContext* ctx_ = nullptr;
    JSCValue* fn_ = nullptr;
};

// Holds the engine's reply object of one page call until it is answered; the
// last reference is always dropped on the main thread.
struct PendingReply {
    GtkBackend* backend;
    WebKitScriptMessageReply* reply;
    JSCContext* js;
    ~PendingReply() {
        WebKitScriptMessageReply* r = reply;
        JSCContext* c = js;
        auto drop = [r, c] {
            webkit_script_message_reply_unref(r);
            g_object_unref(c);
        };
        if (backend->is_main_thread())
            drop();
        else
            backend->post(drop);
    }
};

class GtkWindowImpl final : public BackendWindow {
public:
    GtkWindowImpl(GtkBackend& backend, const WindowConfig& cfg, std::shared_ptr<WindowHost> host)
        : backend_(backend), cfg_(cfg), host_(std::move(host)) {}

    ~GtkWindowImpl() override {
        stop_page_care();
        if (view_) {
            WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view_);
            if (ucm) g_signal_handlers_disconnect_by_data(ucm, this);
            g_signal_handlers_disconnect_by_data(view_, this);
        }
        if (window_) {
            g_signal_handlers_disconnect_by_data(window_, this);
            if (!destroyed_) gtk_widget_destroy(window_);
        }
        if (screen_) g_signal_handlers_disconnect_by_data(screen_, this);
        if (shape_) cairo_region_destroy(shape_);
    }

    Result<void> build(WebKitWebContext* context);

    void show() override {
        if (!window_) return;
        // A window that comes out of hiding for a raise carries the raise's
        // startup id and time into its mapping, which the window manager judges.
        if (!gtk_widget_get_visible(window_) && cfg_.focus && cfg_.focusable && current_activation())
            (void)apply_activation();
        if (!cfg_.focus && cfg_.focusable && !gtk_widget_get_mapped(window_)) {
            // Window managers that ignore the zero user time still leave a
            // window alone that does not accept the focus while it is mapped;
            // it accepts it again right after, so a click may focus it.
            gtk_window_set_accept_focus(GTK_WINDOW(window_), FALSE);
            if (!map_handler_) map_handler_ = g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);
        }
        gtk_widget_show(window_);
        if (cfg_.focus && cfg_.focusable) present();
    }
    void hide() override {
        if (window_) gtk_widget_hide(window_);
    }
    void unminimize() override {
        // Only a minimised window is restored: on a window that is not, GDK's
        // restore maps and raises it once more, a restack the window manager
        // answers with focus changes of its own in the middle of a raise.
        if (!window_ || !minimized()) return;
        // The window manager restores the window in its own time; until then
        // the window still reads minimised, and a focus request that follows
        // this one counts it as restored.
        restoring_ = true;
        gtk_window_deiconify(GTK_WINDOW(window_));
    }
    void set_focus() override {
        if (!window_ || !gtk_widget_get_visible(window_) || (minimized() && !restoring_) ||
            gtk_window_is_active(GTK_WINDOW(window_)))
            return;
        present();
    }
    void close() override {
        if (window_) gtk_window_close(GTK_WINDOW(window_));
    }
    Result<bool> is_visible() override {
        if (!window_) return err(kGone);
        return static_cast<bool>(gtk_widget_get_visible(window_));
    }
    Result<bool> is_focused() override {
        if (!window_) return err(kGone);
        return static_cast<bool>(gtk_window_is_active(GTK_WINDOW(window_)));
    }
    void request_attention_critical() override {
        if (!window_) return;
        if (gtk_window_is_active(GTK_WINDOW(window_)) && !minimized()) return;
        gtk_window_set_urgency_hint(GTK_WINDOW(window_), TRUE);
    }
    void set_overlay(const std::optional<Image>& badge) override;
    Result<void> navigate(const std::string& url) override {
        if (!view_) return err(kGone);
        auto address = page_address(url);
        if (!address) return err(address.error());
        // A new address asked for: a failure of the one before is no longer tried again.
        intended_ = address.value();
        end_failure_run();
        webkit_web_view_load_uri(view_, address.value().c_str());
        return {};
    }
    void eval(const std::string& script, PageDone done) override {
        if (!view_) return done(err(kGone));
        webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, &GtkWindowImpl::on_evaluated, new PageDone(std::move(done)));
    }
    void end_page() override {
        if (view_) webkit_web_view_terminate_web_process(view_);
    }
    void set_position(double x, double y) override {
        if (window_) gtk_window_move(GTK_WINDOW(window_), to_px(x), to_px(y));
    }
    std::string url() override {
        if (!view_) return {};
        const char* u = webkit_web_view_get_uri(view_);
        return u ? u : "";
    }
    Result<json> query(std::string_view what) override;

private:
    bool minimized() const {
        GdkWindow* g = window_ ? gtk_widget_get_window(window_) : nullptr;
        return g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_ICONIFIED);
    }
    GdkWindowState state() const {
        GdkWindow* g = window_ ? gtk_widget_get_window(window_) : nullptr;
        return g ? gdk_window_get_state(g) : GdkWindowState(0);
    }
    // Brings the window to the front with the user action behind the request,
    // the part window managers judge a raise by (focus-stealing prevention).
    void present() { gtk_window_present_with_time(GTK_WINDOW(window_), apply_activation()); }
    guint32 apply_activation();

    void apply_functions();
    void place_centred(int frame_width, int frame_height);
    void apply_shape();
    static gboolean on_first_map(GtkWidget*, GdkEvent*, gpointer self);
    static void on_shape(WebKitUserContentManager*, WebKitJavascriptResult* report, gpointer self);
    static void on_composited(GdkScreen*, gpointer self) { static_cast<GtkWindowImpl*>(self)->apply_shape(); }

    static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self_p) {
        auto* self = static_cast<GtkWindowImpl*>(self_p);
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer w) -> gboolean {
                gtk_window_set_accept_focus(GTK_WINDOW(w), TRUE);
                return G_SOURCE_REMOVE;
            },
            g_object_ref(self->window_), g_object_unref);
        return FALSE;
    }
    static void on_realize(GtkWidget*, gpointer self_p) {
        auto* self = static_cast<GtkWindowImpl*>(self_p);
        self->apply_functions();
        self->apply_shape();
    }
    // A transparent window paints its own background: each redrawn area is
    // cleared to transparent first, or what the page removed (a closed card)
    // could stay on screen under a compositor.
    static gboolean on_draw_clear(GtkWidget*, cairo_t* cr, gpointer) {
        cairo_save(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        return FALSE;
    }
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_state(GtkWidget*, GdkEventWindowState* e, gpointer self);
    static void on_active(GObject*, GParamSpec*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static void on_scale(GObject*, GParamSpec*, gpointer self);
    static void on_load(WebKitWebView* view, WebKitLoadEvent ev, gpointer self);
    static void on_crash(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
    static void on_responsive(GObject*, GParamSpec*, gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* e, gpointer self);
    static gboolean on_tls_failed(WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags, gpointer self);
    static void on_network(GNetworkMonitor*, gboolean available, gpointer self);
    static gboolean on_reload_key(GtkWidget*, GdkEventKey* ev, gpointer self);

    // Keeping the page (page_care.hpp).
    using Step = void (GtkWindowImpl::*)();
    void start_timer(guint& id, Millis after, Step step);
    static void stop_timer(guint& id);
    void stop_page_care();
    void load_intended();
    void crash_run_settled();
    void unresponsive_for_long();
    void watch_responsiveness();
    void try_failed_again();
    void end_failure_run();
    bool is_failure_page(std::string_view uri) const;
    void reload_now();
    static void on_evaluated(GObject* view, GAsyncResult* result, gpointer done);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    static gboolean on_key(GtkWidget*, GdkEventKey* ev, gpointer self);
    static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* req, gpointer) {
        webkit_permission_request_deny(req);
        return TRUE;
    }

    GtkBackend& backend_;
    WindowConfig cfg_;
    std::shared_ptr<WindowHost> host_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool destroyed_ = false;
    bool restoring_ = false;  // a restore was asked for and the window still reads minimised
    gulong map_handler_ = 0;
    // The address of the document the web view has committed: a call is
    // checked as its page only when it comes from that document's origin.
    std::string committed_;
    HeadReader head_reader_;
    // The address the window is meant to show: the one asked for, then each
    // committed document's (the error page's excepted), so that a page whose
    // web process ended is loaded again also when nothing had been committed.
    std::string intended_;
    // The web process has not finished its first load: it is never ended then.
    bool first_load_ = true;
    guint unresponsive_timer_ = 0;
    gint64 unresponsive_since_ = 0;
    CrashRun crash_run_{page_timings};
    guint reload_timer_ = 0;
    guint settle_timer_ = 0;
    // A failed load of a remote address shows the error page and is tried
    // again: the address (empty while no failure is pending) and the waits.
    std::string failed_;
    RetrySchedule retry_{page_timings};
    guint retry_timer_ = 0;
    bool retrying_ = false;
    bool tls_failed_ = false;
    gulong network_handler_ = 0;
    // A transparent window's drawn area as its page last reported it (null
    // before the first report: nothing drawn), and the screen whose
    // compositing decides whether the window's output follows it.
    cairo_region_t* shape_ = nullptr;
    GdkScreen* screen_ = nullptr;
    gulong first_map_handler_ = 0;
    int last_x_ = INT32_MIN, last_y_ = INT32_MIN, last_w_ = -1, last_h_ = -1;
};

Result<void> GtkWindowImpl::build(WebKitWebContext* context) {
    auto address = page_address(cfg_.url.empty() ? "index.html" : cfg_.url);
    if (!address) return err(address.error());
    intended_ = address.value();

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    for (const std::string& src : host_->page_scripts()) {
        WebKitUserScript* s = webkit_user_script_new(src.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(ucm, s);
        webkit_user_script_unref(s);
    }
    for (const std::string& src : perlo_channel_scripts()) {
        std::string keyed = host_->with_invoke_key(src);
        WebKitUserScript* s = webkit_user_script_new_for_world(keyed.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                               kChannelWorld, nullptr, nullptr);
        webkit_user_content_manager_add_script(ucm, s);
        webkit_user_script_unref(s);
    }
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kChannel, kChannelWorld);
    g_signal_connect(ucm, "script-message-with-reply-received::perlo", G_CALLBACK(on_message), this);
    if (cfg_.transparent) {
        // The drawn area is reported from a script world of the host's own,
        // which the page cannot reach.
        WebKitUserScript* s = webkit_user_script_new_for_world(shape_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, kShapeWorld,
                                                               nullptr, nullptr);
        webkit_user_content_manager_add_script(ucm, s);
        webkit_user_script_unref(s);
        g_signal_connect(ucm, (std::string("script-message-received::") + kShapeMessage).c_str(),
                         G_CALLBACK(on_shape), this);
        webkit_user_content_manager_register_script_message_handler_in_world(ucm, kShapeMessage, kShapeWorld);
    }

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, !cfg_.javascript_disabled);
    if (cfg_.user_agent) webkit_settings_set_user_agent(settings, cfg_.user_agent->c_str());
    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies(
        "autoplay", autoplay_without_gesture(cfg_.additional_browser_args) ? WEBKIT_AUTOPLAY_ALLOW : WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND,
        nullptr);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                         "settings", settings, "website-policies", policies, "is-ephemeral",
                                         cfg_.incognito ? TRUE : FALSE, nullptr));
    g_object_unref(ucm);
    g_object_unref(settings);
    g_object_unref(policies);
    if (cfg_.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);
    }
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_crash), this);
    g_signal_connect(view_, "notify::is-web-process-responsive", G_CALLBACK(on_responsive), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(on_tls_failed), this);
    network_handler_ = g_signal_connect(g_network_monitor_get_default(), "network-changed", G_CALLBACK(on_network), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission), this);
    if (cfg_.zoom_hotkeys_enabled) g_signal_connect(view_, "key-press-event", G_CALLBACK(on_key), this);

    // The load first, before the window around the view is made: it starts
    // the page's web process, which then starts up while this thread makes
    // the window.
    backend_.start_first_load(view_, address.value());

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(window_);
    gtk_window_set_title(w, cfg_.title.c_str());
    gtk_window_set_default_size(w, std::max(1, to_px(cfg_.width)), std::max(1, to_px(cfg_.height)));
    GdkGeometry geo{};
    int hints = 0;
    if (cfg_.min_width || cfg_.min_height) {
        geo.min_width = cfg_.min_width ? to_px(*cfg_.min_width) : 0;
        geo.min_height = cfg_.min_height ? to_px(*cfg_.min_height) : 0;
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (cfg_.max_width || cfg_.max_height) {
        geo.max_width = cfg_.max_width ? to_px(*cfg_.max_width) : G_MAXSHORT;
        geo.max_height = cfg_.max_height ? to_px(*cfg_.max_height) : G_MAXSHORT;
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints) gtk_window_set_geometry_hints(w, nullptr, &geo, GdkWindowHints(hints));
    gtk_window_set_resizable(w, cfg_.resizable);
    gtk_window_set_decorated(w, cfg_.decorations);
    gtk_window_set_deletable(w, cfg_.closable);
    gtk_window_set_keep_above(w, cfg_.always_on_top);
    gtk_window_set_keep_below(w, cfg_.always_on_bottom && !cfg_.always_on_top);
    gtk_window_set_skip_taskbar_hint(w, cfg_.skip_taskbar);
    gtk_window_set_skip_pager_hint(w, cfg_.skip_taskbar);
    gtk_window_set_accept_focus(w, cfg_.focusable);
    // A window created unfocused does not take the focus when it is mapped.
    gtk_window_set_focus_on_map(w, cfg_.focus && cfg_.focusable);
    if (cfg_.visible_on_all_workspaces) gtk_window_stick(w);
    if (cfg_.x && cfg_.y)
        gtk_window_move(w, to_px(*cfg_.x), to_px(*cfg_.y));
    else if (cfg_.center) {
        place_centred(0, 0);
        // The frame the window manager puts around the window is known once
        // it is mapped: the frame too must fit into the work area.
        if (cfg_.decorations)
            first_map_handler_ = g_signal_connect(window_, "map-event", G_CALLBACK(on_first_map), this);
    }
    if (cfg_.maximized) gtk_window_maximize(w);
    if (cfg_.fullscreen) gtk_window_fullscreen(w);
    if (cfg_.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(window_);
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, rgba);
        gtk_widget_set_app_paintable(window_, TRUE);
        g_signal_connect(window_, "draw", G_CALLBACK(on_draw_clear), this);
        screen_ = screen;
        g_signal_connect(screen_, "composited-changed", G_CALLBACK(on_composited), this);
        apply_shape();
    }

    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));

    g_signal_connect(window_, "realize", G_CALLBACK(on_realize), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(on_active), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale), this);
    // F5 and Ctrl+R load the page again in the windows a user works in, as in
    // any browser window (the frameless notification window keeps its cards).
    if (cfg_.decorations) g_signal_connect(window_, "key-press-event", G_CALLBACK(on_reload_key), this);
    gtk_widget_realize(window_);
    if (cfg_.visible) show();
    return {};
}

// A centred window starts at its size, limited to its monitor's work area
// (with the frame, when it is known) but not below its minimum size, in the
// middle of that work area.
void GtkWindowImpl::place_centred(int frame_width, int frame_height) {
    GdkMonitor* m = placement_monitor(gtk_widget_get_display(window_));
    if (!m) {
        gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
        return;
    }
    GdkRectangle wa{};
    gdk_monitor_get_workarea(m, &wa);
    Area a = centred_in(Area{double(wa.x), double(wa.y), double(wa.width), double(wa.height)}, cfg_.width,
                        cfg_.height, cfg_.min_width.value_or(1), cfg_.min_height.value_or(1), frame_width,
                        frame_height);
    gtk_window_resize(GTK_WINDOW(window_), std::max(1, to_px(a.width)), std::max(1, to_px(a.height)));
    gtk_window_move(GTK_WINDOW(window_), to_px(a.x), to_px(a.y));
}

gboolean GtkWindowImpl::on_first_map(GtkWidget*, GdkEvent*, gpointer self_p) {
    auto* self = static_cast<GtkWindowImpl*>(self_p);
    g_signal_handler_disconnect(self->window_, self->first_map_handler_);
    self->first_map_handler_ = 0;
    GdkWindow* g = gtk_widget_get_window(self->window_);
    GdkMonitor* m = placement_monitor(gtk_widget_get_display(self->window_));
    if (!g || !m) return FALSE;
    GdkRectangle frame{}, wa{};
    gdk_window_get_frame_extents(g, &frame);
    gdk_monitor_get_workarea(m, &wa);
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(self->window_), &w, &h);
    bool inside = frame.x >= wa.x && frame.y >= wa.y && frame.x + frame.width <= wa.x + wa.width &&
                  frame.y + frame.height <= wa.y + wa.height;
    if (!inside) self->place_centred(std::max(0, frame.width - w), std::max(0, frame.height - h));
    return FALSE;
}

// The input shape of a transparent window is the area its page draws, so that
// a click anywhere else reaches the window beneath; where the screen is not
// composited the output shape is that area too, since the transparent rest
// would be drawn as solid black.
void GtkWindowImpl::apply_shape() {
    if (!window_ || !cfg_.transparent) return;
    cairo_region_t* empty = shape_ ? nullptr : cairo_region_create();
    cairo_region_t* area = shape_ ? shape_ : empty;
    gtk_widget_input_shape_combine_region(window_, area);
    // The output shape is set on the X window itself: GDK keeps drawing the
    // whole window, and the X server shows only the shaped part of it.
    GdkWindow* g = gtk_widget_get_window(window_);
    if (g && GDK_IS_X11_WINDOW(g)) {
        Display* xd = GDK_WINDOW_XDISPLAY(g);
        if (gdk_screen_is_composited(gtk_widget_get_screen(window_))) {
            XShapeCombineMask(xd, GDK_WINDOW_XID(g), ShapeBounding, 0, 0, 0 /* None */, ShapeSet);
        } else {
            const int scale = gdk_window_get_scale_factor(g);
            std::vector<XRectangle> rects;
            for (int i = 0, n = cairo_region_num_rectangles(area); i < n; ++i) {
                cairo_rectangle_int_t r;
                cairo_region_get_rectangle(area, i, &r);
                rects.push_back(XRectangle{static_cast<short>(r.x * scale), static_cast<short>(r.y * scale),
                                           static_cast<unsigned short>(r.width * scale),
                                           static_cast<unsigned short>(r.height * scale)});
            }
            XShapeCombineRectangles(xd, GDK_WINDOW_XID(g), ShapeBounding, 0, 0, rects.data(),
                                    static_cast<int>(rects.size()), ShapeSet, YXBanded);
        }
    }
    if (empty) cairo_region_destroy(empty);
}

void GtkWindowImpl::on_shape(WebKitUserContentManager*, WebKitJavascriptResult* report, gpointer self_p) {
    auto* self = static_cast<GtkWindowImpl*>(self_p);
    if (!self->window_) return;
    JSCValue* v = webkit_javascript_result_get_js_value(report);
    if (!v || !jsc_value_is_string(v)) return;
    char* text = jsc_value_to_string(v);
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(self->window_), &w, &h);
    cairo_region_t* region = shape_region(text ? text : "", w, h);
    g_free(text);
    if (!region) return;
    if (self->shape_) cairo_region_destroy(self->shape_);
    self->shape_ = region;
    self->apply_shape();
}

// What the window manager may do with the window: the minimise and maximise
// buttons follow the definition (Motif hints, honoured by X11 window managers).
void GtkWindowImpl::apply_functions() {
    GdkWindow* g = gtk_widget_get_window(window_);
    if (!g) return;
    if (!cfg_.maximizable || !cfg_.minimizable || !cfg_.closable || !cfg_.resizable) {
        int f = GDK_FUNC_MOVE;
        if (cfg_.resizable) f |= GDK_FUNC_RESIZE;
        if (cfg_.minimizable) f |= GDK_FUNC_MINIMIZE;
        if (cfg_.maximizable && cfg_.resizable) f |= GDK_FUNC_MAXIMIZE;
        if (cfg_.closable) f |= GDK_FUNC_CLOSE;
        gdk_window_set_functions(g, GdkWMFunction(f));
    }
    // A window without a shadow: compositors that draw shadows skip it.
    if (!cfg_.shadow && GDK_IS_X11_WINDOW(g)) {
        GdkDisplay* d = gdk_window_get_display(g);
        Display* xd = GDK_DISPLAY_XDISPLAY(d);
        Atom a = gdk_x11_get_xatom_by_name_for_display(d, "_COMPTON_SHADOW");
        unsigned long zero = 0;
        XChangeProperty(xd, GDK_WINDOW_XID(g), a, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&zero), 1);
    }
}

gboolean GtkWindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer self_p) {
    auto* self = static_cast<GtkWindowImpl*>(self_p);
    bool prevented = false;
    WindowEvent ev;
    ev.kind = WindowEventKind::CloseRequested;
    ev.prevent_close = [&prevented] { prevented = true; };
    auto host = self->host_;
    host->window_event(ev);
    return prevented ? TRUE : FALSE;
}

// Hands the window the startup id of the activation in force, when there is
// one, and gives the time to present it with:
//  - a later start's startup id (or activation token): the time it carries;
//  - a tray click: the time of that click;
//  - otherwise the time of the last user input the program itself received,
//    such as the click on a notification card or in another window of the
//    program that asked for this raise.
// On X11 a time of 0, or one that lies ahead of the X server's clock (which the
// server would ignore), is replaced by the server's time.
guint32 GtkWindowImpl::apply_activation() {
    GtkWindow* w = GTK_WINDOW(window_);
    GdkWindow* g = gtk_widget_get_window(window_);
    const bool x11 = g && GDK_IS_X11_WINDOW(g);
    guint32 t = GDK_CURRENT_TIME;
    if (const Activation* a = current_activation()) {
        std::string token = activation_token(*a, x11);
        if (!token.empty()) gtk_window_set_startup_id(w, token.c_str());
        t = a->time ? a->time : startup_id_time(token);
    } else if (x11) {
        t = gdk_x11_display_get_user_time(gdk_window_get_display(g));
    }
    if (x11) {
        guint32 now = gdk_x11_get_server_time(g);
        // Server times wrap around; "ahead" is within half the range.
        if (t == GDK_CURRENT_TIME || static_cast<int32_t>(t - now) > 0) t = now;
    }
    return t;
}

gboolean GtkWindowImpl::on_state(GtkWidget*, GdkEventWindowState* e, gpointer self_p) {
    auto* self = static_cast<GtkWindowImpl*>(self_p);
    if (!(e->new_window_state & GDK_WINDOW_STATE_ICONIFIED)) self->restoring_ = false;
    return FALSE;
}

void GtkWindowImpl::on_destroy(GtkWidget*, gpointer self_p) {
    auto* self = static_cast<GtkWindowImpl*>(self_p);
    if (self->destroyed_) return;
    self->destroyed_ = true;
    if (self->view_) {
        WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(self->view_);
        if (ucm) g_signal_handlers_disconnect_by_data(ucm, self);
        g_signal_handlers_disconnect_by_data(self->view_, self);
    }
    g_signal_handlers_disconnect_by_data(self->window_, self);
    self->stop_page_care();
    self->view_ = nullptr;
    self->window_ = nullptr;
    auto host = self->host_;  // the host may release this object
    WindowEvent ev;
    ev.kind = WindowEventKind::Destroyed;
    host->window_event(ev);
    host->destroyed();
}

void GtkWindowImpl::on_active(GObject*, GParamSpec*, gpointer self_p) {
    auto* self = static_cast<GtkWindowImpl*>(self_p);
    bool active = gtk_window_is_active(GTK_WINDOW(self->window_));
    // Attention lasts until the window is focused.
    if (active) gtk_window_set_urgency_hint(GTK_WINDOW(self->window_), FALSE);
    WindowEvent ev;
    ev.kind = WindowEventKind::Focused;
    ev.focused = active;
    self->host_->window_event(ev);
}

gboolean GtkWindowImpl::on_configure(GtkWidget*, GdkEventConfigure* e, gpointer self_p) {
    auto* self = static_cast<GtkWindowImpl*>(self_p);
    bool moved = e->x != self->last_x_ || e->y != self->last_y_;
    bool resized = e->width != self->last_w_ || e->height != self->last_h_;
    self->last_x_ = e->x;
    self->last_y_ = e->y;
    self->last_w_ = e->width;
    self->last_h_ = e->height;
    auto host = self->host_;
    if (resized) {
        WindowEvent ev;
        ev.kind = WindowEventKind::Resized;
        host->window_event(ev);
    }
    if (moved) {
        WindowEvent ev;
        ev.kind = WindowEventKind::Moved;
        host->window_event(ev);
    }
    return FALSE;
}

void GtkWindowImpl::on_scale(GObject*, GParamSpec*, gpointer self_p) {
    WindowEvent ev;
    ev.kind = WindowEventKind::ScaleFactorChanged;
    static_cast<GtkWindowImpl*>(self_p)->host_->window_event(ev);
}

void GtkWindowImpl::on_load(WebKitWebView* view, WebKitLoadEvent ev, gpointer self_p) {
    auto* self = static_cast<GtkWindowImpl*>(self_p);
    switch (ev) {
        case WEBKIT_LOAD_COMMITTED: {
            // At commit the web view's address is the new document's own (from
            // a load's start until then it is the provisional one, while the
            // committed document still runs and keeps its calls).
            const char* uri = webkit_web_view_get_uri(view);
            self->committed_ = uri ? uri : "";
            self->retrying_ = false;
            // A document other than the error page: what the window now shows,
            // and the end of a run of failed loads.
            if (!self->committed_.empty() && !self->is_failure_page(self->committed_)) {
                self->intended_ = self->committed_;
                self->end_failure_run();
            }
            // A new document: the listeners of the one before are gone.
            self->host_->page_reset();
            break;
        }
        case WEBKIT_LOAD_FINISHED:
            // A run of ends is over once a reloaded page has lived a while after its load
            // finished (counted from the load, not from the reload's start: a loaded machine
            // can take longer than that to bring up the new process at all).
            if (self->crash_run_.count())
                self->start_timer(self->settle_timer_, page_timings.crash_run_quiet, &GtkWindowImpl::crash_run_settled);
            if (self->first_load_) {
                self->first_load_ = false;
                self->watch_responsiveness();
            }
            if (self->view_) self->backend_.first_load_ended(self->view_);
            break;
        default:
            break;
    }
}

void GtkWindowImpl::start_timer(guint& id, Millis after, Step step) {
    stop_timer(id);
    struct Tick {
        GtkWindowImpl* self;
        guint* id;
        Step step;
    };
    id = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::max<Millis::rep>(0, after.count())),
        [](gpointer p) -> gboolean {
            auto* t = static_cast<Tick*>(p);
            *t->id = 0;
            (t->self->*(t->step))();
            return G_SOURCE_REMOVE;
        },
        new Tick{this, &id, step}, [](gpointer p) { delete static_cast<Tick*>(p); });
}

void GtkWindowImpl::stop_timer(guint& id) {
    if (id) g_source_remove(id);
    id = 0;
}

void GtkWindowImpl::stop_page_care() {
    stop_timer(unresponsive_timer_);
    stop_timer(reload_timer_);
    stop_timer(settle_timer_);
    stop_timer(retry_timer_);
    if (network_handler_) g_signal_handler_disconnect(g_network_monitor_get_default(), network_handler_);
    network_handler_ = 0;
}

// The web process ended (crashed, killed, or ended by us because it stayed
// unresponsive): the window has no page to take events until a new document
// is committed. The intended address is loaded in a new process after a delay
// that grows while the process keeps ending, so that a page that always
// crashes costs little and a new process is never started into the engine's
// clean-up of the one that just died.
void GtkWindowImpl::on_crash(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self_p) {
    auto* self = static_cast<GtkWindowImpl*>(self_p);
    self->host_->page_gone();
    self->committed_.clear();
    self->first_load_ = true;
    self->retrying_ = false;
    stop_timer(self->unresponsive_timer_);
    stop_timer(self->settle_timer_);
    Millis delay = self->crash_run_.ended();
    if (unsigned n = self->crash_run_.steady()) self->host_->log_error(crash_run_log_text(self->cfg_.label, n));
    if (!self->reload_timer_) self->start_timer(self->reload_timer_, delay, &GtkWindowImpl::load_intended);
}

void GtkWindowImpl::load_intended() {
    // A view that left its window (the window is being destroyed) stays as it is.
    if (!view_ || !gtk_widget_get_parent(GTK_WIDGET(view_))) return;
    webkit_web_view_load_uri(view_, (failed_.empty() ? intended_ : failed_).c_str());
}

void GtkWindowImpl::crash_run_settled() {
    if (unsigned n = crash_run_.settled()) host_->log_error(crash_run_log_text(cfg_.label, n));
}

// The engine reports a web process unresponsive after a few seconds without an
// answer, which a busy machine reaches easily. The process is ended only when
// it stays so beyond the grace, and never while its first load is in progress.
void GtkWindowImpl::on_responsive(GObject*, GParamSpec*, gpointer self_p) {
    static_cast<GtkWindowImpl*>(self_p)->watch_responsiveness();
}

void GtkWindowImpl::watch_responsiveness() {
    if (!view_ || webkit_web_view_get_is_web_process_responsive(view_) || first_load_) {
        stop_timer(unresponsive_timer_);
        return;
    }
    if (unresponsive_timer_) return;
    unresponsive_since_ = g_get_monotonic_time();
    start_timer(unresponsive_timer_, page_timings.unresponsive_grace, &GtkWindowImpl::unresponsive_for_long);
}

void GtkWindowImpl::unresponsive_for_long() {
    if (!view_ || webkit_web_view_get_is_web_process_responsive(view_) || first_load_) return;
    host_->log_error(unresponsive_log_text(cfg_.label, Millis((g_get_monotonic_time() - unresponsive_since_) / 1000)));
    webkit_web_view_terminate_web_process(view_);
}

bool GtkWindowImpl::is_failure_page(std::string_view uri) const {
    std::string page = page_origin().address_of(kFailurePage);
    return uri.substr(0, page.size()) == page && (uri.size() == page.size() || uri[page.size()] == '?');
}

// What a failed load ran into, from the engine's error.
LoadFailure failure_of(const GError* e, bool tls) {
    if (tls || (e && e->domain == G_TLS_ERROR)) return LoadFailure::Tls;
    if (!e) return LoadFailure::Other;
    if (e->domain == WEBKIT_NETWORK_ERROR) {
        if (e->code == WEBKIT_NETWORK_ERROR_CANCELLED) return LoadFailure::NotNetwork;
        if (e->code == WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL || e->code == WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST)
            return LoadFailure::NotNetwork;
        return LoadFailure::Other;
    }
    // A page the policy stopped (a download, a type the engine does not show)
    // is no failure of the network.
    if (e->domain == WEBKIT_POLICY_ERROR || e->domain == WEBKIT_DOWNLOAD_ERROR) return LoadFailure::NotNetwork;
    if (e->domain == G_RESOLVER_ERROR) return LoadFailure::Name;
    if (e->domain == G_IO_ERROR) {
        switch (e->code) {
            case G_IO_ERROR_CANCELLED:
                return LoadFailure::NotNetwork;
            case G_IO_ERROR_TIMED_OUT:
                return LoadFailure::Timeout;
            case G_IO_ERROR_HOST_NOT_FOUND:
                return LoadFailure::Name;
            case G_IO_ERROR_CONNECTION_REFUSED:
            case G_IO_ERROR_HOST_UNREACHABLE:
            case G_IO_ERROR_NETWORK_UNREACHABLE:
            case G_IO_ERROR_CONNECTION_CLOSED:
                return LoadFailure::Connection;
            default:
                return LoadFailure::Other;
        }
    }
    return LoadFailure::Other;
}

gboolean GtkWindowImpl::on_tls_failed(WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags, gpointer self_p) {
    // Not handled here: the load then fails as any other (load-failed).
    static_cast<GtkWindowImpl*>(self_p)->tls_failed_ = true;
    return FALSE;
}

// A main-frame load of a remote address that failed at the network level
// shows the built-in error page instead of the engine's own, logs the first
// failure of a run, and is tried again later. An answer of the service with
// any HTTP status is its own page and never comes here.
gboolean GtkWindowImpl::on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* e, gpointer self_p) {
    auto* self = static_cast<GtkWindowImpl*>(self_p);
    const bool tls = self->tls_failed_;
    self->tls_failed_ = false;
    self->retrying_ = false;
    std::string address = uri ? uri : "";
    // A built-in address that is not served (another origin's, one refused)
    // leaves the window as it was. The engine's own error page would be loaded
    // after this returns, and on a busy machine it could then replace a load
    // the program asked for in the meantime.
    if (!remote_address(address)) return TRUE;
    LoadFailure f = failure_of(e, tls);
    if (f == LoadFailure::NotNetwork) return FALSE;
    if (self->failed_.empty()) self->host_->log_error(load_failure_log_text(self->cfg_.label, address, f, e ? e->message : ""));
    self->failed_ = address;
    self->intended_ = address;
    webkit_web_view_load_uri(view, page_origin().address_of(failure_page_path(address, f)).c_str());
    if (!self->retry_timer_)
        self->start_timer(self->retry_timer_, self->retry_.next(), &GtkWindowImpl::try_failed_again);
    return TRUE;
}

void GtkWindowImpl::try_failed_again() {
    stop_timer(retry_timer_);
    if (failed_.empty() || !view_) return;
    retrying_ = true;
    webkit_web_view_load_uri(view_, failed_.c_str());
}

void GtkWindowImpl::end_failure_run() {
    failed_.clear();
    retry_.reset();
    stop_timer(retry_timer_);
}

// The network came back: a failed load is tried again at once.
void GtkWindowImpl::on_network(GNetworkMonitor*, gboolean available, gpointer self_p) {
    auto* self = static_cast<GtkWindowImpl*>(self_p);
    if (available && !self->failed_.empty() && !self->retrying_) self->try_failed_again();
}

void GtkWindowImpl::reload_now() {
    if (!view_) return;
    if (!failed_.empty()) return try_failed_again();
    if (committed_.empty() || reload_timer_) {
        stop_timer(reload_timer_);
        return load_intended();
    }
    webkit_web_view_reload(view_);
}

gboolean GtkWindowImpl::on_reload_key(GtkWidget*, GdkEventKey* ev, gpointer self_p) {
    const guint mods = ev->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK);
    const bool f5 = ev->keyval == GDK_KEY_F5 && (mods & ~GDK_SHIFT_MASK & ~GDK_CONTROL_MASK) == 0;
    const bool ctrl_r = (ev->keyval == GDK_KEY_r || ev->keyval == GDK_KEY_R) && (mods & GDK_CONTROL_MASK) &&
                        !(mods & (GDK_MOD1_MASK | GDK_SUPER_MASK));
    if (!f5 && !ctrl_r) return FALSE;
    static_cast<GtkWindowImpl*>(self_p)->reload_now();
    return TRUE;
}

void GtkWindowImpl::on_evaluated(GObject* view, GAsyncResult* result, gpointer done_p) {
    std::unique_ptr<PageDone> done(static_cast<PageDone*>(done_p));
    GError* e = nullptr;
    JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &e);
    if (v) {
        const bool ran = jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
        g_object_unref(v);
        if (ran)
            (*done)({});
        else
            (*done)(err("the page did not run the script"));
        return;
    }
    std::string text = e ? e->message : "the page did not run the script";
    g_clear_error(&e);
    (*done)(err(text));
}

gboolean GtkWindowImpl::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer self_p) {
    auto* self = static_cast<GtkWindowImpl*>(self_p);
    std::shared_ptr<PendingReply> pending(new PendingReply{
        &self->backend_, webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});
    GtkBackend* backend = &self->backend_;
    // Answers go back on the main thread: "1" + the answer's JSON, or "0" + the
    // error's JSON string.
    Responder responder([pending, backend](bool ok, std::string text) {
        std::string answer;
        answer.reserve(text.size() + 1);
        answer.push_back(ok ? '1' : '0');
        answer += text;
        auto give = [pending, answer = std::move(answer)] {
            GBytes* b = g_bytes_new(answer.data(), answer.size());
            JSCValue* v = jsc_value_new_string_from_bytes(pending->js, b);
            g_bytes_unref(b);
            webkit_script_message_reply_return_value(pending->reply, v);
            g_object_unref(v);
        };
        if (backend->is_main_thread())
            give();
        else
            backend->post(std::move(give));
    });
    if (!jsc_value_is_string(value)) {
        responder.reject("invalid page message");
        return TRUE;
    }
    // The key and the length decide before the message is copied out of the
    // engine, so a message without the key costs nothing here.
    auto head = self->head_reader_.read(value);
    auto refusal = head ? self->host_->refuse_before_reading(head->text, head->length)
                        : std::optional<std::string>("invalid page message");
    if (refusal) {
        responder.reject(*refusal);
        return TRUE;
    }
    char* text = jsc_value_to_string(value);
    std::string message = text ? text : "";
    g_free(text);
    std::optional<std::string> committed;
    if (!self->committed_.empty()) committed = self->committed_;
    auto host = self->host_;
    host->page_message(committed, message, std::move(responder));
    return TRUE;
}

gboolean GtkWindowImpl::on_key(GtkWidget*, GdkEventKey* ev, gpointer self_p) {
    auto* self = static_cast<GtkWindowImpl*>(self_p);
    if (!(ev->state & GDK_CONTROL_MASK) || !self->view_) return FALSE;
    double z = webkit_web_view_get_zoom_level(self->view_);
    switch (ev->keyval) {
        case GDK_KEY_plus:
        case GDK_KEY_equal:
        case GDK_KEY_KP_Add:
            z = std::min(5.0, z * 1.1);
            break;
        case GDK_KEY_minus:
        case GDK_KEY_KP_Subtract:
            z = std::max(0.25, z / 1.1);
            break;
        case GDK_KEY_0:
        case GDK_KEY_KP_0:
            z = 1.0;
            break;
        default:
            return FALSE;
    }
    webkit_web_view_set_zoom_level(self->view_, z);
    return TRUE;
}

// The badge goes onto the bottom-right quarter of the window's icon; without a
// badge the window shows the plain default icon again.
void GtkWindowImpl::set_overlay(const std::optional<Image>& badge) {
    if (!window_) return;
    GtkWindow* w = GTK_WINDOW(window_);
    GdkPixbuf* mark = badge ? pixbuf_of(*badge) : nullptr;
    if (!mark) {
        gtk_window_set_icon(w, nullptr);
        return;
    }
    GdkPixbuf* base = backend_.default_icon();
    GdkPixbuf* icon = base ? gdk_pixbuf_copy(base) : gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 64, 64);
    if (!base) gdk_pixbuf_fill(icon, 0);
    int iw = gdk_pixbuf_get_width(icon), ih = gdk_pixbuf_get_height(icon);
    int bw = std::max(1, iw / 2), bh = std::max(1, ih / 2);
    double sx = static_cast<double>(bw) / gdk_pixbuf_get_width(mark);
    double sy = static_cast<double>(bh) / gdk_pixbuf_get_height(mark);
    gdk_pixbuf_composite(mark, icon, iw - bw, ih - bh, bw, bh, iw - bw, ih - bh, sx, sy, GDK_INTERP_BILINEAR, 255);
    gtk_window_set_icon(w, icon);
    g_object_unref(icon);
    g_object_unref(mark);
}

Result<json> GtkWindowImpl::query(std::string_view what) {
    if (!window_) return err(kGone);
    GtkWindow* w = GTK_WINDOW(window_);
    GdkWindow* g = gtk_widget_get_window(window_);
    int scale = gtk_widget_get_scale_factor(window_);
    auto size = [scale](int a, int b) { return json{{"width", a * scale}, {"height", b * scale}}; };
    auto pos = [scale](int a, int b) { return json{{"x", a * scale}, {"y", b * scale}}; };
    GdkRectangle frame{};
    if (g) gdk_window_get_frame_extents(g, &frame);
    GdkWindowState st = state();
    if (what == "title") return json(gtk_window_get_title(w) ? gtk_window_get_title(w) : "");
    if (what == "is_visible") return json(static_cast<bool>(gtk_widget_get_visible(window_)));
    if (what == "inner_size") {
        GtkAllocation a{};
        gtk_widget_get_allocation(GTK_WIDGET(view_), &a);
        if (!gtk_widget_get_realized(GTK_WIDGET(view_)) || a.width <= 1) {
            int dw = 0, dh = 0;
            gtk_window_get_size(w, &dw, &dh);
            return size(dw, dh);
        }
        return size(a.width, a.height);
    }
    if (what == "outer_size") return size(frame.width, frame.height);
    if (what == "inner_position") {
        int x = 0, y = 0;
        if (g) gdk_window_get_origin(g, &x, &y);
        return pos(x, y);
    }
    if (what == "outer_position") return pos(frame.x, frame.y);
    if (what == "scale_factor") return json(static_cast<double>(scale));
    if (what == "is_fullscreen") return json(static_cast<bool>(st & GDK_WINDOW_STATE_FULLSCREEN));
    if (what == "is_minimized") return json(static_cast<bool>(st & GDK_WINDOW_STATE_ICONIFIED));
    if (what == "is_maximized") return json(static_cast<bool>(gtk_window_is_maximized(w)));
    if (what == "is_decorated") return json(static_cast<bool>(gtk_window_get_decorated(w)));
    if (what == "is_resizable") return json(static_cast<bool>(gtk_window_get_resizable(w)));
    if (what == "is_maximizable") return json(cfg_.maximizable && static_cast<bool>(gtk_window_get_resizable(w)));
    if (what == "is_minimizable") return json(cfg_.minimizable);
    if (what == "is_closable") return json(static_cast<bool>(gtk_window_get_deletable(w)));
    if (what == "is_enabled") return json(static_cast<bool>(gtk_widget_get_sensitive(window_)));
    if (what == "is_always_on_top") return json(cfg_.always_on_top || static_cast<bool>(st & GDK_WINDOW_STATE_ABOVE));
    if (what == "theme") {
        GtkSettings* s = gtk_widget_get_settings(window_);
        gboolean dark = FALSE;
        gchar* name = nullptr;
        g_object_get(s, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &name, nullptr);
        std::string theme = name ? name : "";
        g_free(name);
        std::transform(theme.begin(), theme.end(), theme.begin(), [](unsigned char c) { return std::tolower(c); });
        bool is_dark = dark || theme.find("dark") != std::string::npos;
        return json(is_dark ? "dark" : "light");
    }
    return err("unknown window query " + std::string(what));
}

}  // namespace

Result<std::unique_ptr<BackendWindow>> GtkBackend::create_window(const WindowConfig& cfg,
                                                                  std::shared_ptr<WindowHost> host) {
    if (!display_ok_) return err("cannot open the display");
    auto ctx = context();
    if (!ctx) return err(ctx.error());
    auto win = std::make_unique<GtkWindowImpl>(*this, cfg, std::move(host));
    if (auto r = win->build(ctx.value()); !r) return err(r.error());
    return std::unique_ptr<BackendWindow>(std::move(win));
}

}  // namespace perlo::host::gtk
