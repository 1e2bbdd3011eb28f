// Process exit and restart for pages.
#include "host/core/args.hpp"
#include "host/plugins/plugins.hpp"

namespace perlo::host {

namespace {

// Accepts JSON integers in the signed 32-bit range. An unsigned value above 2147483647 is refused
// before the cast to int64_t, so a huge value cannot wrap into range. For example, 3000000000
// fails, -5 gives -5, and 2.5 fails as the wrong type.
Result<int32_t> read_i32(const json& v) {
    if (v.is_number_integer() || v.is_number_unsigned()) {
        if (v.is_number_unsigned() && v.get<uint64_t>() > 2147483647ull) return err(invalid_value(v, "i32"));
        int64_t i = v.is_number_unsigned() ? static_cast<int64_t>(v.get<uint64_t>()) : v.get<int64_t>();
        if (i < -2147483648ll || i > 2147483647ll) return err(invalid_value(v, "i32"));
        return static_cast<int32_t>(i);
    }
    return err(invalid_type(v, "i32"));
}

class ProcessPlugin final : public Plugin {
public:
    std::string name() const override { return "process"; }
    bool handle(Call& c) override {
        if (c.name == "exit") {
            // The code is optional; if it is absent, the exit below uses 0.
            auto code = args::optional<int32_t>(c.args, "plugin:process|exit", "code", read_i32);
            if (!code) {
                c.responder.reject(code.error());
                return true;
            }
            // The reply goes out before exit is called, so the page is answered first.
            c.responder.resolve(nullptr);
            c.app().exit(code.value().value_or(0));
            return true;
        }
        if (c.name == "restart") {
            // Returns only when nothing could be started; the program goes on.
            auto r = c.app().restart();
            // r.error() is read without a check, so this line relies on restart returning only
            // when it failed.
            c.responder.reject(r.error());
            return true;
        }
        return false;
    }
};

}  // namespace

std::unique_ptr<Plugin> make_process_plugin() { return std::make_unique<ProcessPlugin>(); }

}  // namespace perlo::host
