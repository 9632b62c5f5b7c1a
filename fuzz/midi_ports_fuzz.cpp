// midi_ports.json through the loader start-up uses. What it accepts must survive a save and a
// second load unchanged: the program writes that file back at every exit. MTS settings stay
// within MIDI data bytes.
#include "core/prefs.hpp"
#include "fuzz_support.hpp"

using namespace orlune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& folder = fuzz::fuzz_folder();
    folder.clear();
    folder.write("midi_ports.json", data, size);
    Prefs prefs(folder.files());
    const MidiPrefs loaded = prefs.load_midi_prefs();

    if ((loaded.in && loaded.in->empty()) || (loaded.out && loaded.out->empty()))
        fuzz::fail("an empty port name was loaded as a primary port");

    for (int v : {loaded.mts.bank, loaded.mts.program, loaded.mts.device})
        if (v < 0 || v > 127) fuzz::fail("an MTS setting outside 0..127 was loaded");

    if (!loaded.in && !loaded.out && loaded.active_inputs.empty() &&
        loaded.active_outputs.empty() && !loaded.virtual_ports && loaded.mts_outputs.empty() &&
        loaded.mts == MtsSettings{})
        return 0;
    prefs.save_midi_prefs(loaded.in, loaded.out, loaded.active_inputs, loaded.active_outputs,
                          loaded.virtual_ports, loaded.mts_outputs, loaded.mts);
    const MidiPrefs again = Prefs(folder.files()).load_midi_prefs();
    if (again.in != loaded.in || again.out != loaded.out ||
        again.active_inputs != loaded.active_inputs ||
        again.active_outputs != loaded.active_outputs ||
        again.virtual_ports != loaded.virtual_ports || again.mts_outputs != loaded.mts_outputs ||
        again.mts != loaded.mts)
        fuzz::fail("the saved ports do not load back as they were");
    return 0;
}
