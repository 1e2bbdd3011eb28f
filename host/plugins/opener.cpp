// Opens addresses in the system's default handler, held to the permission
// table's "opener" scope.
#include "host/core/args.hpp"
#include "host/ipc/acl.hpp"
#include "host/plugins/plugins.hpp"

namespace perlo::host {

namespace {

class OpenerPlugin final : public Plugin {
public:
    std::string name() const override { return "opener"; }
    // Only "open_url" is claimed; each check below rejects the call and still returns true, so a
    // refused address counts as handled.
    bool handle(Call& c) override {
        if (c.name != "open_url") return false;
        const std::string cmd = "plugin:opener|open_url";
        auto url = args::required_string(c.args, cmd, "url");
        if (!url) {
            c.responder.reject(url.error());
            return true;
        }
        // Only an error from reading "with" rejects here; whatever it holds is passed to the scope
        // check as read.
        auto with = args::optional_string(c.args, cmd, "with");
        if (!with) {
            c.responder.reject(with.error());
            return true;
        }
        // The opener's scope is the permission table's.
        const auto* checker = dynamic_cast<const ipc::CallChecker*>(c.app().context().checker.get());
        // Without the permission-table checker there is no scope to test the address against, so
        // every address is refused with the same message.
        if (!checker) {
            c.responder.reject("Not allowed to open url " + url.value());
            return true;
        }
        // Its error text goes to the page unchanged.
        auto allowed = ipc::opener_allows(checker->table(), url.value(), with.value());
        if (!allowed) {
            c.responder.reject(allowed.error());
            return true;
        }
        // Only the address reaches the backend; "with" serves the scope check alone.
        auto r = c.app().backend().open_url(url.value());
        r ? c.responder.resolve(nullptr) : c.responder.reject(r.error());
        return true;
    }
};

}  // namespace

std::unique_ptr<Plugin> make_opener_plugin() { return std::make_unique<OpenerPlugin>(); }

}  // namespace perlo::host
