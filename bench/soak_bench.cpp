// A soak: the program with its sandbox (quenmarkv --sandbox --headless) and nine collectors, every
// platform but the one that needs a captcha read by a person, a pass a second each for N minutes.
// The program runs as a subprocess, as an operator starts it; "run now" (SIGUSR1) every second
// ends each collector's wait between passes. Its resident memory (VmRSS of /proc/PID/status) is
// printed each minute; memory that stays flat keeps the last sample within 1.15x of the first
// (the one after the first minute, when every list has filled and every survey was met once).
//
//   soak_bench [minutes] [program]      (4 minutes and the program built beside this bench by default)
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "standins/program_run.h"
#include "standins/test_paths.h"

namespace {

constexpr const char* kPlatforms = "tctask,jisiba,liujinbao,marketcube,paneland,wenjuanji,meeduo,ttdiaocha,dianwenjuan";

// VmRSS of the process in MiB; negative when it cannot be read (the process ended).
double resident_mib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
        }
    }
    return -1;
}

// How many pass summaries the program printed.
long passes_in(const std::string& out) {
    long count = 0;
    for (std::size_t at = out.find("【本轮】"); at != std::string::npos; at = out.find("【本轮】", at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
    const std::filesystem::path program = argc > 2 ? std::filesystem::path(argv[2]) : qm::test::quenmarkv_path();
    qm::test::TempDir dir;
    qm::test::ProgramRun run(
        dir.path(),
        {"--sandbox", "--headless", "--platforms", kPlatforms, "--data-dir", (dir.path() / "data").string()}, {}, {},
        false, -1, program);
    std::printf("soak: %s, nine collectors, a pass a second, %d minutes\n", program.c_str(), minutes);
    std::printf("minute  RSS MiB  passes\n");
    std::fflush(stdout);

    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    std::vector<double> samples;
    for (int second = 1; second <= minutes * 60; ++second) {
        std::this_thread::sleep_until(start + std::chrono::seconds(second));
        if (second % 60 == 0) {
            const double rss = resident_mib(run.pid());
            if (rss < 0) {
                std::fprintf(stderr, "soak: the program ended early:\n%s\n", run.err().c_str());
                return 1;
            }
            samples.push_back(rss);
            std::printf("%6d  %7.1f  %6ld\n", second / 60, rss, passes_in(run.out()));
            std::fflush(stdout);
        }
        run.signal(SIGUSR1);
    }
    run.signal(SIGTERM);
    run.wait(std::chrono::seconds(10));
    const double ratio = samples.back() / samples.front();
    std::printf("last/first: %.1f / %.1f MiB = %.3fx (goal: at most 1.15x)\n", samples.back(), samples.front(), ratio);
    return 0;
}
