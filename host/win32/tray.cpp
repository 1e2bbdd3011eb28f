/*
 * Keeps one notification-area icon for a Win32Tray. add registers a window class, creates a hidden
 * window whose procedure reaches the object through GWLP_USERDATA, and adds the icon with
 * version-4 callbacks. Mouse callbacks become TrayEvents for on_event. Right button up, and left
 * button up when menu_on_left_click is set, shows a popup menu built from cfg_.menu; the chosen
 * entry goes through choose to on_menu. Every Shell_NotifyIconW call takes its data from the
 * current hwnd_, icon_ and tooltip_, so these are stored before the call.
 */
#include "host/win32/tray.hpp"

#include "host/win32/wide.hpp"

namespace perlo::host::win32 {

namespace {

constexpr const wchar_t* kTrayClass = L"PerloTray";

UINT taskbar_created() {
    // The id is registered on first use and kept in a static for later calls.
    static const UINT msg = RegisterWindowMessageW(L"TaskbarCreated");
    return msg;
}

}  // namespace

// tooltip_ reads cfg_ after cfg was moved into it, which works because cfg_ is declared first.
Win32Tray::Win32Tray(TrayConfig cfg) : cfg_(std::move(cfg)), tooltip_(widen(cfg_.tooltip)) {}

Win32Tray::~Win32Tray() {
    if (hwnd_) {
        NOTIFYICONDATAW nid = data(0);
        Shell_NotifyIconW(NIM_DELETE, &nid);
        // Clearing the user data sends messages arriving during DestroyWindow to DefWindowProcW
        // instead of this object.
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
    if (icon_) DestroyIcon(icon_);
}

NOTIFYICONDATAW Win32Tray::data(UINT flags) const {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = hwnd_;
    nid.uID = kIconId;
    nid.uFlags = flags;
    nid.uCallbackMessage = kCallback;
    nid.hIcon = icon_;
    // Copies at most size-1 characters; the last one stays zero from nid{}, so a long tooltip is
    // cut and still terminated.
    wcsncpy(nid.szTip, tooltip_.c_str(), ARRAYSIZE(nid.szTip) - 1);
    return nid;
}

bool Win32Tray::register_icon() {
    NOTIFYICONDATAW nid = data(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
    if (!Shell_NotifyIconW(NIM_ADD, &nid)) return false;
    nid.uVersion = NOTIFYICON_VERSION_4;
    // The version request's result is ignored; handle reads the event from the low word of lParam.
    Shell_NotifyIconW(NIM_SETVERSION, &nid);
    return true;
}

Result<void> Win32Tray::add() {
    // The class is registered once per process and shared by every tray.
    static bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = Win32Tray::proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kTrayClass;
        return RegisterClassExW(&wc) != 0;
    }();
    if (!registered) return err(system_message(GetLastError()));
    icon_ = icon_from_image(cfg_.icon);
    if (!icon_) return err("the tray icon's image is empty");
    // A hidden top-level window (not message-only): it must receive the
    // broadcast "TaskbarCreated" after Explorer restarts.
    hwnd_ = CreateWindowExW(WS_EX_TOOLWINDOW, kTrayClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                            GetModuleHandleW(nullptr), this);
    if (!hwnd_) return err(system_message(GetLastError()));
    // Registers the broadcast id before the icon exists, so handle can recognise it.
    taskbar_created();
    if (!register_icon()) return err("the tray icon could not be added: " + system_message(GetLastError()));
    return {};
}

Result<void> Win32Tray::set_icon(const Image& im) {
    HICON next = icon_from_image(im);
    if (!next) return err("the tray icon's image is empty");
    HICON old = icon_;
    // icon_ must hold the new icon before data() reads it. The old one is destroyed whatever
    // NIM_MODIFY returns.
    icon_ = next;
    NOTIFYICONDATAW nid = data(NIF_ICON);
    bool ok = Shell_NotifyIconW(NIM_MODIFY, &nid);
    if (old) DestroyIcon(old);
    if (!ok) return err("the tray icon could not be changed");
    return {};
}

Result<void> Win32Tray::set_tooltip(const std::string& text) {
    tooltip_ = widen(text);
    NOTIFYICONDATAW nid = data(NIF_TIP | NIF_SHOWTIP);
    if (!Shell_NotifyIconW(NIM_MODIFY, &nid)) return err("the tray tooltip could not be changed");
    return {};
}

// Changes only the stored mark, which the next build_menu shows. With duplicate ids, the first
// check item wins.
Result<void> Win32Tray::set_checked(const std::string& item_id, bool checked) {
    for (auto& item : cfg_.menu)
        if (item.kind == TrayMenuItem::Kind::Check && item.id == item_id) {
            item.checked = checked;
            return {};
        }
    return err("no check item " + item_id);
}

HMENU Win32Tray::build_menu() const {
    HMENU menu = CreatePopupMenu();
    UINT cmd = 0;
    for (const auto& item : cfg_.menu) {
        // Separators take an id too, so ids stay positions plus one. Example: for [A, separator,
        // B], B gets 3 and choose reads cfg_.menu[2].
        ++cmd;
        if (item.kind == TrayMenuItem::Kind::Separator) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        UINT flags = MF_STRING;
        if (!item.enabled) flags |= MF_GRAYED;
        if (item.kind == TrayMenuItem::Kind::Check && item.checked) flags |= MF_CHECKED;
        AppendMenuW(menu, flags, cmd, widen(item.text).c_str());
    }
    return menu;
}

void Win32Tray::choose(UINT cmd) {
    // 0 means the menu closed without a choice.
    if (cmd == 0 || cmd > cfg_.menu.size()) return;
    auto& item = cfg_.menu[cmd - 1];
    if (item.kind == TrayMenuItem::Kind::Separator || !item.enabled) return;
    // The menu flips a check item's mark when it is chosen, before the handler runs.
    if (item.kind == TrayMenuItem::Kind::Check) item.checked = !item.checked;
    if (cfg_.on_menu) cfg_.on_menu(item.id);
}

void Win32Tray::show_menu() {
    HMENU menu = build_menu();
    POINT pt;
    GetCursorPos(&pt);
    SetForegroundWindow(hwnd_);  // so that the menu closes when the user clicks elsewhere
    UINT cmd = static_cast<UINT>(
        TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, pt.x, pt.y, hwnd_, nullptr));
    PostMessageW(hwnd_, WM_NULL, 0, 0);
    DestroyMenu(menu);
    // choose needs only cmd, so the menu is destroyed first.
    choose(cmd);
}

LRESULT CALLBACK Win32Tray::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // Messages before WM_NCCREATE find no user data and go to DefWindowProcW.
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        static_cast<Win32Tray*>(cs->lpCreateParams)->hwnd_ = hwnd;
    }
    auto* self = reinterpret_cast<Win32Tray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
    return self->handle(msg, wp, lp);
}

LRESULT Win32Tray::handle(UINT msg, WPARAM wp, LPARAM lp) {
    // The id is known only at run time, so it is checked before the switch instead of as a case
    // label.
    if (msg == taskbar_created()) {
        // Explorer restarted and forgot every icon.
        register_icon();
        return 0;
    }
    if (msg != kCallback) return DefWindowProcW(hwnd_, msg, wp, lp);
    // Version 4: the event in the low word of lParam.
    auto send = [&](TrayEventKind kind, MouseButton button, ButtonState state) {
        if (!cfg_.on_event) return;
        TrayEvent ev;
        ev.kind = kind;
        ev.button = button;
        ev.state = state;
        cfg_.on_event(ev);
    };
    switch (LOWORD(lp)) {
        case WM_LBUTTONDOWN: send(TrayEventKind::Click, MouseButton::Left, ButtonState::Down); break;
        case WM_LBUTTONUP:
            send(TrayEventKind::Click, MouseButton::Left, ButtonState::Up);
            if (cfg_.menu_on_left_click) show_menu();
            break;
        case WM_LBUTTONDBLCLK: send(TrayEventKind::DoubleClick, MouseButton::Left, ButtonState::Up); break;
        case WM_RBUTTONDOWN: send(TrayEventKind::Click, MouseButton::Right, ButtonState::Down); break;
        case WM_RBUTTONUP:
            send(TrayEventKind::Click, MouseButton::Right, ButtonState::Up);
            show_menu();
            break;
        case WM_MBUTTONUP: send(TrayEventKind::Click, MouseButton::Middle, ButtonState::Up); break;
        // Move events always carry Left and Up as their button and state.
        case WM_MOUSEMOVE: send(TrayEventKind::Move, MouseButton::Left, ButtonState::Up); break;
        default: break;
    }
    return 0;
}

Result<std::unique_ptr<BackendTray>> make_tray(const TrayConfig& cfg, const std::string&) {
    auto t = std::make_unique<Win32Tray>(cfg);
    // On failure the Win32Tray is destroyed, and its destructor removes whatever add had made.
    if (auto r = t->add(); !r) return err(r.error());
    return std::unique_ptr<BackendTray>(std::move(t));
}

}  // namespace perlo::host::win32
