// One MIDI channel message (or a one-byte system real-time message) as a small value. The
// engine's vocabulary of message types matches the binding keys: note_on, note_off,
// control_change, polytouch, program_change, pitchwheel, aftertouch.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace orlune {

enum class MidiType : std::uint8_t {
    note_off,
    note_on,
    polytouch,
    control_change,
    program_change,
    aftertouch,
    pitchwheel,
    other, // system messages
};

std::string_view midi_type_name(MidiType type) noexcept;

struct MidiMessage {
    std::array<std::uint8_t, 3> bytes{};
    std::uint8_t size = 0;

    MidiType type() const noexcept;
    bool has_channel() const noexcept { return size > 0 && bytes[0] >= 0x80 && bytes[0] < 0xF0; }
    // 1..16; 0 for system messages.
    int channel() const noexcept { return has_channel() ? (bytes[0] & 0x0F) + 1 : 0; }
    int data1() const noexcept { return size > 1 ? bytes[1] : 0; }
    int data2() const noexcept { return size > 2 ? bytes[2] : 0; }

    int note() const noexcept { return data1(); }
    int velocity() const noexcept { return data2(); }
    int control() const noexcept { return data1(); }
    int value() const noexcept; // controller value, pressure, program
    int pitch() const noexcept; // pitch wheel, -8192..8191

    // A note-off (or note-on with velocity 0), a pedal release, all-sound-off or all-notes-off:
    // a message whose loss would leave a note sounding.
    bool ends_sound() const noexcept;

    // The same message moved to channel ch (1-16); system messages are returned unchanged.
    MidiMessage with_channel(int ch) const noexcept;

    bool operator==(const MidiMessage& other) const noexcept {
        return size == other.size && bytes == other.bytes;
    }

    // Factories clamp data to 0..127 and channels to 1..16.
    static MidiMessage note_on(int ch, int note, int velocity) noexcept;
    static MidiMessage note_off(int ch, int note, int velocity = 64) noexcept;
    static MidiMessage control_change(int ch, int control, int value) noexcept;
    static MidiMessage program_change(int ch, int program) noexcept;
    static MidiMessage channel_pressure(int ch, int value) noexcept;
    static MidiMessage poly_pressure(int ch, int note, int value) noexcept;
    // Wire value 0..16383 (centre 8192).
    static MidiMessage pitch_bend_wire(int ch, int wire_value) noexcept;
};

// How a key was let go, passed on as it came: a note-off with its release velocity, or a note-on
// with velocity 0, which carries none. Notes Orlune ends by itself (a retrigger, a panic, a
// vanished keyboard) use the default, 64: "no release velocity".
struct NoteRelease {
    std::uint8_t velocity = 64;
    bool zero_note_on = false;

    // The release an incoming note-off or velocity-0 note-on carries.
    static NoteRelease of(const MidiMessage& m) noexcept;
    // The message that ends `note` on channel ch this way.
    MidiMessage message(int ch, int note) const noexcept;
    bool operator==(const NoteRelease&) const = default;
};

} // namespace orlune
