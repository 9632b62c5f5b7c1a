// language.json through the loader start-up uses, and the choice start-up makes with its
// answer: whatever the file holds, the program ends up in one of its two languages.
#include "core/i18n.hpp"
#include "fuzz_support.hpp"

using namespace orlune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& folder = fuzz::fuzz_folder();
    folder.clear();
    const auto path = folder.write("language.json", data, size);
    set_language("nn");
    const std::string code = load_language_preference(path);
    set_language(code);
    const std::string now = get_language();
    if (now != "nn" && now != "en") fuzz::fail("a language the program does not have");
    if (now != code && now != "nn") fuzz::fail("an unknown code did not leave the default");
    return 0;
}
