// Windows of the real backend as the X server sees them: size hints, stacking
// and taskbar state, decorations and functions, visual, position, focus,
// attention, closing and the icon badge.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "host/gtk/gtk_internal.hpp"
#include "host/gtk/shape.hpp"
#include "tests/gtk/harness.hpp"

// Xlib's macros (None, Bool, Status…) last, after every C++ header.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace perlo::test {
namespace {

using host::WindowConfig;

// A separate client connection to the test's X server.
class XServer {
public:
    // XOpenDisplay(nullptr) follows DISPLAY and returns null on failure, which ok() reports.
    XServer() : d_(XOpenDisplay(nullptr)) {}
    ~XServer() {
        if (d_) XCloseDisplay(d_);
    }
    bool ok() const { return d_ != nullptr; }

    // The top-level window with this title (no window manager: children of the root).
    ::Window find(const std::string& title) {
        ::Window root_ret, parent, *kids = nullptr;
        unsigned n = 0;
        ::Window found = 0;
        // Without a window manager, top-level windows are direct children of the root. The first
        // child whose _NET_WM_NAME bytes equal the title wins; if none matches, the result is 0.
        XQueryTree(d_, DefaultRootWindow(d_), &root_ret, &parent, &kids, &n);
        for (unsigned i = 0; i < n && !found; ++i) {
            auto name = bytes(kids[i], "_NET_WM_NAME");
            if (std::string(name.begin(), name.end()) == title) found = kids[i];
        }
        if (kids) XFree(kids);
        return found;
    }
    std::vector<unsigned char> bytes(::Window w, const char* prop) {
        std::vector<unsigned char> out;
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        // The length argument counts 32-bit units, so up to 4 MiB is read. Only 8-bit data is
        // kept; anything else leaves the result empty.
        if (XGetWindowProperty(d_, w, atom(prop), 0, 1 << 20, False, AnyPropertyType, &type, &format, &count, &after,
                               &data) == Success &&
            data && format == 8)
            out.assign(data, data + count);
        if (data) XFree(data);
        return out;
    }
    // A property of 32-bit items (Xlib hands them over as longs).
    std::optional<std::vector<long>> longs(::Window w, const char* prop) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        // Returns nullopt when the property is absent or not 32-bit, so a missing property can be
        // told apart from an empty one. The larger limit leaves room for _NET_WM_ICON.
        std::optional<std::vector<long>> out;
        if (XGetWindowProperty(d_, w, atom(prop), 0, 1 << 22, False, AnyPropertyType, &type, &format, &count, &after,
                               &data) == Success &&
            data && format == 32) {
            // count is a number of items, not bytes, and each item sits in a long.
            auto* p = reinterpret_cast<long*>(data);
            out = std::vector<long>(p, p + count);
        }
        if (data) XFree(data);
        return out;
    }
    bool has_state(::Window w, const char* state) {
        // A window without _NET_WM_STATE has no state at all.
        auto v = longs(w, "_NET_WM_STATE");
        if (!v) return false;
        for (long a : *v)
            if (static_cast<Atom>(a) == atom(state)) return true;
        return false;
    }
    XSizeHints hints(::Window w) {
        // Zero-initialised, so if WM_NORMAL_HINTS is missing the flags stay 0 and no PMinSize or
        // PMaxSize check passes.
        XSizeHints h{};
        long supplied = 0;
        XGetWMNormalHints(d_, w, &h, &supplied);
        return h;
    }
    bool urgent(::Window w) {
        XWMHints* h = XGetWMHints(d_, w);
        bool u = h && (h->flags & XUrgencyHint);
        if (h) XFree(h);
        return u;
    }
    // Whether the window takes the focus when clicked (the WM_HINTS input field).
    bool accepts_input(::Window w) {
        XWMHints* h = XGetWMHints(d_, w);
        // Counts only if InputHint is set and its input field is true.
        bool in = h && (h->flags & InputHint) && h->input;
        if (h) XFree(h);
        return in;
    }
    XWindowAttributes attributes(::Window w) {
        XWindowAttributes a{};
        XGetWindowAttributes(d_, w, &a);
        return a;
    }
    // The ARGB pixel (x, y) of the first image of _NET_WM_ICON, and its width.
    std::pair<long, unsigned long> icon_pixel(::Window w, int x, int y) {
        auto v = longs(w, "_NET_WM_ICON");
        // _NET_WM_ICON holds width, height, then width × height ARGB values for the first image.
        // For the 32-wide icon, (31, 31) sits at 2 + 31·32 + 31 = 1025.
        if (!v || v->size() < 2) return {0, 0};
        long width = (*v)[0];
        size_t at = 2 + static_cast<size_t>(y * width + x);
        if (at >= v->size()) return {width, 0};
        // The mask keeps 32 bits, since a long can be wider and a value with the top bit set would
        // otherwise compare unequal to, say, 0xFF0000FF.
        return {width, static_cast<unsigned long>((*v)[at]) & 0xFFFFFFFFul};
    }
    // The pixel the window shows at (x, y), as 0xRRGGBB.
    unsigned long pixel(::Window w, int x, int y) {
        // Reads one pixel as a 1×1 ZPixmap; when no image comes back, a fixed value is returned
        // instead.
        XImage* im = XGetImage(d_, w, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!im) return 0xDEAD;
        unsigned long p = XGetPixel(im, 0, 0) & 0xFFFFFF;
        XDestroyImage(im);
        return p;
    }
    // only_if_exists is False, so the atom is created if needed and never comes back as None.
    Atom atom(const char* name) { return XInternAtom(d_, name, False); }
    void sync() { XSync(d_, False); }

private:
    Display* d_;
};

// Each field here is one the attribute test checks on the X side: a fixed size of 380×420 at (100,
// 50), above other windows, out of the taskbar and pager, frameless, 32-bit, not focused on map,
// without a shadow.
WindowConfig notification_window(const std::string& title) {
    WindowConfig c;
    c.label = "bildirim";
    c.url = "deneme.html";
    c.title = title;
    c.width = 380;
    c.height = 420;
    c.x = 100;
    c.y = 50;
    c.resizable = false;
    c.minimizable = false;
    c.visible = true;
    c.transparent = true;
    c.decorations = false;
    c.always_on_top = true;
    c.focus = false;
    c.skip_taskbar = true;
    c.shadow = false;
    return c;
}

// Centred with a minimum size of 300×200 and no maximum; on the 1280×800 test screen it lands at
// (440, 250).
WindowConfig main_window(const std::string& title) {
    WindowConfig c;
    c.label = "ana";
    c.url = "deneme.html";
    c.title = title;
    c.width = 400;
    c.height = 300;
    c.min_width = 300;
    c.min_height = 200;
    c.center = true;
    c.visible = true;
    return c;
}

// A yes/no answer of the window layer; a failed question counts as `fallback`.
bool answer(const host::Result<bool>& r, bool fallback) { return r.ok() ? r.value() : fallback; }

// _MOTIF_WM_HINTS is [flags, functions, decorations, …]. These are the flag bits saying which of
// the next fields are valid, and the function bits checked below.
constexpr long kMwmFunctions = 1, kMwmDecorations = 2;
constexpr long kFuncResize = 2, kFuncMinimize = 8, kFuncMaximize = 16, kFuncClose = 32;

TEST(Window, AttributesReachTheXServer) {
    Harness h;
    XServer x;
    ASSERT_TRUE(x.ok());
    h.run([&] {
        // Created hidden and shown later, as the program does with its
        // notification window: the position holds all the same.
        auto hidden = notification_window("Bildirimler deneme");
        // Created hidden and shown afterwards. The fallback true makes a failed is_visible query
        // count as visible, so such a failure cannot pass the check.
        hidden.visible = false;
        auto note = h.open(hidden);
        EXPECT_FALSE(answer(note.is_visible(), true));
        ASSERT_TRUE(note.show().ok());
        auto ana = h.open(main_window("Ana deneme"));
        ::Window nw = 0, aw = 0;
        // The assignments inside the predicate keep the window ids found; both titles must be
        // present.
        ASSERT_TRUE(eventually([&] { return (nw = x.find("Bildirimler deneme")) && (aw = x.find("Ana deneme")); }));
        // Properties are read only once the window is mapped, so each later check sees what the
        // program set.
        ASSERT_TRUE(eventually([&] { return x.attributes(nw).map_state == IsViewable; }));

        // The notification window: fixed size, above others, out of the taskbar,
        // frameless, transparent, unfocused on map, without a shadow.
        XSizeHints nh = x.hints(nw);
        // Both the minimum and maximum size hints are set to 380×420, which is how a fixed size
        // appears to the X server.
        EXPECT_TRUE(nh.flags & PMinSize);
        EXPECT_TRUE(nh.flags & PMaxSize);
        EXPECT_EQ(nh.min_width, 380);
        EXPECT_EQ(nh.min_height, 420);
        EXPECT_EQ(nh.max_width, 380);
        EXPECT_EQ(nh.max_height, 420);
        EXPECT_TRUE(x.has_state(nw, "_NET_WM_STATE_ABOVE"));
        EXPECT_TRUE(x.has_state(nw, "_NET_WM_STATE_SKIP_TASKBAR"));
        EXPECT_TRUE(x.has_state(nw, "_NET_WM_STATE_SKIP_PAGER"));
        auto mwm = x.longs(nw, "_MOTIF_WM_HINTS");
        ASSERT_TRUE(mwm && mwm->size() >= 3);
        EXPECT_TRUE((*mwm)[0] & kMwmDecorations);
        // With the decorations bit valid, a decorations field of 0 asks for no frame.
        EXPECT_EQ((*mwm)[2], 0);
        EXPECT_TRUE((*mwm)[0] & kMwmFunctions);
        // Among the functions, only close is allowed: no minimise, maximise or resize.
        EXPECT_FALSE((*mwm)[1] & kFuncMinimize);
        EXPECT_FALSE((*mwm)[1] & kFuncMaximize);
        EXPECT_FALSE((*mwm)[1] & kFuncResize);
        EXPECT_TRUE((*mwm)[1] & kFuncClose);
        // A depth of 32 means an ARGB visual, which transparency needs.
        EXPECT_EQ(x.attributes(nw).depth, 32);
        // A _NET_WM_USER_TIME of 0 asks the window manager not to focus the window when it is
        // mapped.
        EXPECT_EQ(x.longs(nw, "_NET_WM_USER_TIME"), std::vector<long>{0});
        // Focusable all the same once it is on screen.
        EXPECT_TRUE(eventually([&] {
            // XSync first, so each poll reads properties the program's side has already flushed.
            x.sync();
            return x.accepts_input(nw);
        }));
        EXPECT_EQ(x.longs(nw, "_COMPTON_SHADOW"), std::vector<long>{0});
        EXPECT_EQ(x.attributes(nw).x, 100);
        EXPECT_EQ(x.attributes(nw).y, 50);

        // The main window: a minimum but no maximum, centred on the 1280 × 800
        // screen, ordinary stacking, frame and visual.
        XSizeHints ah = x.hints(aw);
        EXPECT_TRUE(ah.flags & PMinSize);
        EXPECT_EQ(ah.min_width, 300);
        EXPECT_EQ(ah.min_height, 200);
        EXPECT_FALSE(ah.flags & PMaxSize);
        EXPECT_FALSE(x.has_state(aw, "_NET_WM_STATE_ABOVE"));
        EXPECT_FALSE(x.has_state(aw, "_NET_WM_STATE_SKIP_TASKBAR"));
        auto amwm = x.longs(aw, "_MOTIF_WM_HINTS");
        // Any of these means framed: no hints, a decorations field that is not marked valid, or
        // nonzero decorations.
        EXPECT_TRUE(!amwm || amwm->empty() || !((*amwm)[0] & kMwmDecorations) || (*amwm)[2] != 0);
        EXPECT_NE(x.attributes(aw).depth, 32);
        // (1280 − 400) / 2 = 440 and (800 − 300) / 2 = 250.
        EXPECT_EQ(x.attributes(aw).x, (1280 - 400) / 2);
        EXPECT_EQ(x.attributes(aw).y, (800 - 300) / 2);

        // The read-only window queries.
        struct Q {
            host::Window* w;
            const char* what;
            json want;
        } qs[] = {
            {&note, "title", "Bildirimler deneme"},
            {&note, "inner_size", {{"width", 380}, {"height", 420}}},
            {&note, "outer_position", {{"x", 100}, {"y", 50}}},
            {&note, "inner_position", {{"x", 100}, {"y", 50}}},
            {&note, "is_decorated", false},
            {&note, "is_resizable", false},
            {&note, "is_minimizable", false},
            {&note, "is_closable", true},
            {&note, "is_always_on_top", true},
            {&note, "is_visible", true},
            {&note, "is_fullscreen", false},
            {&note, "is_minimized", false},
            {&note, "is_enabled", true},
            {&note, "scale_factor", 1.0},
            {&ana, "inner_size", {{"width", 400}, {"height", 300}}},
            {&ana, "is_decorated", true},
            {&ana, "is_resizable", true},
            {&ana, "is_maximizable", true},
            {&ana, "is_minimizable", true},
            {&ana, "is_always_on_top", false},
            {&ana, "is_maximized", false},
        };
        // Each query must succeed and return exactly the JSON listed; a query error stops the test
        // with its message.
        for (const Q& q : qs) {
            auto r = q.w->query(q.what);
            ASSERT_TRUE(r.ok()) << q.what << ": " << r.error();
            EXPECT_EQ(r.value(), q.want) << q.w->label() << " " << q.what;
        }
        auto theme = ana.query("theme");
        ASSERT_TRUE(theme.ok());
        EXPECT_TRUE(theme.value() == "light" || theme.value() == "dark") << theme.value();
        // An unknown query name is an error, not an empty result.
        EXPECT_FALSE(ana.query("no_such_query").ok());

        // The result is a Result of an optional, so both the call and the presence of a primary
        // monitor are checked.
        auto mon = h.app->primary_monitor();
        ASSERT_TRUE(mon.ok() && mon.value().has_value());
        EXPECT_EQ(mon.value()->left, 0);
        EXPECT_EQ(mon.value()->top, 0);
        EXPECT_EQ(mon.value()->width, 1280u);
        EXPECT_EQ(mon.value()->height, 800u);
        EXPECT_EQ(mon.value()->scale, 1.0);
    });
}

TEST(Window, FocusAttentionAndVisibility) {
    Harness h;
    XServer x;
    ASSERT_TRUE(x.ok());
    h.run([&] {
        auto ana = h.open(main_window("Odak ana"));
        // Shown with focus: it takes it.
        ASSERT_TRUE(eventually([&] { return answer(ana.is_focused(), false); }));
        ::Window nw = 0;
        auto note = h.open(notification_window("Odak bildirim"));
        ASSERT_TRUE(eventually([&] { return (nw = x.find("Odak bildirim")) != 0; }));
        // Created unfocused: showing it leaves the focus where it was.
        EXPECT_TRUE(answer(note.is_visible(), false));
        // Waiting for the page's report makes sure the window has been shown and its page runs
        // before focus is checked.
        h.exec("bildirim", "rapor({gorundu: true});");
        h.wait_report([](const json& r) { return r.contains("gorundu"); });
        // Fallback true here: a failing query counts as focused and fails the expectation.
        EXPECT_FALSE(answer(note.is_focused(), true));
        EXPECT_TRUE(answer(ana.is_focused(), false));

        // Attention on a window in the background: the urgency hint, until focused.
        ASSERT_TRUE(note.request_attention_critical().ok());
        EXPECT_TRUE(eventually([&] {
            x.sync();
            return x.urgent(nw);
        }));
        ASSERT_TRUE(note.set_focus().ok());
        EXPECT_TRUE(eventually([&] { return answer(note.is_focused(), false); }));
        // Once the note has the focus, the urgency hint is expected to clear.
        EXPECT_TRUE(eventually([&] {
            x.sync();
            return !x.urgent(nw);
        }));
        // Attention on the focused window does nothing.
        ASSERT_TRUE(note.request_attention_critical().ok());
        EXPECT_TRUE(answer(note.is_focused(), false));
        // No polling here: after one sync, the hint must still be off.
        x.sync();
        EXPECT_FALSE(x.urgent(nw));

        // Hidden, and set focus does not bring a hidden window back.
        ASSERT_TRUE(note.hide().ok());
        EXPECT_TRUE(eventually([&] { return !answer(note.is_visible(), true); }));
        // set_focus on a hidden window succeeds but must leave it unmapped and invisible.
        ASSERT_TRUE(note.set_focus().ok());
        EXPECT_FALSE(answer(note.is_visible(), true));
        EXPECT_TRUE(eventually([&] { return x.attributes(nw).map_state == IsUnmapped; }));
        ASSERT_TRUE(note.show().ok());
        EXPECT_TRUE(eventually([&] { return x.attributes(nw).map_state == IsViewable; }));
    });
}

TEST(Window, CloseCanBePreventedAndOtherwiseDestroys) {
    Harness h;
    h.run([&] {
        auto w = h.open(main_window("Kapatma"));
        // Counters updated by the event handler and read by the test body.
        std::atomic<int> requests{0}, destroyed{0};
        ASSERT_TRUE(w.on_event([&](const host::WindowEvent& ev) {
                         // requests++ == 0 holds only for the first close request, so only the
                         // first close is prevented.
                         if (ev.kind == host::WindowEventKind::CloseRequested && requests++ == 0) ev.prevent_close();
                         if (ev.kind == host::WindowEventKind::Destroyed) ++destroyed;
                     }).ok());
        ASSERT_TRUE(w.close().ok());
        ASSERT_TRUE(eventually([&] { return requests == 1; }));
        // After the prevented close, the window is still registered under "ana" and still visible.
        EXPECT_TRUE(h.app->window("ana").has_value());
        EXPECT_TRUE(answer(w.is_visible(), false));
        ASSERT_TRUE(w.close().ok());
        // The second close goes through: the window disappears, two requests were seen, and
        // Destroyed fired once.
        EXPECT_TRUE(eventually([&] { return !h.app->window("ana").has_value(); }));
        EXPECT_EQ(requests, 2);
        EXPECT_EQ(destroyed, 1);
        // The handle outlives its window, but using it now fails.
        EXPECT_FALSE(w.show().ok());
    });
}

host::Image solid(uint32_t size, uint8_t r, uint8_t g, uint8_t b) {
    host::Image im{size, size, {}};
    // size × size opaque pixels in the given colour, appended row after row.
    for (uint32_t i = 0; i < size * size; ++i) im.rgba.insert(im.rgba.end(), {r, g, b, 255});
    return im;
}

TEST(Window, OverlayBadgeGoesOntoTheIconAndComesOff) {
    // The app icon is a 32×32 solid blue square.
    Harness h({}, solid(32, 0, 0, 255));
    XServer x;
    ASSERT_TRUE(x.ok());
    // ARGB values as _NET_WM_ICON stores them: opaque blue and opaque red.
    const unsigned long blue = 0xFF0000FF, red = 0xFFFF0000;
    h.run([&] {
        auto w = h.open(main_window("Rozet"));
        ::Window aw = 0;
        ASSERT_TRUE(eventually([&] { return (aw = x.find("Rozet")) != 0; }));
        EXPECT_EQ(x.icon_pixel(aw, 31, 31), std::make_pair(32L, blue));
        // A 64×64 red overlay: the icon stays 32 wide, and the badge covers the bottom-right
        // quarter, x and y from 16 to 31. So (31, 31) and (20, 20) turn red, while (0, 0) and (10,
        // 31) stay blue.
        ASSERT_TRUE(w.set_overlay(solid(64, 255, 0, 0)).ok());
        EXPECT_TRUE(eventually([&] { return x.icon_pixel(aw, 31, 31) == std::make_pair(32L, red); }));
        EXPECT_EQ(x.icon_pixel(aw, 20, 20).second, red);  // the bottom-right quarter
        EXPECT_EQ(x.icon_pixel(aw, 0, 0).second, blue);
        EXPECT_EQ(x.icon_pixel(aw, 10, 31).second, blue);
        // nullopt removes the badge and brings back the plain icon.
        ASSERT_TRUE(w.set_overlay(std::nullopt).ok());
        EXPECT_TRUE(eventually([&] { return x.icon_pixel(aw, 31, 31) == std::make_pair(32L, blue); }));
    });
}

TEST(Window, ATransparentWindowForgetsWhatThePageRemoved) {
    Harness h;
    XServer x;
    ASSERT_TRUE(x.ok());
    h.run([&] {
        h.open(notification_window("Saydam"));
        ::Window nw = 0;
        ASSERT_TRUE(eventually([&] { return (nw = x.find("Saydam")) != 0; }));
        // Waits for two animation frames, so the change is painted before the report goes out.
        const char* painted = "new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))";
        h.exec("bildirim", std::string(R"JS(
            document.body.style.margin = "0";
            const kart = document.createElement("div");
            kart.id = "kart";
            kart.style.cssText = "width: 200px; height: 200px; background: rgb(255, 0, 0)";
            document.body.appendChild(kart);
            )JS") + painted + ".then(() => rapor({boyandi: 1}));");
        h.wait_report([](const json& r) { return r.contains("boyandi"); });
        // The card is 200×200 at the page's top-left corner with the margin removed, so (50, 50)
        // lies inside it.
        EXPECT_TRUE(eventually([&] { return x.pixel(nw, 50, 50) == 0xFF0000; }));
        h.exec("bildirim", std::string("document.getElementById('kart').remove();") + painted +
                               ".then(() => rapor({silindi: 1}));");
        h.wait_report([](const json& r) { return r.contains("silindi"); });
        // After the card is removed and the page repainted, that pixel must no longer be red.
        EXPECT_TRUE(eventually([&] { return x.pixel(nw, 50, 50) != 0xFF0000; }))
            << "the removed card is still on screen";
    });
}

TEST(Window, AutoplayFollowsTheBrowserArguments) {
    struct Case {
        std::optional<std::string> args;
        bool allowed;
    } cases[] = {
        {std::nullopt, true},
        {"--autoplay-policy=no-user-gesture-required --disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection",
         true},
        {"--disable-features=msWebOOUI  --autoplay-policy=no-user-gesture-required", true},
        {"--disable-features=msWebOOUI", false},
        {"", false},
        {"--autoplay-policy=user-gesture-required", false},
    };
    // Allowed when there are no arguments, or when --autoplay-policy=no-user-gesture-required
    // appears anywhere in the string, even after a double space. An empty string, other flags or
    // the user-gesture-required policy give false.
    for (const Case& c : cases)
        EXPECT_EQ(host::gtk::autoplay_without_gesture(c.args), c.allowed) << c.args.value_or("(none)");
}

}  // namespace
}  // namespace perlo::test

namespace perlo::test {
namespace {

// A TCP port on the loopback address that takes connections and never answers
// them: a page loaded from it never finishes loading.
class SilentServer {
public:
    SilentServer() {
        // The address is zeroed, so the port is 0 and the kernel picks a free one; getsockname
        // then reads it back.
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        // Any failed step leaves port_ at 0, so ok() is false. Connections pile up in the backlog
        // of 16 and are never accepted or answered.
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), n) != 0 || listen(fd_, 16) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return;
        port_ = ntohs(a.sin_port);
    }
    ~SilentServer() {
        if (fd_ >= 0) close(fd_);
    }
    // The trailing slash makes it a full URL for the window to load.
    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    bool ok() const { return port_ != 0; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// Windows made while the first window's first page is loading wait for it,
// but not for ever: a first page that never finishes does not keep the
// others from loading, and a held window closed meanwhile is skipped.
TEST(Window, LaterWindowsLoadEvenWhenTheFirstPageNeverFinishes) {
    SilentServer silent;
    ASSERT_TRUE(silent.ok());
    Harness h;
    h.run([&] {
        WindowConfig first = main_window("Bitmeyen");
        // The first window's page comes from the silent server, so it never finishes loading.
        first.url = silent.address();
        ASSERT_TRUE(h.app->create_window(first).ok());
        WindowConfig gone = notification_window("Kapanan");
        gone.label = "kapanan";
        auto closed = h.app->create_window(gone);
        ASSERT_TRUE(closed.ok());
        // This window is closed while it may still be held behind the first page, and it must then
        // be skipped.
        ASSERT_TRUE(closed.value().close().ok());
        // h.open waits for this page's report, so the test only goes on if the later window loaded
        // despite the first.
        auto later = h.open(notification_window("Sonraki"));  // waits for its page's report
        auto later_url = later.url();
        ASSERT_TRUE(later_url.ok());
        EXPECT_EQ(later_url.value(), "perlo://localhost/deneme.html");
        EXPECT_TRUE(eventually([&] { return !h.app->window("kapanan").has_value(); }));
        // The first page is still loading: its address is the one it was given.
        auto first_url = h.app->window("ana")->url();
        ASSERT_TRUE(first_url.ok());
        // The first window still reports the address it was given, since its load never completed.
        EXPECT_EQ(first_url.value(), silent.address());
    });
}

// The region a transparent window's page reports as drawn: the boxes with their
// rounded corners, clipped to the window; a report that is not a list of
// boxes changes nothing.
TEST(Window, ReportedDrawnBoxesBecomeTheShapeRegionWithTheirCorners) {
    struct Nokta {
        int x, y;
        bool icinde;
    };
    struct Durum {
        const char* ad;
        const char* rapor;
        bool gecerli;
        std::vector<Nokta> noktalar;
    };
    // Each box is [x, y, width, height, corner radius] in a 380×420 window, and each case lists
    // points with whether they must be in the region. The card [8, 300, 364, 112, 12] spans x
    // 8–371 and y 300–411; its corner (8, 300) and the nearby (10, 302) are cut off by the
    // 12-pixel rounding, while (20, 312) stays in.
    const Durum durumlar[] = {
        {"no box: nothing", "[]", true, {{0, 0, false}, {190, 300, false}}},
        {"one card", "[[8, 300, 364, 112, 12]]", true,
         {{190, 350, true}, {8, 300, false}, {10, 302, false}, {20, 312, true}, {371, 411, false}, {190, 299, false},
          {190, 411, true}, {190, 412, false}, {7, 350, false}, {372, 350, false}}},
        {"two cards, cut at the window's top", "[[8, -40, 364, 100, 0], [8, 68, 364, 100, 0]]", true,
         {{8, 0, true}, {190, 59, true}, {190, 64, false}, {190, 100, true}}},
        {"a radius larger than the box", "[[0, 0, 20, 10, 99]]", true, {{10, 5, true}, {0, 0, false}}},
        {"not JSON", "[[8, 300", false, {}},
        {"not a list", "{\"x\": 1}", false, {}},
        {"a box of four numbers", "[[8, 300, 364, 112]]", false, {}},
        {"a box with a text", "[[8, 300, \"364\", 112, 12]]", false, {}},
    };
    for (const auto& d : durumlar) {
        // A null region means the report was refused; otherwise the caller owns the region and
        // destroys it below.
        cairo_region_t* r = host::gtk::shape_region(d.rapor, 380, 420);
        ASSERT_EQ(r != nullptr, d.gecerli) << d.ad;
        if (!r) continue;
        for (const auto& n : d.noktalar)
            EXPECT_EQ(static_cast<bool>(cairo_region_contains_point(r, n.x, n.y)), n.icinde) << d.ad << " " << n.x << "," << n.y;
        cairo_rectangle_int_t ext;
        cairo_region_get_extents(r, &ext);
        // A non-empty region must lie wholly inside the window's 380×420 bounds.
        EXPECT_TRUE(cairo_region_is_empty(r) || (ext.x >= 0 && ext.y >= 0 && ext.x + ext.width <= 380 && ext.y + ext.height <= 420)) << d.ad;
        cairo_region_destroy(r);
    }
    // More boxes than a page of cards draws: refused.
    std::string cok = "[";
    // 65 boxes of [0,0,1,1,0] form a valid list, yet it must be refused because of its length.
    for (int i = 0; i < 65; ++i) cok += std::string(i ? "," : "") + "[0,0,1,1,0]";
    EXPECT_EQ(host::gtk::shape_region(cok + "]", 380, 420), nullptr);
}

}  // namespace
}  // namespace perlo::test
