// Page-call round trip, measured inside the page with performance.now():
//  - Invoke: window.__PERLO__.invoke("plugin:app|version") in window "ana" on
//    the built-in page, through the permission check and the host's routing;
//  - BareMessage: a message of the same length posted to a script message
//    handler that replies at once, in a plain web view of the same engine.
// Each iteration is one batch of kBatch sequential calls; the time reported is
// the page's own time for the batch. Target: Invoke at most 1.3 × BareMessage.
// Run with --benchmark_repetitions=6 --benchmark_enable_random_interleaving=true
// on a quiet machine: single runs vary a lot with the load of the machine.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "config/izinler.hpp"
#include "host/core/platform.hpp"
#include "host/gtk/gtk_backend.hpp"
#include "host/ipc/acl.hpp"
#include "host/scripts/scripts.hpp"

namespace {

using namespace perlo::host;

constexpr int kBatch = 200;

const char* const kHostPage = R"HTML(<!doctype html><meta charset="utf-8"><title>olcum</title><script>
const P = window.__PERLO__;
async function batch(n) {
  const t0 = performance.now();
  for (let i = 0; i < n; i++) await P.invoke("plugin:app|version", {});
  return performance.now() - t0;
}
P.event.listen("basla", async (e) => {
  const ms = await batch(e.payload.n);
  location.hash = "sonuc=" + e.payload.tur + ":" + ms;
}).then(() => { location.hash = "hazir"; });
</script>)HTML";

const char* const kBarePage = R"HTML(<!doctype html><meta charset="utf-8"><title>yalin</title><script>
const ch = window.webkit.messageHandlers.bare;
const msg = "0123456789abcdef0123456789abcdef" +
  JSON.stringify({cmd: "plugin:app|version", url: "perlo://localhost/index.html", args: {}});
async function batch(n) {
  const t0 = performance.now();
  for (let i = 0; i < n; i++) await ch.postMessage(msg);
  return performance.now() - t0;
}
</script>)HTML";

// Runs the main loop until `done` holds (or a minute has passed).
bool pump_until(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    guint tick = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool ok = true;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ok = false;
            break;
        }
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    return ok;
}

struct HostSide {
    std::shared_ptr<App> app;
    std::optional<Window> window;
    int round = 0;

    bool start() {
        BackendOptions opts;
        opts.identifier = "example.tasmiro.olcum";
        opts.assets = [](std::string_view key) -> std::optional<std::vector<uint8_t>> {
            if (key != "/index.html") return std::nullopt;
            return std::vector<uint8_t>(kHostPage, kHostPage + std::strlen(kHostPage));
        };
        Context ctx;
        ctx.identifier = opts.identifier;
        ctx.version = "0.3.0";
        ctx.assets = opts.assets;
        ctx.init_scripts = perlo_init_scripts();
        ctx.checker = std::make_shared<ipc::CallChecker>(
            ipc::izin_tablosu_olustur(perlo::yetki_tanimi(), perlo::izin_bildirgeleri_olustur()));
        auto built = Builder().build(make_backend(opts), std::move(ctx), {"pagecall_bench"});
        if (!built) return false;
        app = built.value();
        WindowConfig cfg;
        cfg.label = "ana";  // a window the permission table grants
        cfg.url = "index.html";
        cfg.visible = true;
        auto w = app->create_window(cfg);
        if (!w) return false;
        window = w.value();
        return pump_until([&] { return window->url().value().ends_with("#hazir"); });
    }

    // The page's time for one batch, in milliseconds; negative on failure.
    double batch(int n) {
        std::string tag = std::to_string(++round);
        std::string payload = "{\"n\":" + std::to_string(n) + ",\"tur\":" + tag + "}";
        if (!app->emit_to("ana", "basla", payload)) return -1;
        std::string want = "#sonuc=" + tag + ":";
        std::string url;
        if (!pump_until([&] {
                url = window->url().value();
                return url.find(want) != std::string::npos;
            }))
            return -1;
        return std::stod(url.substr(url.find(want) + want.size()));
    }
};

struct BareSide {
    WebKitWebView* view = nullptr;
    bool loaded = false;

    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
        JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "1\"0.3.0\"");
        webkit_script_message_reply_return_value(reply, answer);
        g_object_unref(answer);
        return TRUE;
    }

    // Uses the host's own web context, so both views run with the same engine
    // settings and process model.
    bool start(App& app) {
        auto* gtk = dynamic_cast<gtk::GtkBackend*>(&app.backend());
        if (!gtk) return false;
        auto ctx = gtk->context();
        if (!ctx) return false;
        WebKitUserContentManager* ucm = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bare", nullptr);
        g_signal_connect(ucm, "script-message-with-reply-received::bare", G_CALLBACK(on_message), nullptr);
        view = WEBKIT_WEB_VIEW(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx.value(), "user-content-manager", ucm, nullptr));
        g_object_unref(ucm);
        GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
        gtk_widget_show_all(win);
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer self) {
                             if (ev == WEBKIT_LOAD_FINISHED) static_cast<BareSide*>(self)->loaded = true;
                         }),
                         this);
        webkit_web_view_load_html(view, kBarePage, "http://yalin.localhost/");
        return pump_until([&] { return loaded; });
    }

    double batch(int n) {
        struct Out {
            bool done = false;
            double ms = -1;
        } out;
        GVariantDict args;
        g_variant_dict_init(&args, nullptr);
        g_variant_dict_insert(&args, "n", "i", n);
        webkit_web_view_call_async_javascript_function(
            view, "return await batch(n);", -1, g_variant_dict_end(&args), nullptr, nullptr, nullptr,
            [](GObject* src, GAsyncResult* res, gpointer p) {
                auto* o = static_cast<Out*>(p);
                JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
                if (v) {
                    o->ms = jsc_value_to_double(v);
                    g_object_unref(v);
                }
                o->done = true;
            },
            &out);
        if (!pump_until([&] { return out.done; })) return -1;
        return out.ms;
    }
};

HostSide* host_side = nullptr;
BareSide* bare_side = nullptr;
// Page time and calls over every run of each benchmark (repetitions included).
struct Totals {
    double ms = 0;
    int64_t calls = 0;
    double per_call() const { return calls ? ms / static_cast<double>(calls) : 0; }
};
Totals invoke_totals, bare_totals;

template <class Side>
void measure(benchmark::State& state, Side* side, Totals* totals) {
    double total = 0;
    int64_t calls = 0;
    for (auto _ : state) {
        double ms = side->batch(kBatch);
        if (ms < 0) {
            state.SkipWithError("the page did not answer");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        total += ms;
        calls += kBatch;
    }
    state.SetItemsProcessed(calls);
    totals->ms += total;
    totals->calls += calls;
    state.counters["us_per_call"] = calls ? total / static_cast<double>(calls) * 1000.0 : 0;
}

void BM_Invoke(benchmark::State& s) { measure(s, host_side, &invoke_totals); }
void BM_BareMessage(benchmark::State& s) { measure(s, bare_side, &bare_totals); }

}  // namespace

// The fastest repetition is the least disturbed by the rest of the machine.
double fastest(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_BareMessage)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0)->ComputeStatistics("min", fastest);
BENCHMARK(BM_Invoke)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0)->ComputeStatistics("min", fastest);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    HostSide h;
    BareSide b;
    if (!h.start() || !b.start(*h.app)) {
        std::fprintf(stderr, "pagecall_bench: the pages did not load (is there a display?)\n");
        return 1;
    }
    host_side = &h;
    bare_side = &b;
    // Warm both paths up before measuring.
    h.batch(kBatch);
    b.batch(kBatch);
    benchmark::RunSpecifiedBenchmarks();
    if (bare_totals.per_call() > 0 && invoke_totals.per_call() > 0)
        std::printf("over all runs: invoke %.1f us/call, bare message %.1f us/call, ratio %.2f (target <= 1.30)\n",
                    invoke_totals.per_call() * 1000, bare_totals.per_call() * 1000,
                    invoke_totals.per_call() / bare_totals.per_call());
    benchmark::Shutdown();
    h.app->cleanup();
    return 0;
}
