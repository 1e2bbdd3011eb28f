/*
 * Implements the test helpers for the Linux backend: scoped temporary folders and environment
 * variables, a harness that builds the application on the real backend and collects page reports,
 * a forked D-Bus service, and a loopback HTTP server. The harness's invoke handler records every
 * command name and stores each "report" payload under mu_, waking wait_report through cv_.
 * wait_report hands each stored report out at most once and stretches its deadline while this
 * process and its children keep using CPU. run must be called on the test's thread: the backend
 * loop runs there and the body runs on a worker that exits the loop when it returns.
 */
#include "tests/gtk/harness.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "host/scripts/scripts.hpp"

namespace perlo::test {

TempDir::TempDir() {
    // mkdtemp replaces the XXXXXX in the string's own buffer; on failure path keeps the template
    // and the test is marked failed.
    std::string tmpl = (std::filesystem::temp_directory_path() / "perlo-gtk-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) ADD_FAILURE() << "mkdtemp failed";
    path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a missing or half-removed folder from throwing out of the
    // destructor.
    std::filesystem::remove_all(path, ec);
}

EnvVar::EnvVar(const char* n, const char* value) : name(n) {
    // Remembers whether the variable existed, so the destructor can tell an unset variable from
    // one that was set.
    if (const char* v = std::getenv(n)) {
        had = true;
        old = v;
    }
    // A null value unsets the variable for the object's life.
    if (value)
        setenv(n, value, 1);
    else
        unsetenv(n);
}

EnvVar::~EnvVar() {
    if (had)
        setenv(name.c_str(), old.c_str(), 1);
    else
        unsetenv(name.c_str());
}

std::map<std::string, std::string> Harness::pages() {
    // The built-in pages declare no character set: the scheme's media type does.
    auto named = [](const char* name) {
        // Each built-in page reports on load its name, path, the character set the engine chose,
        // its text, its secure-context flag and its window label; the "çğış" text shows whether
        // the body was decoded with the right character set.
        return std::string("<!doctype html><title>") + name +
               "</title><script>addEventListener('load', () => window.__PERLO__.invoke('report', {sayfa: '" + name +
               "', yol: location.pathname, karakter: document.characterSet, metin: document.body.textContent, "
               "guvenli: window.isSecureContext, pencere: window.__PERLO__.window.label}))</script><body>çğış " +
               name + "</body>";
    };
    // In the test page, (0, eval) is an indirect eval, so the scripts run in global scope, and
    // Promise.resolve lets a rejected async result reach the same error report as a synchronous
    // throw.
    return {
        {"/index.html", named("index")},
        {"/bildirim.html", named("bildirim")},
        // The test page: runs the scripts the tests send it. A script that
        // throws, at once or later in an async body, reports the error, so
        // that a wait for its result fails with the reason.
        {"/deneme.html",
         "<!doctype html><meta charset='utf-8'><title>deneme</title><script>\n"
         "const P = window.__PERLO__;\n"
         "window.rapor = (o) => P.invoke('report', o);\n"
         "const hata = (err) => rapor({hata: String(err)});\n"
         "P.event.listen('calistir', (e) => { try { Promise.resolve((0, eval)(e.payload)).catch(hata); } catch (err) { hata(err); } },\n"
         "               {target: P.window.label})\n"
         "  .then(() => rapor({sayfa: 'deneme', pencere: P.window.label}));\n"
         "</script>"},
    };
}

Harness::Harness(std::vector<std::unique_ptr<host::Plugin>> plugins, std::optional<host::Image> icon,
                 std::optional<host::ipc::IzinTablosu> permissions, std::vector<std::string> first_scripts)
    : data_home("XDG_DATA_HOME", (tmp.path + "/data").c_str()),
      config_home("XDG_CONFIG_HOME", (tmp.path + "/config").c_str()) {
    // Shared so that the asset closure, copied into both opts and ctx, reads one table that
    // outlives this constructor.
    auto table = std::make_shared<std::map<std::string, std::string>>(pages());
    host::BackendOptions opts;
    opts.identifier = "example.tasmiro.deneme";
    opts.product_name = "Perlo";
    opts.assets = [table](std::string_view key) -> std::optional<std::vector<uint8_t>> {
        auto it = table->find(std::string(key));
        if (it == table->end()) return std::nullopt;
        return std::vector<uint8_t>(it->second.begin(), it->second.end());
    };
    opts.default_icon = icon;
    host::Context ctx;
    ctx.product_name = "Perlo";
    ctx.version = "0.3.0";
    ctx.identifier = opts.identifier;
    ctx.assets = opts.assets;
    ctx.default_icon = icon;
    ctx.init_scripts = std::move(first_scripts);
    // The given scripts come first and the host's follow, so the tests' scripts are injected
    // before the host's.
    for (auto& s : perlo_init_scripts()) ctx.init_scripts.push_back(std::move(s));
    if (permissions) ctx.checker = std::make_shared<host::ipc::CallChecker>(std::move(*permissions));

    host::Builder b;
    for (auto& p : plugins) b.plugin(std::move(p));
    // The handler may run on any thread that delivers calls, so everything it shares with the test
    // is guarded by mu_.
    b.invoke_handler([this](host::Call&& c) {
        {
            std::lock_guard<std::mutex> g(mu_);
            // Every command is recorded, including ones this handler refuses by returning false.
            handled_.push_back(c.name);
        }
        if (c.name == "report") {
            {
                std::lock_guard<std::mutex> g(mu_);
                // reports_ and used_ grow together under one lock, so wait_report can index both
                // with the same i.
                reports_.push_back(c.args.value);
                used_.push_back(false);
            }
            cv_.notify_all();
            c.responder.resolve(nullptr);
            return true;
        }
        if (c.name == "echo") {
            c.responder.resolve(c.args.value);
            return true;
        }
        if (c.name == "fail") {
            c.responder.reject("bilerek reddedildi");
            return true;
        }
        if (c.name == "later") {
            // Answered from another thread.
            host::Responder r = c.responder;
            // The responder is copied into the detached thread, which resolves the call after the
            // handler has returned.
            json v = c.args.value;
            std::thread([r, v] { r.resolve(v); }).detach();
            return true;
        }
        return false;
    });
    auto built = b.build(host::make_backend(opts), std::move(ctx), {"perlo-test"});
    // On failure app stays null, which the destructor checks before cleanup.
    if (!built) {
        ADD_FAILURE() << built.error();
        return;
    }
    app = built.value();
}

Harness::~Harness() {
    if (app) app->cleanup();
}

void Harness::run(const std::function<void()>& body) {
    std::thread worker;
    // The worker starts from inside the loop's start callback; app->exit(0) ends the loop, and run
    // returns only after the worker is joined.
    app->backend().run([&] {
        worker = std::thread([&] {
            body();
            app->exit(0);
        });
    });
    worker.join();
}

namespace {

// CPU seconds used so far by this process and its children (the web engine's processes).
double cpu_of_this_and_children() {
    // Parses /proc/<pid>/stat: after the command name in parentheses (found with rfind, since the
    // name may itself contain ')'), it reads state and ppid, skips nine fields and sums utime,
    // stime, cutime and cstime.
    auto stat_of = [](const std::string& path, long* parent) -> long {
        // Read with plain calls: a process that ends while it is read fails the
        // read (ESRCH), which a file stream would throw for.
        std::string text;
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return 0;
        char buf[1024];
        ssize_t n = read(fd, buf, sizeof buf);
        ::close(fd);
        if (n <= 0) return 0;
        text.assign(buf, static_cast<size_t>(n));
        auto close = text.rfind(')');
        if (close == std::string::npos) return 0;
        std::istringstream fields(text.substr(close + 2));
        std::string state;
        long ppid = 0, skip = 0, utime = 0, stime = 0, cutime = 0, cstime = 0;
        fields >> state >> ppid;
        for (int i = 0; i < 9; ++i) fields >> skip;
        fields >> utime >> stime >> cutime >> cstime;
        if (parent) *parent = ppid;
        return utime + stime + cutime + cstime;
    };
    // This process's own line already includes the cutime and cstime of its children that have
    // been waited for; the loop adds each live direct child's total.
    long ticks = stat_of("/proc/self/stat", nullptr);
    const long me = getpid();
    for (const auto& e : std::filesystem::directory_iterator("/proc", std::filesystem::directory_options::skip_permission_denied)) {
        const std::string name = e.path().filename().string();
        // Only all-digit entries of /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        long parent = 0;
        long t = stat_of(e.path().string() + "/stat", &parent);
        if (parent == me) ticks += t;
    }
    // Clock ticks to seconds: 250 ticks at 100 ticks per second give 2.5 s.
    return static_cast<double>(ticks) / sysconf(_SC_CLK_TCK);
}

}  // namespace

json Harness::wait_report(const std::function<bool(const json&)>& match) {
    // A report is waited for 20 s, and further while the test and its web processes keep
    // working towards it (a busy machine runs a heavy page slowly), 10 s at a time up to 100 s:
    // a page that hangs or never sends idles and fails at 20 s.
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    auto deadline = start + std::chrono::seconds(20);
    double used = cpu_of_this_and_children();
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
        // Each report is handed out once, so a later wait finds a later one.
        for (size_t i = 0; i < reports_.size(); ++i) {
            if (used_[i] || !match(reports_[i])) continue;
            used_[i] = true;
            return reports_[i];
        }
        // wait_until releases mu_ while waiting; a wakeup before the deadline rescans the reports.
        if (cv_.wait_until(lk, deadline) == std::cv_status::timeout) {
            const double was = used;
            used = cpu_of_this_and_children();
            // On timeout, 0.2 s or more of new CPU time before the 100 s mark grants 10 s more: a
            // first timeout at 20 s with 3 s used gives a deadline at 30 s, and the last extension
            // can run until about 110 s.
            if (used - was >= 0.2 && clock::now() < start + std::chrono::seconds(100)) {
                deadline = clock::now() + std::chrono::seconds(10);
                continue;
            }
            ADD_FAILURE() << "no matching report; reports so far: " << json(reports_).dump();
            return json::object();
        }
    }
}

host::Window Harness::open(host::WindowConfig cfg) {
    if (cfg.url.empty()) cfg.url = "deneme.html";
    // The label is copied because cfg is passed on and only the label is needed for the wait.
    std::string label = cfg.label;
    auto w = app->create_window(cfg);
    if (!w) {
        ADD_FAILURE() << w.error();
        // Aborts because no Window can be returned to the caller.
        std::abort();
    }
    // The page sends this report only after its "calistir" listener is registered, so exec calls
    // made after open reach it.
    wait_report([&](const json& r) { return r.value("sayfa", "") == "deneme" && r.value("pencere", "") == label; });
    return w.value();
}

void Harness::exec(const std::string& label, const std::string& code) {
    // The code goes as a JSON string payload, which the page passes to eval.
    auto r = app->emit_to(label, "calistir", host::json_string(code));
    EXPECT_TRUE(r.ok()) << r.error();
}

std::vector<std::string> Harness::handled() {
    std::lock_guard<std::mutex> g(mu_);
    return handled_;
}

BusService::BusService(const char* script, const std::string& record, const std::string& extra) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    // The child sends its standard output into the pipe; exit code 99 marks a failed exec.
    if (pid_ == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        if (extra.empty())
            execl(PERLO_TEST_PYTHON, PERLO_TEST_PYTHON, script, record.c_str(), nullptr);
        else
            execl(PERLO_TEST_PYTHON, PERLO_TEST_PYTHON, script, record.c_str(), extra.c_str(), nullptr);
        // _exit keeps the forked child from running the parent's atexit handlers and flushing its
        // stdio buffers.
        _exit(99);
    }
    // The parent closes the write end so fgets sees end of file if the child dies before writing.
    close(fds[1]);
    FILE* f = fdopen(fds[0], "r");
    char line[64] = {};
    // Ready only when the first line is exactly "ready\n".
    ready_ = f && std::fgets(line, sizeof line, f) && std::string(line) == "ready\n";
    if (f) std::fclose(f);
}

BusService::~BusService() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

host::WindowConfig hidden_window(const std::string& label, const std::string& url) {
    host::WindowConfig c;
    c.label = label;
    c.url = url;
    c.title = label;
    c.width = 320;
    c.height = 240;
    c.x = 700;
    c.y = 10;
    c.visible = false;
    return c;
}

// Each key gets one grant for the yerel_koken origin with the label pattern "*", which compile is
// expected to accept.
host::ipc::IzinTablosu local_only_table(const std::vector<std::string>& keys) {
    host::ipc::IzinTablosu t;
    t.uygulama_bildirgesi_var = true;
    for (const auto& key : keys)
        t.izin_verilen[key] = {host::ipc::KomutYetkisi{
            host::ipc::Koken::yerel_koken(), {host::ipc::LabelPattern::compile("*").value()}, {}, std::nullopt}};
    return t;
}

LoopbackServer::LoopbackServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address asks for port 0, so the kernel picks a free port, read back by
    // getsockname.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 64) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ADD_FAILURE() << "cannot listen on a loopback port";
        return;
    }
    port_ = ntohs(a.sin_port);
    // The serving thread starts only after the socket listens, so it never sees an invalid
    // listener.
    thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
    // stop_ is set before shutdown wakes the blocked accept4, so serve takes the failure as a
    // request to stop.
    stop_ = true;
    if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
}

void LoopbackServer::page(const std::string& path, const std::string& html) {
    std::lock_guard<std::mutex> g(mu_);
    pages_[path] = html;
}

std::vector<std::string> LoopbackServer::requests() {
    std::lock_guard<std::mutex> g(mu_);
    return requests_;
}

std::optional<std::string> LoopbackServer::wait_request(const std::function<bool(const std::string&)>& match,
                                                        size_t from) {
    std::unique_lock<std::mutex> lk(mu_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        // Requests before `from` are skipped, so a caller can wait only for requests made after a
        // known count.
        for (size_t i = from; i < requests_.size(); ++i)
            if (match(requests_[i])) return requests_[i];
        if (cv_.wait_until(lk, deadline) == std::cv_status::timeout) return std::nullopt;
    }
}

// One request per connection: read the head, answer, close.
void LoopbackServer::serve() {
    while (!stop_) {
        int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            if (stop_) return;
            continue;
        }
        // A connection opened ahead of a request that never comes is dropped.
        timeval limit{1, 0};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string head;
        char buf[4096];
        // Reads until the blank line that ends the head, or 64 KiB.
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < (1 << 16)) {
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            head.append(buf, static_cast<size_t>(n));
        }
        std::string path;
        size_t sp = head.find(' ');
        // The path is the text between the first and second spaces: "GET /a?x=1 HTTP/1.1" gives
        // "/a?x=1".
        if (sp != std::string::npos) path = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
        std::string body, status = "404 Not Found";
        {
            std::lock_guard<std::mutex> g(mu_);
            requests_.push_back(path);
            // The page lookup ignores the query, while the recorded path keeps it.
            auto it = pages_.find(path.substr(0, path.find('?')));
            if (it != pages_.end()) {
                body = it->second;
                status = "200 OK";
            }
        }
        cv_.notify_all();
        std::string answer = "HTTP/1.1 " + status +
                             "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        for (size_t at = 0; at < answer.size();) {
            // MSG_NOSIGNAL turns a peer that has closed into an error rather than a SIGPIPE.
            ssize_t n = send(c, answer.data() + at, answer.size() - at, MSG_NOSIGNAL);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        close(c);
    }
}

bool eventually(const std::function<bool()>& cond) {
    // 1000 tries 10 ms apart, then a final check.
    for (int i = 0; i < 1000; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

}  // namespace perlo::test
