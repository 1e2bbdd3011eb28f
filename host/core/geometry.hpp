// Window placement arithmetic shared by the backends, in whatever unit the
// caller works in (logical units on Linux, pixels on Windows).
#pragma once

namespace perlo::host {

struct Area {
    double x = 0, y = 0, width = 0, height = 0;
};

// A centred window's first size and place on a monitor: the inner size asked
// for, limited to what fits into the work area together with the frame
// (`frame_width`, `frame_height`: outer minus inner size) but never below the
// minimum inner size; the outer top-left corner centres the window in the work
// area, and a window that cannot fit keeps its top-left corner inside it.
// Gives the inner size and the outer position.
Area centred_in(const Area& work, double width, double height, double min_width, double min_height,
                double frame_width = 0, double frame_height = 0);

}  // namespace perlo::host
