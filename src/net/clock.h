#pragma once
// The local wall clock, injectable so that tests fix time labels and stamps. It lives in net
// because the millisecond stamp needs it and net depends on nothing of ours.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace qm {

// Milliseconds since 1970-01-01 00:00:00 of the local wall time (UTC plus the local offset).
std::int64_t local_wall_ms();
// nullptr restores the real clock.
void set_local_clock(std::function<std::int64_t()> clock);

struct LocalClockParts {
    int year, month, day, hour, minute, second, millisecond;
};
LocalClockParts local_clock_parts();
// The parts of a local wall time in milliseconds, as local_wall_ms gives it.
LocalClockParts local_clock_parts(std::int64_t local_ms);

// t in local time with its offset from UTC, ISO 8601: "2024-05-01T14:05:09+08:00".
std::string iso_local_time(std::chrono::system_clock::time_point t);

}  // namespace qm
