#include "simgeler/simgeler.hpp"

namespace {
#include "simgeler_veri.inc"
}  // namespace

namespace perlo {

const std::span<const uint8_t> TEPSI_SIMGESI{tepsi_png};
const std::span<const uint8_t> TEPSI_SIMGESI_OKUNMAMIS{tepsi_okunmamis_png};
const std::array<std::span<const uint8_t>, 10> ROZETLER{{
    std::span<const uint8_t>{rozet_1_png},
    std::span<const uint8_t>{rozet_2_png},
    std::span<const uint8_t>{rozet_3_png},
    std::span<const uint8_t>{rozet_4_png},
    std::span<const uint8_t>{rozet_5_png},
    std::span<const uint8_t>{rozet_6_png},
    std::span<const uint8_t>{rozet_7_png},
    std::span<const uint8_t>{rozet_8_png},
    std::span<const uint8_t>{rozet_9_png},
    std::span<const uint8_t>{rozet_9arti_png},
}};
const std::span<const uint8_t> UYGULAMA_SIMGESI{uygulama_png};

}  // namespace perlo
