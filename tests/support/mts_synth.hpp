// A synthesiser that understands the MIDI Tuning Standard, as far as Orlune's MTS outputs use
// it: plays a byte stream (channel messages and system-exclusive messages) and keeps each key's
// pitch per tuning program, each channel's selected program, and what sounds. Tests read from
// it the pitch every note started at and what is wrong with the stream.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace orlune::test {

class MtsSynth {
public:
    struct Note {
        int channel = 0;
        int key = 0;
        double semitones = 0.0; // the key's pitch when the note started (69.0 = 440 Hz)
    };

    MtsSynth() {
        for (auto& program : pitch_)
            for (int k = 0; k < 128; ++k) program[static_cast<std::size_t>(k)] = k;
    }

    void play(const std::vector<std::vector<std::uint8_t>>& stream) {
        for (const auto& m : stream) play(m);
    }

    void play(const std::vector<std::uint8_t>& m) {
        if (m.empty()) return;
        if (m[0] == 0xF0) {
            sysex(m);
            return;
        }
        if (m.size() < 2) return;
        const int status = m[0] & 0xF0;
        const int ch = (m[0] & 0x0F) + 1;
        const int d1 = m[1], d2 = m.size() > 2 ? m[2] : 0;
        auto& chan = channels_[static_cast<std::size_t>(ch)];
        if (status == 0x90 && d2 > 0) {
            if (sounding_.count({ch, d1}))
                faults.push_back("note " + std::to_string(d1) + " on channel " +
                                 std::to_string(ch) + " struck again without a note-off");
            sounding_.insert({ch, d1});
            started.push_back({ch, d1, key_pitch(ch, d1)});
        } else if (status == 0x80 || (status == 0x90 && d2 == 0)) {
            if (!sounding_.erase({ch, d1}))
                faults.push_back("note-off without note-on: key " + std::to_string(d1) +
                                 " channel " + std::to_string(ch));
        } else if (status == 0xE0) {
            bends.push_back({ch, (d2 << 7) | d1});
        } else if (status == 0xB0) {
            if (d1 == 120 || d1 == 123) {
                for (auto it = sounding_.begin(); it != sounding_.end();)
                    it = it->first == ch ? sounding_.erase(it) : std::next(it);
            } else if (d1 == 101) {
                chan.rpn_msb = d2;
            } else if (d1 == 100) {
                chan.rpn_lsb = d2;
            } else if (d1 == 6 && chan.rpn_msb == 0 && chan.rpn_lsb == 3) {
                chan.program = d2;
            } else if (d1 == 6 && chan.rpn_msb == 0 && chan.rpn_lsb == 4) {
                chan.bank = d2;
            } else if (d1 == 6 && chan.rpn_msb == 0 && chan.rpn_lsb == 0) {
                chan.bend_range = d2;
            }
        }
    }

    // The pitch a key sounds at on a channel (its selected program's table).
    double key_pitch(int channel, int key) const {
        const auto& chan = channels_[static_cast<std::size_t>(channel)];
        return pitch_[static_cast<std::size_t>(chan.program)][static_cast<std::size_t>(key)];
    }
    double program_pitch(int program, int key) const {
        return pitch_[static_cast<std::size_t>(program)][static_cast<std::size_t>(key)];
    }
    int program(int channel) const { return channels_[static_cast<std::size_t>(channel)].program; }
    int bank(int channel) const { return channels_[static_cast<std::size_t>(channel)].bank; }
    int bend_range(int channel) const {
        return channels_[static_cast<std::size_t>(channel)].bend_range;
    }
    std::size_t still_sounding() const { return sounding_.size(); }
    bool sounds(int channel, int key) const { return sounding_.count({channel, key}) > 0; }

    std::vector<Note> started;
    std::vector<std::pair<int, int>> bends; // channel, wire value
    std::vector<std::string> faults;
    int single_note_messages = 0;
    int octave_messages = 0;

private:
    struct Channel {
        int rpn_msb = 127, rpn_lsb = 127;
        int program = 0;
        int bank = 0;
        int bend_range = 2;
    };

    void sysex(const std::vector<std::uint8_t>& m) {
        if (m.back() != 0xF7) {
            faults.push_back("system-exclusive message without F7");
            return;
        }
        if (m.size() < 6 || m[1] != 0x7F || m[3] != 0x08) return;
        if (m[4] == 0x02) {
            ++single_note_messages;
            const int program = m[5];
            const int count = m[6];
            if (m.size() != static_cast<std::size_t>(8 + 4 * count)) {
                faults.push_back("single-note change of the wrong length");
                return;
            }
            for (int i = 0; i < count; ++i) {
                const std::size_t at = 7 + 4 * static_cast<std::size_t>(i);
                const int key = m[at], semi = m[at + 1];
                const int fraction = (m[at + 2] << 7) | m[at + 3];
                if (semi == 0x7F && fraction == 0x3FFF) continue; // "no change"
                pitch_[static_cast<std::size_t>(program)][static_cast<std::size_t>(key)] =
                    semi + fraction / 16384.0;
            }
        } else if (m[4] == 0x09) {
            ++octave_messages;
            if (m.size() != 33) {
                faults.push_back("octave tuning of the wrong length");
                return;
            }
            const int mask = (m[5] << 14) | (m[6] << 7) | m[7];
            for (int ch = 1; ch <= 16; ++ch) {
                if (!(mask & (1 << (ch - 1)))) continue;
                const int program = channels_[static_cast<std::size_t>(ch)].program;
                for (int key = 0; key < 128; ++key) {
                    const std::size_t at = 8 + 2 * static_cast<std::size_t>(key % 12);
                    const int value = (m[at] << 7) | m[at + 1];
                    pitch_[static_cast<std::size_t>(program)][static_cast<std::size_t>(key)] =
                        key + (value - 8192) / 8192.0;
                }
            }
        }
    }

    std::array<std::array<double, 128>, 128> pitch_{};
    std::array<Channel, 17> channels_{};
    std::set<std::pair<int, int>> sounding_; // channel, key
};

} // namespace orlune::test
