// The single-instance component: a lock file marks the running instance and a
// Unix stream socket beside it takes the hand-over of later starts.
//
// Both live in the per-user runtime folder and are named by the identifier with
// the suffixes "-sim" (lock) and "-siw" (socket). A hand-over is the tag 0x606
// as four little-endian bytes followed by the text "cwd|arg0|arg1…" and its NUL;
// the running instance answers one byte once its callback has run.
//
// Behind the hand-over's NUL a start may add its activation record, which
// receivers that do not know it never read: the tag 0x607 as four
// little-endian bytes, the start's startup-notification id (DESKTOP_STARTUP_ID),
// "|", its activation token (XDG_ACTIVATION_TOKEN), and a NUL; either text may
// be empty. The running instance raises its window with them, so that the
// window manager lets the raise through as the user's. Both go out in one
// write; a receiver that has read a hand-over with the start of a record
// behind it waits for the rest of the record (or the stream's end), and one
// with nothing behind it handles the hand-over at once, as before.
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "host/core/handover.hpp"
#include "host/core/platform.hpp"
#include "host/core/utf8.hpp"
#include "host/gtk/gtk_internal.hpp"

namespace perlo::host {

namespace gtk {

Result<std::string> runtime_dir() {
    const char* rt = std::getenv("XDG_RUNTIME_DIR");
    if (rt && rt[0] == '/') return std::string(rt);
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
    std::string dir = base + "/perlo-" + std::to_string(getuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return err("cannot create " + dir + ": " + std::strerror(errno));
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) return err("cannot read " + dir + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 07777) != 0700)
        return err(dir + " is not a private folder of this user");
    return dir;
}

}  // namespace gtk

namespace {

constexpr unsigned kActivationTag = 0x607;
// The longest activation record: its tag, two tokens of at most 255 bytes, "|" and NUL.
constexpr size_t kMaxActivationRecord = 4 + 255 + 1 + 255 + 1;

void append_tag(std::string& out, unsigned tag) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((tag >> (8 * i)) & 0xFF));
}

unsigned read_tag(std::string_view in) {
    unsigned tag = 0;
    for (int i = 0; i < 4; ++i) tag |= static_cast<unsigned>(static_cast<unsigned char>(in[i])) << (8 * i);
    return tag;
}

// The activation record of this start, or nothing when it brought neither.
std::string activation_record() {
    const gtk::Activation& a = gtk::launch_activation();
    if (a.startup_id.empty() && a.wayland_token.empty()) return {};
    std::string out;
    append_tag(out, kActivationTag);
    out += a.startup_id + "|" + a.wayland_token;
    out.push_back('\0');
    return out;
}

// What follows a hand-over's NUL: whether it is complete (a whole record, or
// something that is no record at all) and the activation it carries.
struct Trailer {
    bool complete = false;
    std::optional<gtk::Activation> activation;
};

Trailer read_trailer(std::string_view rest, bool ended) {
    Trailer t;
    std::string tag;
    append_tag(tag, kActivationTag);
    // Nothing, or something that is no activation record: the hand-over stands alone.
    if (rest.empty() || rest.substr(0, 4) != std::string_view(tag).substr(0, std::min<size_t>(rest.size(), 4))) {
        t.complete = true;
        return t;
    }
    size_t nul = rest.size() > 4 ? rest.find('\0', 4) : std::string_view::npos;
    if (nul == std::string_view::npos) {
        t.complete = ended;  // the rest of the record is on its way
        return t;
    }
    t.complete = true;
    std::string_view text = rest.substr(4, nul - 4);
    size_t bar = text.find('|');
    gtk::Activation a;
    a.startup_id = std::string(text.substr(0, bar));
    if (bar != std::string_view::npos) a.wayland_token = std::string(text.substr(bar + 1));
    if (!gtk::usable_token(a.startup_id)) a.startup_id.clear();
    if (!gtk::usable_token(a.wayland_token)) a.wayland_token.clear();
    if (!a.startup_id.empty() || !a.wayland_token.empty()) t.activation = std::move(a);
    return t;
}

// Peers read at the same time; more wait in the socket's backlog until one leaves.
constexpr size_t kMaxPeers = 16;
// After an accept that failed for want of resources (descriptors, memory), the
// socket is looked at again after this pause instead of at once.
constexpr guint kAcceptRetryMs = 250;

bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool same_user(int fd) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == getuid();
}

bool socket_address(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

std::string working_dir() {
    std::string buf(PATH_MAX, '\0');
    if (!getcwd(buf.data(), buf.size())) return {};
    buf.resize(std::strlen(buf.c_str()));
    return valid_utf8(buf) ? buf : std::string();
}

class SingleInstance final : public Plugin {
public:
    explicit SingleInstance(SecondInstanceCallback cb) : cb_(std::move(cb)) {}
    ~SingleInstance() override { release(); }

    std::string name() const override { return "single-instance"; }

    Result<void> init(App& app) override {
        app_ = &app;
        auto dir = gtk::runtime_dir();
        if (!dir) return {};  // no usable folder: an ordinary start
        const std::string& id = app.context().identifier;
        lock_path_ = dir.value() + "/" + id + "-sim";
        socket_path_ = dir.value() + "/" + id + "-siw";
        int fd = open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return {};  // counts as a first start
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            lock_fd_ = fd;
            start_listening();
            return {};
        }
        if (errno != EWOULDBLOCK) {
            close(fd);
            return {};
        }
        // Another instance holds the lock. The descriptor stays open unused.
        second_start(app);
        return {};
    }

    void on_exit(App&) override { release(); }

    // A restart that started nothing: the role is taken back when no other
    // start has taken it meanwhile (then this run goes on without it).
    void on_resume(App&) override {
        if (lock_path_.empty() || lock_fd_ >= 0) return;
        int fd = open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            return;
        }
        lock_fd_ = fd;
        start_listening();
    }

private:
    struct Peer {
        SingleInstance* owner = nullptr;
        int fd = -1;
        guint source = 0;
        guint timer = 0;  // the peer's deadline
        std::string data;
        size_t scanned = 4;  // bytes already searched for the closing NUL
        size_t nul = std::string::npos;  // where the hand-over's text ends
    };

    // Hands this start over to the running instance and ends the process; when
    // nothing listens, returns and the start goes on as an independent one.
    void second_start(App& app) {
        sockaddr_un addr{};
        if (!socket_address(socket_path_, addr)) return;
        int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) return;
        if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || !same_user(s)) {
            close(s);
            return;
        }
        std::string msg;
        append_tag(msg, kHandoverTag);
        msg += handover_text(working_dir(), app.args());
        msg += activation_record();
        if (!write_all(s, msg.data(), msg.size())) {
            close(s);
            return;
        }
        shutdown(s, SHUT_WR);
        // Waits until the running instance has handled the hand-over.
        char ack;
        while (read(s, &ack, 1) < 0 && errno == EINTR) {
        }
        close(s);
        app.exit_now(0);
    }

    void start_listening() {
        sockaddr_un addr{};
        if (!socket_address(socket_path_, addr)) return;
        int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (s < 0) return;
        // Only the lock holder gets here, so a socket file left behind is stale.
        unlink(socket_path_.c_str());
        if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 16) != 0) {
            close(s);
            return;
        }
        listen_fd_ = s;
        watch_listener();
    }

    void watch_listener() { listen_source_ = g_unix_fd_add(listen_fd_, G_IO_IN, &SingleInstance::on_accept, this); }

    // Stops watching the socket. With a pause, it is watched again after it;
    // without one, when a peer leaves.
    void pause_listener(guint pause_ms) {
        listen_source_ = 0;  // the caller returns G_SOURCE_REMOVE
        if (pause_ms) retry_source_ = g_timeout_add(pause_ms, &SingleInstance::on_retry, this);
    }

    static gboolean on_retry(gpointer self_p) {
        auto* self = static_cast<SingleInstance*>(self_p);
        self->retry_source_ = 0;
        if (self->listen_fd_ >= 0 && !self->listen_source_) self->watch_listener();
        return G_SOURCE_REMOVE;
    }

    static gboolean on_accept(gint fd, GIOCondition, gpointer self_p) {
        auto* self = static_cast<SingleInstance*>(self_p);
        for (;;) {
            if (self->peers_.size() >= kMaxPeers) {
                self->pause_listener(0);
                return G_SOURCE_REMOVE;
            }
            int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (c < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                // Out of descriptors or memory: the connection stays queued and
                // the socket readable, so looking again at once would spin.
                self->pause_listener(kAcceptRetryMs);
                return G_SOURCE_REMOVE;
            }
            // Only starts of this same user may hand over.
            if (!same_user(c)) {
                close(c);
                continue;
            }
            auto peer = std::make_unique<Peer>();
            peer->owner = self;
            peer->fd = c;
            peer->source = g_unix_fd_add(c, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), &SingleInstance::on_peer, self);
            // A peer that does not finish its hand-over in time is dropped.
            peer->timer = g_timeout_add(gtk::handover_peer_deadline_ms, &SingleInstance::on_deadline, peer.get());
            self->peers_[c] = std::move(peer);
        }
        return G_SOURCE_CONTINUE;
    }

    static gboolean on_deadline(gpointer peer_p) {
        auto* peer = static_cast<Peer*>(peer_p);
        peer->timer = 0;
        peer->owner->drop_peer(peer->fd, false);
        return G_SOURCE_REMOVE;
    }

    static gboolean on_peer(gint fd, GIOCondition, gpointer self_p) {
        auto* self = static_cast<SingleInstance*>(self_p);
        auto it = self->peers_.find(fd);
        if (it == self->peers_.end()) return G_SOURCE_REMOVE;
        Peer& p = *it->second;
        char buf[4096];
        bool ended = false;
        for (;;) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) {
                p.data.append(buf, static_cast<size_t>(n));
                // Only the new bytes are searched for the end of the text.
                if (p.nul == std::string::npos && p.data.size() > p.scanned) {
                    const void* at = std::memchr(p.data.data() + p.scanned, '\0', p.data.size() - p.scanned);
                    if (at) p.nul = static_cast<size_t>(static_cast<const char*>(at) - p.data.data());
                    p.scanned = p.data.size();
                }
                // A text longer than any real start's hand-over is dropped
                // unread; what follows a whole one is read no further than an
                // activation record can reach.
                if (p.nul == std::string::npos ? p.data.size() >= 4 + kHandoverMaxBytes
                                               : p.data.size() > p.nul + 1 + kMaxActivationRecord) {
                    if (p.nul != std::string::npos && p.nul - 4 < kHandoverMaxBytes) {
                        ended = true;
                        break;
                    }
                    p.source = 0;
                    self->drop_peer(fd, false);
                    return G_SOURCE_REMOVE;
                }
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            ended = true;  // end of stream or an error
            break;
        }
        const bool complete = p.nul != std::string::npos;
        if (!complete && !ended) return G_SOURCE_CONTINUE;
        if (p.data.size() < 4) {
            p.source = 0;
            self->drop_peer(fd, false);
            return G_SOURCE_REMOVE;
        }
        unsigned tag = read_tag(p.data);
        if (tag == kHandoverTag) {
            Trailer trailer;
            if (complete) {
                trailer = read_trailer(std::string_view(p.data).substr(p.nul + 1), ended);
                if (!trailer.complete) return G_SOURCE_CONTINUE;
            }
            std::optional<Handover> h = read_handover(std::string_view(p.data).substr(4));
            if (!h) {
                p.source = 0;
                self->drop_peer(fd, false);
                return G_SOURCE_REMOVE;
            }
            std::optional<gtk::ActivationScope> scope;
            if (trailer.activation) scope.emplace(std::move(*trailer.activation));
            if (self->cb_ && self->app_) self->cb_(*self->app_, std::move(h->args), std::move(h->cwd));
        }
        p.source = 0;
        self->drop_peer(fd, true);
        return G_SOURCE_REMOVE;
    }

    // Answers the peer (after its hand-over was handled) and forgets it. A
    // callback that drops its own peer clears that source's id first and
    // returns G_SOURCE_REMOVE.
    void drop_peer(int fd, bool ack) {
        auto it = peers_.find(fd);
        if (it == peers_.end()) return;
        Peer& p = *it->second;
        if (p.source) g_source_remove(p.source);
        if (p.timer) g_source_remove(p.timer);
        if (ack) {
            char one = 1;
            (void)write_all(fd, &one, 1);
        }
        close(fd);
        peers_.erase(it);
        // A slot is free again: take the next waiting start.
        if (listen_fd_ >= 0 && !listen_source_ && !retry_source_) watch_listener();
    }

    void release() {
        for (auto& [fd, p] : peers_) {
            if (p->source) g_source_remove(p->source);
            if (p->timer) g_source_remove(p->timer);
            close(fd);
        }
        peers_.clear();
        if (listen_source_) g_source_remove(listen_source_);
        listen_source_ = 0;
        if (retry_source_) g_source_remove(retry_source_);
        retry_source_ = 0;
        if (listen_fd_ >= 0) {
            close(listen_fd_);
            unlink(socket_path_.c_str());
            listen_fd_ = -1;
        }
        if (lock_fd_ >= 0) {
            flock(lock_fd_, LOCK_UN);
            close(lock_fd_);
            lock_fd_ = -1;
        }
    }

    SecondInstanceCallback cb_;
    App* app_ = nullptr;
    std::string lock_path_, socket_path_;
    int lock_fd_ = -1;
    int listen_fd_ = -1;
    guint listen_source_ = 0;
    guint retry_source_ = 0;
    std::map<int, std::unique_ptr<Peer>> peers_;
};

}  // namespace

std::unique_ptr<Plugin> make_single_instance(SecondInstanceCallback cb) {
    return std::make_unique<SingleInstance>(std::move(cb));
}

}  // namespace perlo::host
