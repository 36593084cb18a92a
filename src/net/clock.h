#pragma once
// The local wall clock, injectable so that tests fix time labels and stamps. It lives in net
// because the millisecond stamp needs it and net depends on nothing of ours.
#include <cstdint>
#include <functional>

namespace qm {

// Milliseconds since 1970-01-01 00:00:00 of the local wall time (UTC plus the local offset).
std::int64_t local_wall_ms();
// nullptr restores the real clock.
void set_local_clock(std::function<std::int64_t()> clock);

struct LocalClockParts {
    int year, month, day, hour, minute, second, millisecond;
};
LocalClockParts local_clock_parts();

}  // namespace qm
