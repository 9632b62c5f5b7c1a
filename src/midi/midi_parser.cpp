#include "midi/midi_parser.hpp"

namespace orlune {

namespace {

// Data bytes that follow a channel status byte.
int data_length(std::uint8_t status) noexcept {
    switch (status & 0xF0) {
    case 0xC0:
    case 0xD0: return 1;
    default: return 2;
    }
}

// Data bytes that follow a system common status byte (0xF1..0xF7); -1 for undefined ones.
int system_common_length(std::uint8_t status) noexcept {
    switch (status) {
    case 0xF1:
    case 0xF3: return 1;
    case 0xF2: return 2;
    case 0xF6: return 0;
    default: return -1;
    }
}

} // namespace

void MidiParser::end_of_event() noexcept {
    if (have_ > 0 || in_sysex_) dropped_ += have_;
    have_ = 0;
    in_sysex_ = false;
}

void MidiParser::reset() noexcept {
    running_status_ = 0;
    have_ = 0;
    in_sysex_ = false;
}

bool MidiParser::push(std::uint8_t byte, MidiMessage& out) noexcept {
    if (byte >= 0xF8) {
        // System real-time: a one-byte message that may sit inside another message.
        if (byte == 0xF9 || byte == 0xFD) {
            ++dropped_;
            return false;
        }
        out.bytes = {byte, 0, 0};
        out.size = 1;
        return true;
    }
    if (byte == 0xF0) {
        dropped_ += have_;
        in_sysex_ = true;
        running_status_ = 0;
        have_ = 0;
        return false;
    }
    if (byte == 0xF7) {
        // End of SysEx. A lone one is a system common status byte all the same: it ends an
        // unfinished message and cancels running status, so stray data after it is not a note.
        if (!in_sysex_) dropped_ += have_ + 1u;
        in_sysex_ = false;
        have_ = 0;
        running_status_ = 0;
        return false;
    }
    if (byte >= 0x80) {
        // A new status ends any unfinished message or SysEx.
        dropped_ += have_;
        in_sysex_ = false;
        have_ = 0;
        if (byte >= 0xF0) {
            // System common: clears running status; we have no use for these messages.
            running_status_ = 0;
            int len = system_common_length(byte);
            if (len < 0) ++dropped_;
            // Their data bytes are skipped as strays below (no running status).
            return false;
        }
        running_status_ = byte;
        return false;
    }
    // Data byte.
    if (in_sysex_) return false;
    if (running_status_ == 0) {
        ++dropped_;
        return false;
    }
    data_[have_++] = byte;
    if (have_ < data_length(running_status_)) return false;
    out.bytes = {running_status_, data_[0], have_ > 1 ? data_[1] : std::uint8_t{0}};
    out.size = static_cast<std::uint8_t>(1 + have_);
    have_ = 0;
    return true;
}

} // namespace orlune
