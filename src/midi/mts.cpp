/*
 * Encodes MIDI Tuning Standard data. It maps protocol names to and from text and converts a pitch
 * in semitones to a whole semitone plus a 14-bit fraction, and back. It fills caller-owned byte
 * arrays with single-note and two-byte octave tuning SysEx messages and returns the number of
 * bytes written. It also builds the controller sequence that selects a tuning bank and program on
 * a channel. Device, program, key and semitone values are clamped to 0..127 by data7 rather than
 * rejected.
 */
#include "midi/mts.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace orlune {

namespace {

constexpr std::uint8_t data7(int v) noexcept {
    return static_cast<std::uint8_t>(std::clamp(v, 0, 127));
}

bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

std::string_view protocol_name(OutputProtocol protocol) noexcept {
    return protocol == OutputProtocol::mts ? "mts" : "mpe";
}

std::optional<OutputProtocol> parse_protocol(std::string_view text) noexcept {
    if (equals_ignoring_case(text, "mpe")) return OutputProtocol::mpe;
    if (equals_ignoring_case(text, "mts")) return OutputProtocol::mts;
    return std::nullopt;
}

MtsPitch mts_pitch(double semitones, bool* clamped) noexcept {
    // The largest step count that can be encoded: semitone 127 with fraction 16382.
    constexpr std::int64_t top = (std::int64_t{127} << 14) | 16382; // 7F 7F 7F means "no change"
    bool out_of_range = !std::isfinite(semitones);
    std::int64_t steps = 0;
    if (!out_of_range) {
        // Worked example: 60.5 semitones scales to 991232 steps, which encodes as semitone 60 and
        // fraction 8192.
        const double scaled = std::round(semitones * 16384.0);
        // Negative and non-finite inputs are reported as clamped and encode as 0/0. Too-high
        // inputs encode as top.
        if (scaled < 0.0) {
            out_of_range = true;
        } else if (scaled > static_cast<double>(top)) {
            out_of_range = true;
            steps = top;
        } else {
            steps = static_cast<std::int64_t>(scaled);
        }
    }
    if (clamped) *clamped = out_of_range;
    return {static_cast<std::uint8_t>(steps >> 14), static_cast<std::uint16_t>(steps & 0x3FFF)};
}

double mts_pitch_semitones(MtsPitch pitch) noexcept {
    return pitch.semitone + pitch.fraction / 16384.0;
}

std::size_t mts_single_note_message(std::span<const MtsKeyPitch> keys, int device, int program,
                                    std::array<std::uint8_t, MTS_SINGLE_NOTE_MAX_BYTES>& out) noexcept {
    // Keys beyond MTS_KEYS_PER_MESSAGE are silently dropped, and the count byte reports only the
    // keys written. The caller has to send the rest in a further message.
    const std::size_t count =
        std::min(keys.size(), static_cast<std::size_t>(MTS_KEYS_PER_MESSAGE));
    std::size_t i = 0;
    out[i++] = 0xF0;
    out[i++] = 0x7F; // universal real time
    out[i++] = data7(device);
    out[i++] = 0x08; // MIDI tuning standard
    out[i++] = 0x02; // single-note tuning change
    out[i++] = data7(program);
    out[i++] = static_cast<std::uint8_t>(count);
    for (std::size_t k = 0; k < count; ++k) {
        const MtsKeyPitch& kp = keys[k];
        out[i++] = data7(kp.key);
        out[i++] = data7(kp.pitch.semitone);
        // The 14-bit fraction goes out as its high 7 bits, then its low 7 bits.
        out[i++] = static_cast<std::uint8_t>((kp.pitch.fraction >> 7) & 0x7F);
        out[i++] = static_cast<std::uint8_t>(kp.pitch.fraction & 0x7F);
    }
    out[i++] = 0xF7;
    return i;
}

std::size_t mts_octave_2byte_message(const std::array<double, 12>& cents, std::uint16_t channel_mask,
                                     int device,
                                     std::array<std::uint8_t, MTS_OCTAVE_2BYTE_BYTES>& out) noexcept {
    std::size_t i = 0;
    out[i++] = 0xF0;
    out[i++] = 0x7F;
    out[i++] = data7(device);
    out[i++] = 0x08;
    out[i++] = 0x09; // scale/octave tuning, 2-byte form
    // Mask bit n stands for channel n+1. The bits are spread over three data bytes, highest
    // channels first.
    out[i++] = static_cast<std::uint8_t>((channel_mask >> 14) & 0x03); // channels 15-16
    out[i++] = static_cast<std::uint8_t>((channel_mask >> 7) & 0x7F);  // channels 8-14
    out[i++] = static_cast<std::uint8_t>(channel_mask & 0x7F);         // channels 1-7
    for (double c : cents) {
        // 0x0000 is -100 cents, 0x2000 equal temperament, 0x3FFF +100 cents.
        const double v = std::isfinite(c) ? std::round(8192.0 + c * 8192.0 / 100.0) : 8192.0;
        const int value = static_cast<int>(std::clamp(v, 0.0, 16383.0));
        out[i++] = static_cast<std::uint8_t>(value >> 7);
        out[i++] = static_cast<std::uint8_t>(value & 0x7F);
    }
    out[i++] = 0xF7;
    return i;
}

// Sets RPN 4 (bank) and then RPN 3 (program) through data entry. Each is followed by the 127/127
// null RPN, so later data-entry messages on that channel cannot alter the tuning selection.
std::array<MidiMessage, 10> mts_select_messages(int channel, int bank, int program) noexcept {
    return {
        MidiMessage::control_change(channel, 101, 0),
        MidiMessage::control_change(channel, 100, 4), // tuning bank
        MidiMessage::control_change(channel, 6, data7(bank)),
        MidiMessage::control_change(channel, 101, 127),
        MidiMessage::control_change(channel, 100, 127),
        MidiMessage::control_change(channel, 101, 0),
        MidiMessage::control_change(channel, 100, 3), // tuning program
        MidiMessage::control_change(channel, 6, data7(program)),
        MidiMessage::control_change(channel, 101, 127),
        MidiMessage::control_change(channel, 100, 127),
    };
}

} // namespace orlune
