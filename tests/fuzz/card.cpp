// The card reader and writer: a card read from any JSON value, written and
// read back, is the same card, and the writer's text is JSON.
#include "host/core/json.hpp"
#include "src/bildirim.hpp"
#include "tests/fuzz/fuzz.hpp"

using perlo::BildirimGirdisi;
using perlo::host::json;
using perlo::fuzz::check;

namespace {

bool same(const BildirimGirdisi& a, const BildirimGirdisi& b) {
    return a.baslik == b.baslik && a.metin == b.metin && a.etiket == b.etiket && a.sohbet_kimligi == b.sohbet_kimligi &&
           a.kalici == b.kalici && a.windows_bildirimi == b.windows_bildirimi;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    json value = json::parse(perlo::fuzz::as_text(data, size), nullptr, false);
    if (value.is_discarded()) return 0;
    auto card = perlo::bildirim_girdisi_oku(value);
    if (!card.ok()) return 0;
    const std::string text = perlo::bildirim_girdisi_yaz(card.value());
    json written = json::parse(text, nullptr, false);
    check(!written.is_discarded(), "the written card is JSON", text);
    auto again = perlo::bildirim_girdisi_oku(written);
    check(again.ok(), "the written card reads back", text);
    check(same(card.value(), again.value()), "the card read back is the card written", text);
    check(perlo::bildirim_girdisi_yaz(again.value()) == text, "writing is stable", text);
    // The array form of the same card reads to the same card.
    const BildirimGirdisi& g = card.value();
    json as_array = json::array({g.baslik, g.metin, g.etiket, g.sohbet_kimligi ? json(*g.sohbet_kimligi) : json(),
                                 g.kalici, g.windows_bildirimi});
    auto from_array = perlo::bildirim_girdisi_oku(as_array);
    check(from_array.ok() && same(from_array.value(), g), "the array form reads to the same card", text);
    return 0;
}
