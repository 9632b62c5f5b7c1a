#include "midi/midi_thru.hpp"

#include <algorithm>
#include <atomic>

#include "core/constants.hpp"

namespace orlune {

namespace {
std::atomic<bool> g_thru_enabled{MIDI_THRU_ENABLED};
}

bool should_thru(const MidiMessage& message) noexcept {
    switch (message.type()) {
    case MidiType::polytouch:
    case MidiType::aftertouch:
    case MidiType::program_change: return true;
    case MidiType::control_change:
        // Every controller passes except the blocked ones: the engine sends its own 74.
        return std::find(THRU_BLOCK_CCS.begin(), THRU_BLOCK_CCS.end(), message.control()) ==
               THRU_BLOCK_CCS.end();
    default:
        // Notes and pitch bend are the engine's own output; system messages stay here.
        return false;
    }
}

void set_thru_enabled(bool on) noexcept {
    g_thru_enabled.store(on);
}

bool is_thru_enabled() noexcept {
    return g_thru_enabled.load();
}

} // namespace orlune
