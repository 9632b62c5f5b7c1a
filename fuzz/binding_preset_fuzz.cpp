// A binding preset imported from the binding dialog: a file that is refused leaves the bindings
// as they were; an accepted one becomes the bindings and is saved as current.json.
#include "fuzz_support.hpp"
#include "midi/midi_bindings.hpp"

using namespace orlune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& folder = fuzz::fuzz_folder();
    folder.clear();
    const auto preset = folder.write("preset.json", data, size);
    const auto current = folder.files() / "current.json";
    MidiBindings bindings(current);
    BindingAction before = BindingAction::object();
    before["*|control_change:1:20"] = {{"temper", "Tavren"}};
    bindings.set_map(before);

    bool accepted = true;
    try {
        bindings.load_bindings_from(preset);
    } catch (const std::exception&) {
        accepted = false;
    }
    const BindingAction map = bindings.get_map();
    if (!accepted) {
        if (map != before) fuzz::fail("a refused preset changed the bindings");
        return 0;
    }
    if (!map.is_object()) fuzz::fail("an imported map that is not an object");
    MidiBindings reread(current);
    reread.load_from_disk();
    if (reread.get_map() != map) fuzz::fail("the imported bindings were not saved as they are");
    return 0;
}
