#include "engine/channel_pool.hpp"

#include <bit>

#include "core/constants.hpp"

namespace orlune {

namespace {
constexpr bool is_member(int ch) noexcept {
    return ch >= MPE_FIRST_MEMBER_CH && ch <= MPE_LAST_MEMBER_CH;
}
} // namespace

std::optional<int> MemberChannelPool::take_free_member_channel() {
    std::lock_guard lk(mutex_);
    if (free_ == 0) return std::nullopt;
    const int ch = std::countr_zero(free_);
    free_ &= ~(1u << ch);
    return ch;
}

std::optional<int> MemberChannelPool::get_free_member_channel() const {
    std::lock_guard lk(mutex_);
    if (free_ == 0) return std::nullopt;
    return std::countr_zero(free_);
}

void MemberChannelPool::reserve_member_channel(int ch) {
    if (!is_member(ch)) return;
    std::lock_guard lk(mutex_);
    free_ &= ~(1u << ch);
}

std::optional<int> MemberChannelPool::take_free_extra_voice() {
    std::lock_guard lk(mutex_);
    for (std::size_t i = 0; i < extra_taken_.size(); ++i)
        if (!extra_taken_[i]) {
            extra_taken_.set(i);
            return MTS_FIRST_EXTRA_VOICE + static_cast<int>(i);
        }
    return std::nullopt;
}

void MemberChannelPool::release_member_channel(int ch) {
    std::lock_guard lk(mutex_);
    if (is_member(ch))
        free_ |= (1u << ch);
    else if (ch >= MTS_FIRST_EXTRA_VOICE && ch <= ENGINE_LAST_VOICE)
        extra_taken_.reset(static_cast<std::size_t>(ch - MTS_FIRST_EXTRA_VOICE));
}

void MemberChannelPool::release_all() {
    std::lock_guard lk(mutex_);
    free_ = 0x1FFFCu;
    extra_taken_.reset();
}

int MemberChannelPool::free_count() const {
    std::lock_guard lk(mutex_);
    return std::popcount(free_);
}

bool MemberChannelPool::is_free(int ch) const {
    if (!is_member(ch)) return false;
    std::lock_guard lk(mutex_);
    return (free_ >> ch) & 1u;
}

} // namespace orlune
