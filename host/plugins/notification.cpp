// Desktop notifications: a title and a body, shown silently by the backend
// under the application identifier. Pages reach it through their notification
// wrapper; permission is always granted.
#include "host/core/args.hpp"
#include "host/plugins/plugins.hpp"

namespace perlo::host {

namespace {

// Title and body are each optional: a missing key or a JSON null leaves that text empty, and any
// other value must pass read_string or its error is returned. A value that is not an object fails
// as "struct NotificationData". For example, {"title":"Hi"} gives ("Hi", "").
Result<std::pair<std::string, std::string>> read_options(const json& v) {
    if (!v.is_object()) return err(invalid_type(v, "struct NotificationData"));
    std::string title, body;
    if (auto t = v.find("title"); t != v.end() && !t->is_null()) {
        auto s = read_string(*t);
        if (!s) return err(s.error());
        title = s.value();
    }
    if (auto b = v.find("body"); b != v.end() && !b->is_null()) {
        auto s = read_string(*b);
        if (!s) return err(s.error());
        body = s.value();
    }
    return std::make_pair(title, body);
}

class NotificationPlugin final : public Plugin {
public:
    std::string name() const override { return "notification"; }
    // Returns true for every call name it answers, including calls it rejects, and false for any
    // other name, so only unknown names are left unhandled.
    bool handle(Call& c) override {
        if (c.name == "is_permission_granted") {
            c.responder.resolve(true);
            return true;
        }
        // None of the permission queries reach the backend; each one answers with the same
        // "granted" text.
        if (c.name == "request_permission" || c.name == "permission_state" || c.name == "check_permissions") {
            c.responder.resolve("granted");
            return true;
        }
        if (c.name == "notify" || c.name == "show") {
            // "notify" and "show" share this path, and the command label passed to args::required
            // ends in the name actually called.
            auto opts = args::required<std::pair<std::string, std::string>>(c.args, "plugin:notification|" + c.name,
                                                                             "options", read_options);
            if (!opts) {
                c.responder.reject(opts.error());
                return true;
            }
            // The pair's first text is the title and the second the body, in the order
            // read_options builds it.
            auto r = c.app().notify(opts.value().first, opts.value().second);
            // The backend's result decides the reply: null on success, its error otherwise.
            r ? c.responder.resolve(nullptr) : c.responder.reject(r.error());
            return true;
        }
        return false;
    }
};

}  // namespace

std::unique_ptr<Plugin> make_notification_plugin() { return std::make_unique<NotificationPlugin>(); }

}  // namespace perlo::host
