// The bindings file (current.json) as start-up loads it, the lookups the MIDI worker makes for
// incoming messages, and the move of every binding to one device (the binding dialog's
// "this device only"), which saves the file again.
#include <charconv>

#include "fuzz_support.hpp"
#include "midi/midi_bindings.hpp"

using namespace orlune;

namespace {

// The message a canonical binding key "device|type:channel:number" stands for; none for any
// other key (edges, values, numbers a message cannot have).
std::optional<std::pair<std::string, MidiMessage>> message_of(const std::string& key) {
    const auto bar = key.rfind('|');
    if (bar == std::string::npos || bar == 0) return std::nullopt;
    const std::string_view rest = std::string_view(key).substr(bar + 1);
    const auto c1 = rest.find(':');
    const auto c2 = rest.find(':', c1 == std::string_view::npos ? c1 : c1 + 1);
    if (c1 == std::string_view::npos || c2 == std::string_view::npos) return std::nullopt;
    int channel = 0, number = 0;
    const auto ch_text = rest.substr(c1 + 1, c2 - c1 - 1);
    const auto num_text = rest.substr(c2 + 1);
    if (std::from_chars(ch_text.data(), ch_text.data() + ch_text.size(), channel).ec !=
            std::errc() ||
        std::from_chars(num_text.data(), num_text.data() + num_text.size(), number).ec !=
            std::errc())
        return std::nullopt;
    if (channel < 1 || channel > 16 || number < 0 || number > 127) return std::nullopt;
    const std::string_view type = rest.substr(0, c1);
    MidiMessage m;
    if (type == "note_on")
        m = MidiMessage::note_on(channel, number, 100);
    else if (type == "note_off")
        m = MidiMessage::note_off(channel, number, 0);
    else if (type == "control_change")
        m = MidiMessage::control_change(channel, number, 64);
    else if (type == "program_change")
        m = MidiMessage::program_change(channel, number);
    else if (type == "polytouch")
        m = MidiMessage::poly_pressure(channel, number, 10);
    else if (type == "aftertouch" && number == 0)
        m = MidiMessage::channel_pressure(channel, 10);
    else if (type == "pitchwheel" && number == 0)
        m = MidiMessage::pitch_bend_wire(channel, 8192);
    else
        return std::nullopt;
    std::string device = key.substr(0, bar);
    if (build_key(device, type, channel, number) != key) return std::nullopt;
    return std::make_pair(std::move(device), m);
}

// Every binding the map holds for a message is found for that message, and what a lookup
// finds is a binding of the map.
void check_lookups(const MidiBindings& bindings, const BindingAction& map) {
    std::size_t checked = 0;
    for (const auto& item : map.items()) {
        if (++checked > 64) break;
        const auto m = message_of(item.key());
        if (!m) continue;
        const auto hit = bindings.lookup_binding(m->first, m->second);
        if (!hit) fuzz::fail("a bound message finds no binding");
        const auto it = map.find(hit->first);
        if (it == map.end() || *it != hit->second) fuzz::fail("a lookup found a foreign binding");
    }
    // A few messages as a keyboard sends them, on the device names the file is likely to use.
    for (const char* device : {"", "*", "kbd"})
        for (const MidiMessage& m :
             {MidiMessage::note_on(1, 60, 100), MidiMessage::note_off(1, 60, 0),
              MidiMessage::note_on(1, 36, 0), MidiMessage::control_change(1, 20, 127),
              MidiMessage::control_change(16, 64, 0), MidiMessage::program_change(1, 0),
              MidiMessage::pitch_bend_wire(1, 8192), MidiMessage::channel_pressure(2, 5)}) {
            const auto hit = bindings.lookup_binding(device, m);
            if (hit && map.find(hit->first) == map.end())
                fuzz::fail("a lookup found a key that is not in the map");
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& folder = fuzz::fuzz_folder();
    folder.clear();
    const auto current = folder.write("current.json", data, size);
    MidiBindings bindings(current);
    bindings.load_from_disk();
    const BindingAction map = bindings.get_map();
    if (!map.is_object()) fuzz::fail("the binding map is not an object");
    check_lookups(bindings, map);

    bindings.retarget_to_device("kbd");
    const BindingAction moved = bindings.get_map();
    for (const auto& item : moved.items())
        if (item.key().find('|') != std::string::npos && !item.key().starts_with("kbd|"))
            fuzz::fail("a binding kept its old device");
    check_lookups(bindings, moved);

    // The saved file is the map: the next start finds what this one had.
    MidiBindings reread(current);
    reread.load_from_disk();
    if (reread.get_map() != moved) fuzz::fail("the saved bindings do not load back as they were");
    return 0;
}
