// The backend tests' deadline for a peer of the hand-over socket: 300 ms in
// place of the program's 5 s (host/gtk/handover_deadline.cpp), so that the
// tests see silent peers dropped without waiting that long.
#include "host/gtk/gtk_internal.hpp"

namespace perlo::host::gtk {

extern const unsigned handover_peer_deadline_ms = 300;

}  // namespace perlo::host::gtk
