// Tray icons: their definitions, their events, and the handle by which any
// thread reaches a tray icon by its id.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/core/image.hpp"
#include "host/core/result.hpp"

namespace perlo::host {

class App;

struct TrayMenuItem {
    enum class Kind { Item, Check, Separator } kind = Kind::Item;
    std::string id, text;
    bool enabled = true;
    bool checked = false;
};

enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };
struct TrayEvent {
    TrayEventKind kind = TrayEventKind::Click;
    MouseButton button = MouseButton::Left;
    ButtonState state = ButtonState::Up;
};

struct TrayConfig {
    std::string id;
    Image icon;
    std::string tooltip;
    std::vector<TrayMenuItem> menu;
    bool menu_on_left_click = true;
    std::function<void(const std::string& item_id)> on_menu;
    std::function<void(const TrayEvent&)> on_event;
};

struct TrayRecord;
class Tray {
public:
    explicit Tray(std::shared_ptr<TrayRecord> rec, std::shared_ptr<App> app) : rec_(std::move(rec)), app_(std::move(app)) {}
    Result<void> set_icon(const Image& icon);       // waits until done
    Result<void> set_tooltip(const std::string& s);  // waits until done
    Result<void> set_checked(const std::string& item_id, bool checked);

private:
    std::shared_ptr<TrayRecord> rec_;
    std::shared_ptr<App> app_;
};

}  // namespace perlo::host
