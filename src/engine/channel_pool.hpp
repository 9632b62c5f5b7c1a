// The pool of free MPE member channels (2-16): each sounding note holds one, and so does each
// reference note, so that a played note and a reference note never share a channel.
// Allocation is lowest-first. Thread rule: any thread; the MIDI worker and the reference notes
// (UI thread, tuner) allocate, so a channel is found and taken in one step.
#pragma once

#include <bitset>
#include <cstdint>
#include <mutex>
#include <optional>

namespace orlune {

class MemberChannelPool {
public:
    // The lowest free channel, taken at once; none when all fifteen are in use.
    std::optional<int> take_free_member_channel();
    // The lowest free channel without taking it.
    std::optional<int> get_free_member_channel() const;
    // Once every member channel is taken: the lowest free voice beyond them
    // (MTS_FIRST_EXTRA_VOICE..ENGINE_LAST_VOICE), which only MTS outputs play. Released like a
    // channel.
    std::optional<int> take_free_extra_voice();
    void reserve_member_channel(int ch);
    void release_member_channel(int ch);
    // Every member channel free again (a panic, once no note holds one).
    void release_all();
    int free_count() const;
    bool is_free(int ch) const;

private:
    mutable std::mutex mutex_;
    std::uint32_t free_ = 0x1FFFCu; // bit c set: member channel c is free (bits 2..16)
    std::bitset<128> extra_taken_;   // bit v - MTS_FIRST_EXTRA_VOICE: that voice is taken
};

} // namespace orlune
