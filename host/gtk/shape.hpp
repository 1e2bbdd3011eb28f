// The area a transparent window's page draws, which the window's input shape
// (and, where the screen is not composited, its output shape) follows; and the
// monitor windows are placed on.
#pragma once

#include <gtk/gtk.h>

#include <string_view>

namespace perlo::host::gtk {

// The script message name and script world of the reports.
inline constexpr const char* kShapeMessage = "perlo-sekil";
inline constexpr const char* kShapeWorld = "perlo-sekil";

// The script that reports the page's drawn area, run in a script world of its
// own at the end of every top-level document of a transparent window: the page
// itself cannot reach that world or its message handler. Each report is a JSON
// array of [x, y, width, height, corner radius] boxes in CSS pixels: the boxes of
// the outermost elements that paint a background, sent whenever they change.
const char* shape_script();

// The region of a report, clipped to a window of `width` × `height`; null for
// a report that is not such an array (or holds more boxes than a page of cards
// draws). The caller owns the region.
cairo_region_t* shape_region(std::string_view report, int width, int height);

// The monitor the desktop calls primary (RandR's primary output on X11); where
// the display names none, the monitor at (0, 0), else the first.
GdkMonitor* placement_monitor(GdkDisplay* display);

}  // namespace perlo::host::gtk
