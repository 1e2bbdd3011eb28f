// A later start of a program with the single-instance component, for the
// tests: exits 0 after handing over; otherwise initialises a second component
// (which leaves a mark file) and exits 3, as an ordinary start would go on.
#include <cstdio>
#include <cstdlib>

#include "host/core/platform.hpp"

namespace {

class Marker final : public perlo::host::Plugin {
public:
    std::string name() const override { return "marker"; }
    perlo::host::Result<void> init(perlo::host::App&) override {
        if (const char* path = std::getenv("PERLO_TEST_MARK"))
            if (FILE* f = std::fopen(path, "w")) std::fclose(f);
        return {};
    }
};

}  // namespace

int main(int argc, char** argv) {
    using namespace perlo::host;
    BackendOptions opts;
    opts.identifier = "example.tasmiro.deneme";
    Context ctx;
    ctx.identifier = opts.identifier;
    Builder b;
    b.plugin(make_single_instance([](App&, std::vector<std::string>, std::string) {}));
    b.plugin(std::make_unique<Marker>());
    auto app = b.build(make_backend(opts), std::move(ctx), std::vector<std::string>(argv, argv + argc));
    if (!app) return 2;
    return 3;
}
