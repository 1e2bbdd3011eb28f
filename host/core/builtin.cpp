// The host's own command groups that pages may call: events, windows, the
// application's identity, and the groups the program does not serve.
#include <cctype>

#include "ayarlar.hpp"
#include "host/core/app.hpp"
#include "host/core/args.hpp"

namespace perlo::host {

namespace {

// Event names: alphanumerics, "-", "/", ":" and "_".
bool valid_event_name(const std::string& s) {
    // Each byte is read as an unsigned char so that std::isalnum gets a value it accepts. For
    // example, "a:b/c-1_x" passes, while "a b" fails on the space.
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
    return true;
}

// A mismatch from read_string is passed on unchanged. args::required then wraps either error with
// the key and the command.
Result<std::string> read_event_name(const json& v) {
    auto s = read_string(v);
    if (!s) return s;
    if (!valid_event_name(s.value()))
        return err("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    return s;
}

// Only non-negative integers are accepted. A value stored as unsigned is taken directly, and a
// signed one such as 5 is converted. An integer such as -1 is an invalid value, and a float, a
// string or anything else is an invalid type.
Result<uint64_t> read_u64(const json& v) {
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
    if (v.is_number_integer()) return err(invalid_value(v, "u64"));
    return err(invalid_type(v, "u64"));
}

// Any JSON is accepted as it is, because args::optional already treats a missing or null payload
// as absent.
Result<json> read_any(const json& v) { return v; }

class EventPlugin final : public Plugin {
public:
    std::string name() const override { return "event"; }
    // cmd, such as "plugin:event|listen", is the command named in error texts. Returning false
    // hands the call on to the next component, and returning true means the call has been
    // answered.
    bool handle(Call& c) override {
        const std::string cmd = "plugin:event|" + c.name;
        if (c.name == "listen") {
            auto ev = args::required<std::string>(c.args, cmd, "event", read_event_name);
            if (!ev) return reject(c, ev.error());
            auto target = args::optional<EventTarget>(c.args, cmd, "target", read_event_target);
            if (!target) return reject(c, target.error());
            auto handler = args::required<uint64_t>(c.args, cmd, "handler", read_u64);
            if (!handler) return reject(c, handler.error());
            // A missing or null target becomes EventTarget{}, the same value that a target of kind
            // Any reads as.
            Listener l{handler.value(), ev.value(), target.value().value_or(EventTarget{})};
            // This fails when the calling window is no longer registered. Otherwise it returns the
            // window's current page generation.
            auto r = c.app().listen(c.window_label, l);
            if (!r) return reject(c, r.error());
            // The page's interface runs deliveries of this generation only.
            c.responder.resolve(json{{"eventId", handler.value()}, {"generation", r.value()}});
            return true;
        }
        if (c.name == "unlisten") {
            auto ev = args::required<std::string>(c.args, cmd, "event", read_event_name);
            if (!ev) return reject(c, ev.error());
            auto id = args::required<uint64_t>(c.args, cmd, "eventId", read_u64);
            if (!id) return reject(c, id.error());
            // Only a listener that matches both the id and the event is removed. An unknown window
            // or id still resolves with null.
            c.app().unlisten(c.window_label, ev.value(), id.value());
            c.responder.resolve(nullptr);
            return true;
        }
        if (c.name == "emit" || c.name == "emit_to") {
            std::optional<EventTarget> target;
            if (c.name == "emit_to") {
                // Only emit_to reads a target, and it reads it before the event, so a bad target
                // is reported first.
                auto t = args::required<EventTarget>(c.args, cmd, "target", read_event_target);
                if (!t) return reject(c, t.error());
                target = t.value();
            }
            auto ev = args::required<std::string>(c.args, cmd, "event", read_event_name);
            if (!ev) return reject(c, ev.error());
            auto payload = args::optional<json>(c.args, cmd, "payload", read_any);
            if (!payload) return reject(c, payload.error());
            // A missing or null payload is sent as the JSON text "null".
            std::string text = dump_compact(payload.value().value_or(json()));
            // Deliveries wait for the main thread, which is where this runs.
            Result<void> r;
            // With no target or Any, every window is considered. App resolves without any
            // delivery, since EventTarget::carries never carries to it. Any other kind goes to
            // emit_to with its label.
            if (!target || target->kind == TargetKind::Any)
                r = c.app().emit(ev.value(), text);
            else if (target->kind == TargetKind::App)
                r = {};
            else
                r = c.app().emit_to(target->label, ev.value(), text);
            if (!r) return reject(c, r.error());
            c.responder.resolve(nullptr);
            return true;
        }
        return false;
    }

private:
    static bool reject(Call& c, const std::string& e) {
        c.responder.reject(e);
        return true;
    }
};

class WindowPlugin final : public Plugin {
public:
    std::string name() const override { return "window"; }
    bool handle(Call& c) override {
        static const char* const kQueries[] = {
            "is_visible",  "title",        "inner_size",     "outer_size",     "inner_position",
            "outer_position", "scale_factor", "is_fullscreen", "is_minimized",  "is_maximized",
            "is_decorated", "is_resizable", "is_maximizable", "is_minimizable", "is_closable",
            "is_enabled",  "is_always_on_top", "theme"};
        const std::string cmd = "plugin:window|" + c.name;
        // show, hide, set_focus and unminimize are actions. is_focused and the kQueries names are
        // queries. get_all_windows, handled above, needs no label.
        bool is_action = c.name == "show" || c.name == "hide" || c.name == "set_focus" || c.name == "unminimize";
        bool is_query = c.name == "is_focused";
        for (const char* q : kQueries)
            if (c.name == q) is_query = true;
        if (c.name == "get_all_windows") {
            c.responder.resolve(c.app().window_labels());
            return true;
        }
        // Any other name falls through to the other components.
        if (!is_action && !is_query) return false;
        auto label = args::optional_string(c.args, cmd, "label");
        if (!label) {
            c.responder.reject(label.error());
            return true;
        }
        // Without a label argument, the command acts on the calling window.
        auto w = c.app().window(label.value().value_or(c.window_label));
        if (!w) {
            c.responder.reject("window not found");
            return true;
        }
        if (c.name == "show") (void)w->show();
        if (c.name == "hide") (void)w->hide();
        if (c.name == "set_focus") (void)w->set_focus();
        if (c.name == "unminimize") (void)w->unminimize();
        // The action's own result is discarded, so an action always resolves with null.
        if (is_action) {
            c.responder.resolve(nullptr);
            return true;
        }
        if (c.name == "is_focused") {
            auto r = w->is_focused();
            r ? c.responder.resolve(r.value()) : c.responder.reject(r.error());
            return true;
        }
        // What remains here is one of the kQueries names, which the backend window's query
        // answers.
        auto r = w->query(c.name);
        r ? c.responder.resolve(r.value()) : c.responder.reject(r.error());
        return true;
    }
};

class AppPlugin final : public Plugin {
public:
    std::string name() const override { return "app"; }
    // These four names resolve from the context, except the host version, which comes from
    // PERLO_VERSION. Any other name is not this group's.
    bool handle(Call& c) override {
        const Context& ctx = c.app().context();
        if (c.name == "version") c.responder.resolve(ctx.version);
        else if (c.name == "name") c.responder.resolve(ctx.product_name);
        else if (c.name == "identifier") c.responder.resolve(ctx.identifier);
        else if (c.name == "perlo_host_version") c.responder.resolve(PERLO_VERSION);
        else return false;
        return true;
    }
};

// Groups whose commands the permission table grants but the program does not
// serve: each call is answered "Command {} not found".
class UnservedGroup final : public Plugin {
public:
    // The group's name is set at construction, for example "tray".
    explicit UnservedGroup(std::string n) : n_(std::move(n)) {}
    std::string name() const override { return n_; }

private:
    std::string n_;
};

}  // namespace

// App::build adds these before the builder's components, so App::plugin finds a built-in group
// before a builder component of the same name.
std::vector<std::unique_ptr<Plugin>> builtin_plugins() {
    std::vector<std::unique_ptr<Plugin>> v;
    v.push_back(std::make_unique<EventPlugin>());
    v.push_back(std::make_unique<WindowPlugin>());
    v.push_back(std::make_unique<AppPlugin>());
    // Six group names, each given its own UnservedGroup instance.
    for (const char* g : {"image", "menu", "path", "resources", "tray", "webview"})
        v.push_back(std::make_unique<UnservedGroup>(g));
    return v;
}

}  // namespace perlo::host
