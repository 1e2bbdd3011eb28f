// The application host's face: the application handle, which the rest of the
// program includes. Each concern behind it has a file of its own:
//   window.hpp, window.cpp        windows by label and their handles
//   tray.hpp, tray.cpp            tray icons by id and their handles
//   events.hpp, events.cpp        page listeners and the delivery of events
//   page_call.hpp, page_call.cpp  a page's call from its message to its answer
//   plugin.hpp, builder.hpp/.cpp  components, their registry, the builder
//   run.hpp, run.cpp              the loop, the exit clean-up and the restart
//   main_thread.cpp               posting to the main thread and waiting for it
//   tasks.hpp, tasks.cpp          the task pools
//   backend.hpp                   what each platform backend implements
//   window_host.hpp/.cpp          the core's records and the backends' link to them
//   context.hpp, call_check.hpp   what the application gives the host to build it
// The application's own states (manage/state) and folders live here (app.cpp).
//
// Threads: one main thread runs the backend's event loop; every window, web view
// and tray operation is carried out there. Handles may be used from any thread:
// requests are posted to the main thread in order; queries wait for the answer.
// No application mutex may be held while waiting for the main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "host/core/backend.hpp"
#include "host/core/context.hpp"
#include "host/core/events.hpp"
#include "host/core/image.hpp"
#include "host/core/json.hpp"
#include "host/core/page_call.hpp"
#include "host/core/plugin.hpp"
#include "host/core/result.hpp"
#include "host/core/tasks.hpp"
#include "host/core/tray.hpp"
#include "host/core/window.hpp"
#include "host/core/window_host.hpp"

namespace perlo::host {

// A managed state behind its own mutex.
template <class T>
struct Managed {
    std::mutex mutex;
    T value;
};

// ---------------------------------------------------------------------------
// The application handle. Cheap to pass by reference; `handle()` gives a
// shared clone for tasks and threads.

class App : public std::enable_shared_from_this<App> {
public:
    App(std::unique_ptr<Backend> backend, Context ctx, std::vector<std::string> args);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    std::shared_ptr<App> handle() { return shared_from_this(); }
    const Context& context() const { return ctx_; }
    Backend& backend() { return *backend_; }
    const std::vector<std::string>& args() const { return args_; }

    // Managed states, found by type. A state never registered ends the process.
    template <class T>
    void manage(T initial) {
        std::lock_guard<std::mutex> g(states_mu_);
        auto p = std::make_shared<Managed<T>>();
        p->value = std::move(initial);
        states_[std::type_index(typeid(T))] = std::static_pointer_cast<void>(p);
    }
    template <class T>
    Managed<T>& state() {
        std::shared_ptr<void> p;
        {
            std::lock_guard<std::mutex> g(states_mu_);
            auto it = states_.find(std::type_index(typeid(T)));
            if (it != states_.end()) p = it->second;
        }
        if (!p) missing_state(typeid(T).name());
        return *static_cast<Managed<T>*>(p.get());
    }

    // Windows (window.cpp)
    std::optional<Window> window(std::string_view label);
    std::vector<std::string> window_labels();
    Result<Window> create_window(const WindowConfig& cfg);  // any thread; waits
    Result<std::optional<Monitor>> primary_monitor();       // any thread; waits
    // Runs `changed` on the main thread whenever the primary monitor's work area
    // or the set of monitors may have changed. Any thread.
    void on_work_area_changed(std::function<void()> changed);

    // Trays (tray.cpp)
    std::optional<Tray> tray(std::string_view id);
    Result<Tray> create_tray(TrayConfig cfg);  // any thread; waits

    // Page listeners of the window `label` (registered by the event component;
    // events.cpp).
    // Registers a listener of the window's page; gives the page generation it
    // belongs to, which the page's deliveries name.
    Result<uint64_t> listen(std::string_view label, Listener l);
    void unlisten(std::string_view label, std::string_view event, uint64_t id);

    // Events to pages: to listeners whose target is the any-target or carries `label`.
    Result<void> emit_to(std::string_view label, std::string_view event, const std::string& payload_json);
    // The same, for one document of that window only: fails when the window's
    // page is no longer the one of `page_generation` (Window::page_generation),
    // so the event never reaches a page loaded since, which has not asked for it.
    Result<void> emit_to_page(std::string_view label, uint64_t page_generation, std::string_view event,
                              const std::string& payload_json);
    // The same, handed to the main thread without waiting; failures are dropped.
    void emit_to_detached(std::string label, std::string event, std::string payload_json);
    // To every listener of the event.
    Result<void> emit(std::string_view event, const std::string& payload_json);

    Result<void> notify(const std::string& title, const std::string& body);

    // Folders derived from the identifier.
    Result<std::string> config_dir();
    Result<std::string> local_data_dir();
    Result<std::string> log_dir();

    // Main thread (main_thread.cpp)
    void post(std::function<void()> fn);
    bool on_main_thread() const;
    // Runs fn on the main thread and waits for it (runs at once on the main
    // thread). Once the event loop has ended, fn is not run and this returns.
    void run_on_main(const std::function<void()>& fn);

    // The run cycle (run.cpp). Runs the backend's event loop on the calling
    // thread until it ends.
    int run_loop(std::function<void()> ready);
    void exit(int code);       // ends the event loop with `code`
    void cleanup();            // the host's exit clean-up (once)
    // Runs `work` (a log line, a file being saved) so that the exit clean-up,
    // when it comes meanwhile, waits for it to end (a few seconds at most)
    // before the process ends: the work is not cut off where it stands.
    void complete_before_exit(const std::function<void()>& work);
    [[noreturn]] void exit_now(int code);  // clean-up and end the process at once
    // Clean-up, start the running executable again with this run's arguments and
    // end with exit code 0. Returns only when no new process could be started:
    // the error says why, and this run goes on (the components have taken back
    // what the clean-up gave up).
    Result<void> restart();

    // Components (builder.cpp)
    Plugin* plugin(std::string_view name);

    // Calls from pages (page_call.cpp; backends call this on the main thread). `committed_url`
    // is the address of the document the web view has committed, as the engine
    // reports it; nothing while a new document is being loaded in its place.
    void handle_page_message(const std::shared_ptr<WindowRecord>& rec, const std::optional<std::string>& committed_url,
                             std::string_view message, Responder responder);
    // The key that the injected script interface carries.
    const std::string& invoke_key() const { return invoke_key_; }
    // The script interface's own bootstrap (key, label) followed by the context's scripts.
    std::vector<std::string> page_scripts(std::string_view window_label) const;
    std::string with_invoke_key(std::string source) const;

private:
    friend class Builder;
    friend int run_app(const std::shared_ptr<App>& app);
    friend class Window;
    friend class Tray;
    friend class WindowHost;
    [[noreturn]] static void missing_state(const char* name);
    void route(Call&& call, std::string_view key);
    // `to_label`: the window the event is addressed to (empty for every window).
    Result<void> deliver(std::string_view event, const std::string& payload_json,
                         const std::function<bool(const EventTarget&)>& pick, std::string_view to_label,
                         std::optional<uint64_t> page_generation = std::nullopt);
    void forget_window(const std::string& label);

    std::unique_ptr<Backend> backend_;
    Context ctx_;
    std::vector<std::string> args_;
    std::string invoke_key_;

    std::mutex states_mu_;
    std::map<std::type_index, std::shared_ptr<void>> states_;

    std::mutex windows_mu_;
    std::map<std::string, std::shared_ptr<WindowRecord>, std::less<>> windows_;
    std::mutex trays_mu_;
    std::map<std::string, std::shared_ptr<TrayRecord>, std::less<>> trays_;

    std::vector<std::unique_ptr<Plugin>> plugins_;
    InvokeHandler invoke_handler_;
    SetupHook setup_;
    std::mutex cleanup_mu_;
    bool cleaned_up_ = false;
    std::mutex unfinished_mu_;
    std::condition_variable unfinished_cv_;
    int unfinished_ = 0;  // work of complete_before_exit still running
    std::atomic<bool> loop_ended_{false};
};

}  // namespace perlo::host

// The builder and the run, which take the application handle whole.
#include "host/core/builder.hpp"
#include "host/core/run.hpp"
