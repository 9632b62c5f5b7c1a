#include "midi/midi_message.hpp"

#include <algorithm>

#include "core/constants.hpp"

namespace orlune {

namespace {

std::uint8_t clamp7(int v) noexcept {
    return static_cast<std::uint8_t>(std::clamp(v, 0, 127));
}

std::uint8_t status(std::uint8_t kind, int ch) noexcept {
    return static_cast<std::uint8_t>(kind | (std::clamp(ch, 1, 16) - 1));
}

MidiMessage make(std::uint8_t s, std::uint8_t d1, std::uint8_t d2, std::uint8_t size) noexcept {
    MidiMessage m;
    m.bytes = {s, d1, d2};
    m.size = size;
    return m;
}

} // namespace

std::string_view midi_type_name(MidiType type) noexcept {
    switch (type) {
    case MidiType::note_off: return "note_off";
    case MidiType::note_on: return "note_on";
    case MidiType::polytouch: return "polytouch";
    case MidiType::control_change: return "control_change";
    case MidiType::program_change: return "program_change";
    case MidiType::aftertouch: return "aftertouch";
    case MidiType::pitchwheel: return "pitchwheel";
    case MidiType::other: break;
    }
    return "other";
}

MidiType MidiMessage::type() const noexcept {
    if (!has_channel()) return MidiType::other;
    switch (bytes[0] & 0xF0) {
    case 0x80: return MidiType::note_off;
    case 0x90: return MidiType::note_on;
    case 0xA0: return MidiType::polytouch;
    case 0xB0: return MidiType::control_change;
    case 0xC0: return MidiType::program_change;
    case 0xD0: return MidiType::aftertouch;
    case 0xE0: return MidiType::pitchwheel;
    default: return MidiType::other;
    }
}

int MidiMessage::value() const noexcept {
    switch (type()) {
    case MidiType::program_change:
    case MidiType::aftertouch: return data1();
    default: return data2();
    }
}

int MidiMessage::pitch() const noexcept {
    return (data1() | (data2() << 7)) - 8192;
}

bool MidiMessage::ends_sound() const noexcept {
    if (size < 3) return false;
    switch (bytes[0] & 0xF0) {
    case 0x80: return true;
    case 0x90: return bytes[2] == 0;
    case 0xB0:
        return bytes[1] == 120 || bytes[1] == 123 || (bytes[1] == MIDI_CC_SUSTAIN && bytes[2] < 64);
    default: return false;
    }
}

MidiMessage MidiMessage::with_channel(int ch) const noexcept {
    if (!has_channel()) return *this;
    MidiMessage m = *this;
    m.bytes[0] = status(bytes[0] & 0xF0, ch);
    return m;
}

MidiMessage MidiMessage::note_on(int ch, int note, int velocity) noexcept {
    return make(status(0x90, ch), clamp7(note), clamp7(velocity), 3);
}

MidiMessage MidiMessage::note_off(int ch, int note, int velocity) noexcept {
    return make(status(0x80, ch), clamp7(note), clamp7(velocity), 3);
}

MidiMessage MidiMessage::control_change(int ch, int control, int value) noexcept {
    return make(status(0xB0, ch), clamp7(control), clamp7(value), 3);
}

MidiMessage MidiMessage::program_change(int ch, int program) noexcept {
    return make(status(0xC0, ch), clamp7(program), 0, 2);
}

MidiMessage MidiMessage::channel_pressure(int ch, int value) noexcept {
    return make(status(0xD0, ch), clamp7(value), 0, 2);
}

MidiMessage MidiMessage::poly_pressure(int ch, int note, int value) noexcept {
    return make(status(0xA0, ch), clamp7(note), clamp7(value), 3);
}

MidiMessage MidiMessage::pitch_bend_wire(int ch, int wire_value) noexcept {
    int v = std::clamp(wire_value, 0, 16383);
    return make(status(0xE0, ch), static_cast<std::uint8_t>(v & 0x7F),
                static_cast<std::uint8_t>((v >> 7) & 0x7F), 3);
}

NoteRelease NoteRelease::of(const MidiMessage& m) noexcept {
    if (m.type() == MidiType::note_on) return {0, true};
    return {static_cast<std::uint8_t>(m.velocity() & 0x7F), false};
}

MidiMessage NoteRelease::message(int ch, int note) const noexcept {
    return zero_note_on ? MidiMessage::note_on(ch, note, 0)
                        : MidiMessage::note_off(ch, note, velocity);
}

} // namespace orlune
