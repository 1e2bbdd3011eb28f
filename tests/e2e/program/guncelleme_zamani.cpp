// The end-to-end build's first wait of the automatic update loop: 2 seconds instead
// of the program's 20, so a scenario sees the first automatic check without waiting
// that long. Linked into perlo-e2e only, in place of src/guncelleme_zamani.cpp.
#include "src/guncelleme.hpp"

namespace perlo {

extern const uint64_t OTOMATIK_ILK_BEKLEME = 2;

}  // namespace perlo
