#include "host/gtk/shape.hpp"

#include <algorithm>
#include <cmath>

#include "host/core/json.hpp"

namespace perlo::host::gtk {

namespace {
constexpr size_t kMostBoxes = 64;
}

const char* shape_script() {
    return R"JS((function () {
  "use strict";
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers["perlo-sekil"];
  if (!handler) return;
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
    if (text !== last) { last = text; handler.postMessage(text); }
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
}

cairo_region_t* shape_region(std::string_view report, int width, int height) {
    json boxes = json::parse(report, nullptr, false);
    if (!boxes.is_array() || boxes.size() > kMostBoxes || width <= 0 || height <= 0) return nullptr;
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
    cairo_t* cr = cairo_create(mask);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    bool ok = true;
    for (const json& b : boxes) {
        if (!b.is_array() || b.size() != 5 || !std::all_of(b.begin(), b.end(), [](const json& v) {
                return v.is_number() && std::isfinite(v.get<double>());
            })) {
            ok = false;
            break;
        }
        double x = b[0], y = b[1], w = b[2], h = b[3], r = b[4];
        if (w <= 0 || h <= 0) continue;
        r = std::clamp(r, 0.0, std::min(w, h) / 2);
        // A rounded rectangle: what lies outside a card's rounded corners is
        // not part of it.
        cairo_new_sub_path(cr);
        cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
        cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
        cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
        cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
        cairo_close_path(cr);
    }
    if (ok) cairo_fill(cr);
    cairo_destroy(cr);
    cairo_region_t* region = ok ? gdk_cairo_region_create_from_surface(mask) : nullptr;
    cairo_surface_destroy(mask);
    return region;
}

GdkMonitor* placement_monitor(GdkDisplay* d) {
    if (!d || gdk_display_get_n_monitors(d) == 0) return nullptr;
    GdkMonitor* m = gdk_display_get_primary_monitor(d);
    if (!m) m = gdk_display_get_monitor_at_point(d, 0, 0);
    if (!m) m = gdk_display_get_monitor(d, 0);
    return m;
}

}  // namespace perlo::host::gtk
