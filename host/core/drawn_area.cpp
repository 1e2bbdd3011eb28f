/*
 * Reads a page's report of the boxes it paints, fits each box to a window, and builds the page
 * script that sends those reports. The script walks the document from its root and records the
 * bounding box and top-left corner radius of each outermost element that paints a background; it
 * does not look inside such an element. It sends the JSON text only when it differs from the last
 * text sent. drawn_boxes turns that text back into boxes and drops the whole report on any
 * malformed entry. drawn_box_within then bounds one box by the window's size.
 */
#include "host/core/drawn_area.hpp"

#include <algorithm>
#include <cmath>

#include "host/core/json.hpp"

namespace perlo::host {

std::optional<std::vector<DrawnBox>> drawn_boxes(std::string_view report) {
    // A report nests two levels deep; anything deeper is no report.
    JsonRead read = read_json(report, 2);
    // A text that is not complete JSON, or that nests deeper than two levels, gives no boxes at
    // all.
    if (!read.complete()) return std::nullopt;
    const json& boxes = read.value;
    if (!boxes.is_array() || boxes.size() > kMostDrawnBoxes) return std::nullopt;
    std::vector<DrawnBox> out;
    for (const json& b : boxes) {
        // A single entry that is not five finite numbers rejects the whole report, not just that
        // entry.
        if (!b.is_array() || b.size() != 5 || !std::all_of(b.begin(), b.end(), [](const json& v) {
                return v.is_number() && std::isfinite(v.get<double>());
            }))
            return std::nullopt;
        DrawnBox box{b[0].get<double>(), b[1].get<double>(), b[2].get<double>(), b[3].get<double>(), b[4].get<double>()};
        // A box with zero or negative width or height is skipped, and the rest of the report still
        // counts.
        if (box.width <= 0 || box.height <= 0) continue;
        // For example, a 10 × 4 box with radius 9 gets radius 2, half its shorter side, and a
        // radius of -3 becomes 0.
        box.radius = std::clamp(box.radius, 0.0, std::min(box.width, box.height) / 2);
        out.push_back(box);
    }
    return out;
}

std::optional<DrawnBox> drawn_box_within(const DrawnBox& b, double width, double height) {
    // The tests are strict, so a box with x = -5 and width 5 ends exactly at the left edge and is
    // dropped. The negated form also drops a NaN width or height.
    if (!(width > 0 && height > 0) || b.x >= width || b.y >= height || b.x + b.width <= 0 || b.y + b.height <= 0)
        return std::nullopt;
    DrawnBox out = b;
    out.radius = std::min(b.radius, width + height);
    // An edge drawn in to twice the radius outside the window keeps the box at
    // least twice the radius wide, so its corners stay outside the window too.
    const double margin = 2 * out.radius + 1;
    // For example, take a 100 × 50 window and a box with x = -500, width 700 and radius 10. The
    // margin is 21, so left is -21 and right is min(200, 121) = 121, which gives a width of 142.
    const double left = std::max(b.x, -margin), top = std::max(b.y, -margin);
    const double right = std::min(b.x + b.width, width + margin), bottom = std::min(b.y + b.height, height + margin);
    out.x = left;
    out.y = top;
    out.width = right - left;
    out.height = bottom - top;
    return out;
}

std::string drawn_area_script(std::string_view sender) {
    std::string s = R"JS((function () {
  "use strict";
  var send = )JS";
    // The sender expression is pasted into the script text exactly as given. If its value is null
    // or false, the script returns before it sets any observers.
    s += sender;
    // A measurement is scheduled both on the next animation frame and on a 100 ms timer, and
    // whichever runs first cancels the other. kick(ms) keeps measuring frame by frame until that
    // much time has passed. An animationstart therefore follows moving boxes for a second, while
    // mutations, resizes and animation ends cause a single new measurement. A background counts as
    // painted unless its colour is transparent or has zero alpha and it has no image.
    s += R"JS(;
  if (!send) return;
  var last = null, until = 0, frame = 0, timer = 0;
  function paints(cs) {
    if (cs.visibility === "hidden") return false;
    if (cs.backgroundImage && cs.backgroundImage !== "none") return true;
    var m = /rgba?\(([^)]*)\)/.exec(cs.backgroundColor || "");
    if (!m) return cs.backgroundColor !== "transparent";
    var parts = m[1].split(/[,\/\s]+/).filter(function (p) { return p !== ""; });
    return parts.length < 4 || parseFloat(parts[3]) > 0;
  }
  function collect(el, out) {
    var cs = getComputedStyle(el);
    if (cs.display === "none") return;
    if (paints(cs)) {
      var r = el.getBoundingClientRect();
      if (r.width > 0 && r.height > 0)
        out.push([r.left, r.top, r.width, r.height, parseFloat(cs.borderTopLeftRadius) || 0]);
      return;
    }
    for (var c = el.firstElementChild; c; c = c.nextElementSibling) collect(c, out);
  }
  function measure() {
    frame = 0;
    if (timer) { clearTimeout(timer); timer = 0; }
    var out = [];
    if (document.documentElement) collect(document.documentElement, out);
    var text = JSON.stringify(out);
    if (text !== last) { last = text; send(text); }
    if (performance.now() < until) schedule();
  }
  function schedule() {
    if (!frame) frame = requestAnimationFrame(measure);
    // A hidden window draws no frames: a timer measures there.
    if (!timer) timer = setTimeout(measure, 100);
  }
  function kick(ms) { until = Math.max(until, performance.now() + ms); schedule(); }
  new MutationObserver(function () { kick(0); })
    .observe(document, {subtree: true, childList: true, attributes: true, characterData: true});
  // While an element moves in or out, its box is followed frame by frame.
  document.addEventListener("animationstart", function () { kick(1000); }, true);
  document.addEventListener("animationend", function () { kick(0); }, true);
  document.addEventListener("transitionend", function () { kick(0); }, true);
  window.addEventListener("resize", function () { kick(0); });
  measure();
})();)JS";
    return s;
}

}  // namespace perlo::host
