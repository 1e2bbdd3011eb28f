// The area a transparent window's page draws, as the page reports it: the
// boxes the window's shape follows, so that only they are drawn and take
// clicks. The report's form, its limits and its script are the same on every
// backend; each backend makes its own region of the boxes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace perlo::host {

// The name a report travels under (the message handler, the script world, or
// the prefix of the web view's message).
inline constexpr const char* kDrawnAreaMessage = "perlo-sekil";

// The most boxes a report may hold: more than a page of cards ever draws.
inline constexpr size_t kMostDrawnBoxes = 64;

// One box the page draws, in CSS pixels: a rectangle with rounded corners.
struct DrawnBox {
    double x = 0, y = 0, width = 0, height = 0, radius = 0;
};

// The boxes of a report, a JSON array of [x, y, width, height, corner radius]
// arrays of finite numbers; nothing for a report of any other form or of more
// than `kMostDrawnBoxes` boxes. Boxes without area are left out, and each
// radius is limited to half the box's shorter side (never below 0).
std::optional<std::vector<DrawnBox>> drawn_boxes(std::string_view report);

// `box` within a window of `width` × `height`: nothing for a box that lies
// wholly outside it; otherwise its edges beyond the window are drawn in to
// twice its radius outside, which leaves what lies inside the window as it was
// and every coordinate bounded by the window's size. (A corner rounder than
// the window is wide and high together is taken as that round.)
std::optional<DrawnBox> drawn_box_within(const DrawnBox& box, double width, double height);

// The script that reports the page's drawn area: the boxes of the outermost
// elements that paint a background, as `drawn_boxes` reads them, sent whenever
// they change. `sender` is a JavaScript expression whose value is the function
// that sends one report's text to the host, or null where the page cannot
// reach the host (the script then does nothing).
std::string drawn_area_script(std::string_view sender);

}  // namespace perlo::host
