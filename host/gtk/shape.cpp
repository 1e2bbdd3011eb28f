/*
 * Turns a transparent page's drawn-area report into a window shape region, supplies the script
 * that sends those reports, and picks the monitor for placement. The reports the script posts are
 * what shape_region rasterizes into an alpha mask of the window's size.
 */
#include "host/gtk/shape.hpp"

#include <cmath>
#include <string>

#include "host/core/drawn_area.hpp"

namespace perlo::host::gtk {

const char* shape_script() {
    // Built on the first call only, so the returned pointer stays valid for the whole process.
    static const std::string script = drawn_area_script(
        R"JS((function () {
    var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers["perlo-sekil"];
    return handler ? function (text) { handler.postMessage(text); } : null;
  })())JS");
    return script.c_str();
}

cairo_region_t* shape_region(std::string_view report, int width, int height) {
    auto boxes = drawn_boxes(report);
    if (!boxes || width <= 0 || height <= 0) return nullptr;
    // Drawing on a surface of exactly the window's size clips any box reaching past it.
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
    cairo_t* cr = cairo_create(mask);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    for (const DrawnBox& b : *boxes) {
        const double x = b.x, y = b.y, w = b.width, h = b.height, r = b.radius;
        // A rounded rectangle: what lies outside a card's rounded corners is
        // not part of it.
        cairo_new_sub_path(cr);
        // For a box at (10, 10), 100 × 50, radius 8, this arc is centred at (102, 18).
        cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
        cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
        cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
        cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
        cairo_close_path(cr);
    }
    // One fill for every sub-path, so overlapping boxes merge into a single area.
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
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
