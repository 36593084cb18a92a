/*
 * Gives the local wall time as a millisecond count, splits such a count into calendar fields, and
 * writes a time point as ISO text with its UTC offset. A replacement clock, guarded by a mutex,
 * feeds local_wall_ms and the local_clock_parts form without arguments; iso_local_time works from
 * its argument alone.
 */
#include "net/clock.h"

#include <chrono>
#include <ctime>
#include <mutex>

namespace qm {
namespace {

std::mutex g_clock_mutex;
std::function<std::int64_t()> g_clock;

std::int64_t real_local_wall_ms() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::int64_t utc_ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(utc_ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    // At +08:00 this adds 28,800,000 ms.
    return utc_ms + static_cast<std::int64_t>(local.tm_gmtoff) * 1000;
}

}  // namespace

std::int64_t local_wall_ms() {
    std::function<std::int64_t()> clock;
    {
        // Only the copy is made under the lock, so a clock that calls set_local_clock does not
        // deadlock.
        std::lock_guard lock(g_clock_mutex);
        clock = g_clock;
    }
    return clock ? clock() : real_local_wall_ms();
}

// An empty function brings the system clock back.
void set_local_clock(std::function<std::int64_t()> clock) {
    std::lock_guard lock(g_clock_mutex);
    g_clock = std::move(clock);
}

LocalClockParts local_clock_parts() { return local_clock_parts(local_wall_ms()); }

LocalClockParts local_clock_parts(std::int64_t ms) {
    std::int64_t seconds = ms / 1000;
    int millisecond = static_cast<int>(ms % 1000);
    // Division truncates toward zero: -1 ms gives 0 s and -1 ms, corrected to -1 s and 999 ms.
    if (millisecond < 0) {
        millisecond += 1000;
        seconds -= 1;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&t, &parts);  // the value is already local wall time
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
            parts.tm_min,         parts.tm_sec,     millisecond};
}

std::string iso_local_time(std::chrono::system_clock::time_point t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &parts);
    // Keeps n - 2 from wrapping around when strftime returns 0.
    if (n < 5) {
        return {text, n};
    }
    // +0800 -> +08:00
    return std::string(text, n - 2) + ":" + std::string(text + n - 2, 2);
}

}  // namespace qm
