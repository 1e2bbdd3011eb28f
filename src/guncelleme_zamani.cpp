// The automatic update loop's first wait, in seconds, in an object file of its own.
// The end-to-end build of the program links its own definition with a shorter wait
// (tests/e2e); the linker then never takes this member of the library. Keep this
// file to this one definition.
#include "src/guncelleme.hpp"

namespace perlo {

extern const uint64_t OTOMATIK_ILK_BEKLEME = 20;

}  // namespace perlo
