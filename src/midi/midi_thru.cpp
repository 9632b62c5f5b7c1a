#include "midi/midi_thru.hpp"

#include <algorithm>

#include "core/constants.hpp"

namespace orlune {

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

} // namespace orlune
