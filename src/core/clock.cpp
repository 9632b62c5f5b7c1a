/*
 * One SteadyClock, created on first use, serves every caller.
 */
#include "core/clock.hpp"

namespace orlune {

const Clock& steady_clock_instance() {
    static const SteadyClock clock;
    return clock;
}

} // namespace orlune
