// The area a transparent window's page draws, which the window's input shape
// (and, where the screen is not composited, its output shape) follows; and the
// monitor windows are placed on.
#pragma once

#include <gtk/gtk.h>

#include <string_view>

#include "host/core/drawn_area.hpp"

namespace perlo::host::gtk {

// The script message name and script world of the reports.
inline constexpr const char* kShapeMessage = kDrawnAreaMessage;
inline constexpr const char* kShapeWorld = kDrawnAreaMessage;

// The script that reports the page's drawn area (drawn_area.hpp), run in a
// script world of its own at the end of every top-level document of a
// transparent window: the page itself cannot reach that world or its message
// handler.
const char* shape_script();

// The region of a report, clipped to a window of `width` × `height`; null for
// a report that `drawn_boxes` refuses. The caller owns the region.
cairo_region_t* shape_region(std::string_view report, int width, int height);

// The monitor the desktop calls primary (RandR's primary output on X11); where
// the display names none, the monitor at (0, 0), else the first.
GdkMonitor* placement_monitor(GdkDisplay* display);

}  // namespace perlo::host::gtk
