// The workspace reader: any bytes in the saved workspace file give a valid
// address found in them, or nothing; the address rule and the normalisation
// of a page's address accept any text.
#include <filesystem>

#include "host/core/utf8.hpp"
#include "src/calisma_alani.hpp"
#include "tests/fuzz/fuzz.hpp"
#include "tests/unit/kabuk/ortam.hpp"

using perlo::fuzz::check;

namespace {

perlo::test::Ortam* ortam = nullptr;

void remove_folder() {
    std::error_code ec;
    if (ortam) std::filesystem::remove_all(ortam->kok, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ortam = new perlo::test::Ortam();  // kept for the whole run
    std::atexit(remove_folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = perlo::fuzz::as_text(data, size);
    perlo::test::dosya_yaz(ortam->ayar_klasoru() / "calisma-alani.txt", std::string(text));
    auto read = perlo::calisma_alani_oku(*ortam->app);
    if (read) {
        check(perlo::adres_gecerli(*read), "a workspace read is a valid address", *read);
        check(text.find(*read) != std::string_view::npos, "the address read is in the file");
        check(perlo::calisma_alani_normallestir(*read) == *read, "a valid address is already normal", *read);
    }
    auto answer = perlo::host::json::parse(perlo::calisma_alani_al(*ortam->app), nullptr, false);
    check(read ? answer == perlo::host::json(*read) : answer.is_null(), "the page gets the address read, or null");

    const std::string normal = perlo::calisma_alani_normallestir(text);
    check(perlo::host::valid_utf8(normal), "a normalised address is UTF-8", normal);
    if (perlo::adres_gecerli(text)) check(normal == text, "a valid address is already normal");
    return 0;
}
