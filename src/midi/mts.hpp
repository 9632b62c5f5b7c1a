// The MIDI Tuning Standard messages Orlune sends to outputs that retune keys instead of
// playing MPE: tuning program and bank selection (RPN 3 and 4), the real-time single-note
// tuning change and the real-time scale/octave tuning (2-byte form). Builders write into
// fixed buffers and allocate nothing: they run on the note path.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/prefs.hpp"
#include "midi/midi_message.hpp"

namespace orlune {

// What an output speaks: MPE (a member channel and a bend per note) or MTS (the key's pitch set
// by system-exclusive tuning messages, notes on the key and channel they came in on).
enum class OutputProtocol : std::uint8_t { mpe, mts };

std::string_view protocol_name(OutputProtocol protocol) noexcept; // "mpe" / "mts"
// "mpe" or "mts" in any case; none for anything else.
std::optional<OutputProtocol> parse_protocol(std::string_view text) noexcept;

inline constexpr int MTS_KEYS_PER_MESSAGE = 16;
// F0 7F dev 08 02 prog count + 16 x 4 + F7
inline constexpr std::size_t MTS_SINGLE_NOTE_MAX_BYTES = 7 + MTS_KEYS_PER_MESSAGE * 4 + 1;
// F0 7F dev 08 09 ff gg hh + 12 x 2 + F7
inline constexpr std::size_t MTS_OCTAVE_2BYTE_BYTES = 8 + 24 + 1;

// A key's pitch as the single-note form carries it: semitone (a note number 0..127) and the
// 14-bit fraction of a semitone above it (steps of 100/16384 cents).
struct MtsPitch {
    std::uint8_t semitone = 0;
    std::uint16_t fraction = 0; // 0..16383

    // The three data bytes as one number (semitone << 14 | fraction), for comparisons.
    std::uint32_t packed() const noexcept {
        return (std::uint32_t{semitone} << 14) | fraction;
    }
    bool operator==(const MtsPitch&) const = default;
};

// The pitch `semitones` as a fractional note number of equal temperament at 440 Hz (69.0 is
// 440 Hz, 60.5 a quarter tone above middle C), the fraction rounded to nearest. Pitches
// outside what the form can say are clamped into it and `clamped` is set: below note 0 to 0,
// above to 127 + 16382/16384 (7F 7F 7F is the standard's "no change" and is never sent); a
// non-number counts as clamped and gives 0.
MtsPitch mts_pitch(double semitones, bool* clamped = nullptr) noexcept;
// The pitch in fractional semitones that an MtsPitch stands for.
double mts_pitch_semitones(MtsPitch pitch) noexcept;

// A key and its pitch for the single-note change.
struct MtsKeyPitch {
    std::uint8_t key = 0;
    MtsPitch pitch;
};

// One real-time single-note tuning change: F0 7F <device> 08 02 <program> <count>
// [<key> <semitone> <fraction MSB> <fraction LSB>]... F7 for up to MTS_KEYS_PER_MESSAGE keys
// (the rest is ignored). Returns the message's length in `out`.
std::size_t mts_single_note_message(std::span<const MtsKeyPitch> keys, int device, int program,
                                    std::array<std::uint8_t, MTS_SINGLE_NOTE_MAX_BYTES>& out) noexcept;

// One real-time scale/octave tuning, 2-byte form: F0 7F <device> 08 09 <ff> <gg> <hh>
// [<MSB> <LSB>] x 12 F7, the deviations of C..B from equal temperament in cents (clamped to
// the form's -100..+100 cents, 0x2000 = 0) for the channels in `channel_mask` (bit ch - 1).
std::size_t mts_octave_2byte_message(const std::array<double, 12>& cents, std::uint16_t channel_mask,
                                     int device,
                                     std::array<std::uint8_t, MTS_OCTAVE_2BYTE_BYTES>& out) noexcept;

// RPN 4 (tuning bank) then RPN 3 (tuning program) on one channel, each closed with the null
// parameter number so that later data entry changes nothing: 10 controller messages.
std::array<MidiMessage, 10> mts_select_messages(int channel, int bank, int program) noexcept;

} // namespace orlune
