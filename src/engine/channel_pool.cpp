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

void MemberChannelPool::release_member_channel(int ch) {
    if (!is_member(ch)) return;
    std::lock_guard lk(mutex_);
    free_ |= (1u << ch);
}

void MemberChannelPool::release_all() {
    std::lock_guard lk(mutex_);
    free_ = 0x1FFFCu;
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
