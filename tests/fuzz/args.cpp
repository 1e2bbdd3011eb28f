// The argument readers: a page call's arguments (any JSON value, or a bytes
// payload when the input starts with 0x00) read by every reader the commands
// use, under every key they read. Each read gives a value or the standard
// "invalid args" text naming the key and the command; the compact writer
// serialises whatever was read.
#include <functional>

#include "host/core/args.hpp"
#include "host/core/json.hpp"
#include "src/bildirim.hpp"
#include "tests/fuzz/fuzz.hpp"

using namespace perlo::host;
using perlo::fuzz::check;

namespace {

// Deeper values are the page-message reader's to refuse; within the limit the
// readers and the writer below must cope.
constexpr size_t kDepth = 512;

Result<json> read_any(const json& v) { return v; }

template <class T>
void expect_reader_text(const Result<T>& r, std::string_view key, std::string_view cmd) {
    if (r.ok()) return;
    const std::string prefix = args::invalid_args(key, cmd, "");
    check(r.error().rfind(prefix, 0) == 0, "a reader's error names the key and the command", r.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text = perlo::fuzz::as_text(data, size);
    Payload p;
    if (!text.empty() && text[0] == '\0') {
        p.is_bytes = true;
        p.value = json();
        p.bytes.assign(data + 1, data + size);
    } else {
        JsonRead read = read_json(text, kDepth);
        if (!read.complete()) return 0;
        p.value = std::move(read.value);
    }
    const std::string cmd = "fuzz_command";
    for (const char* key : {"adres", "alan", "sorgu", "sohbetKimligi", "etiket", "event", "label"}) {
        auto s = args::required_string(p, cmd, key);
        expect_reader_text(s, key, cmd);
        if (s.ok()) {
            const json* v = args::detail::find(p, key);
            check(v && v->is_string() && v->get<std::string>() == s.value(), "a string read is the value given");
        }
        auto o = args::optional_string(p, cmd, key);
        expect_reader_text(o, key, cmd);
        if (s.ok()) check(o.ok() && o.value() == s.value(), "the optional reader agrees with the required one");
    }
    for (const char* key : {"sayi", "handler", "eventId"}) expect_reader_text(args::required_u32(p, cmd, key), key, cmd);
    expect_reader_text(args::required<EventTarget>(p, cmd, "target", read_event_target), "target", cmd);
    expect_reader_text(args::optional<EventTarget>(p, cmd, "target", read_event_target), "target", cmd);
    auto card = args::required<perlo::BildirimGirdisi>(p, cmd, "girdi", perlo::bildirim_girdisi_oku);
    expect_reader_text(card, "girdi", cmd);
    if (card.ok()) (void)perlo::bildirim_girdisi_yaz(card.value());
    auto payload = args::optional<json>(p, cmd, "payload", read_any);
    expect_reader_text(payload, "payload", cmd);
    if (payload.ok()) {
        const std::string written = dump_compact(payload.value().value_or(json()));
        json back = json::parse(written, nullptr, false);
        check(!back.is_discarded(), "the compact writer writes JSON", written);
    }
    (void)dump_compact(p.value);
    return 0;
}
