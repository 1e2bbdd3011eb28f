// The end-to-end build's deadline for a peer of the hand-over socket: 1 second
// instead of the program's 5, so a scenario sees a silent peer dropped without
// waiting that long. Linked into perlo-e2e only, in place of
// host/gtk/handover_deadline.cpp.
#include "host/gtk/gtk_internal.hpp"

namespace perlo::host::gtk {

extern const unsigned handover_peer_deadline_ms = 1000;

}  // namespace perlo::host::gtk
