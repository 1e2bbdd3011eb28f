// Windows: their definitions, their events, and the handle by which any thread
// reaches a window by its label.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/core/image.hpp"
#include "host/core/json.hpp"
#include "host/core/result.hpp"

namespace perlo::host {

class App;

struct WindowConfig {
    std::string label;
    // A built-in page path ("index.html") or an absolute address ("https://…").
    std::string url;
    bool create = true;  // created by the host when the loop starts (configured windows)
    std::string title;
    double width = 800, height = 600;
    std::optional<double> min_width, min_height, max_width, max_height;
    std::optional<double> x, y;
    bool center = false;
    bool visible = true;
    bool focus = true;  // takes the focus when shown
    bool focusable = true;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool decorations = true, shadow = true;
    bool fullscreen = false, maximized = false, transparent = false;
    bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
    bool skip_taskbar = false, content_protected = false;
    bool incognito = false, javascript_disabled = false;
    bool drag_drop_enabled = true, zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false, general_autofill_enabled = true;
    bool use_https_scheme = false;
    std::optional<std::string> additional_browser_args;
    std::optional<std::string> user_agent;
};

struct Monitor {
    // Work area in physical pixels.
    int32_t left = 0, top = 0;
    uint32_t width = 0, height = 0;
    double scale = 1.0;
};

enum class WindowEventKind { Resized, Moved, CloseRequested, Destroyed, Focused, ScaleFactorChanged, DragDrop, ThemeChanged };

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::Resized;
    bool focused = false;  // for Focused
    // For CloseRequested: call to keep the window open.
    std::function<void()> prevent_close;
};

// What a request to a window that is gone fails with.
inline constexpr const char* kWindowGone = "window not found";

struct WindowRecord;

class Window {
public:
    explicit Window(std::shared_ptr<WindowRecord> rec, std::shared_ptr<App> app) : rec_(std::move(rec)), app_(std::move(app)) {}
    const std::string& label() const;
    // Posted, not awaited; failures reported only when the request cannot be made.
    Result<void> show();
    Result<void> hide();
    Result<void> unminimize();
    Result<void> set_focus();
    Result<void> close();
    Result<void> request_attention_critical();
    Result<void> set_overlay(std::optional<Image> badge);
    Result<void> set_position(double x, double y);  // logical units
    // Asks whether the window is visible and shows it when it is not, or when
    // the question fails, in one step on the main thread: the caller does not
    // wait for the event loop, which may be busy drawing the window.
    Result<void> show_unless_visible();
    Result<void> on_event(std::function<void(const WindowEvent&)> handler);
    // Wait for the main thread's answer.
    Result<bool> is_visible();
    Result<bool> is_focused();
    Result<void> navigate(const std::string& url);
    Result<std::string> url();
    Result<json> query(std::string_view what);
    // Grows each time the window's page is replaced: a new document, or the
    // end of its web process. Read at once, without the main thread.
    uint64_t page_generation() const;

private:
    template <class F>
    Result<void> post_op(F&& f);
    std::shared_ptr<WindowRecord> rec_;
    std::shared_ptr<App> app_;
};

}  // namespace perlo::host
