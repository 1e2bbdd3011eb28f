// The time a peer of the hand-over socket has to send its hand-over, in an
// object file of its own: the end-to-end build of the program links its own,
// shorter definition (tests/e2e/program), and the linker then never takes this
// member of the library. Keep this file to this one definition.
#include "host/gtk/gtk_internal.hpp"

namespace perlo::host::gtk {

extern const unsigned handover_peer_deadline_ms = 5000;

}  // namespace perlo::host::gtk
