// The pool of free MPE member channels (2-16): each sounding note holds one. Allocation is
// lowest-first. Thread rule: any thread; only the MIDI worker allocates.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

namespace orlune {

class MemberChannelPool {
public:
    std::optional<int> get_free_member_channel() const;
    void reserve_member_channel(int ch);
    void release_member_channel(int ch);
    int free_count() const;
    bool is_free(int ch) const;

private:
    mutable std::mutex mutex_;
    std::uint32_t free_ = 0x1FFFCu; // bit c set: member channel c is free (bits 2..16)
};

} // namespace orlune
