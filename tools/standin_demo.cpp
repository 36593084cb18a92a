// Runs the website and tctask stand-ins on loopback until it is stopped, so the program can be
// tried by hand (scripts/demo.sh): prints "site DOMAIN" and "tctask BASE_URL", then one line per
// request the site receives.
//
//   standin_demo KEY COOPID [SURVEYS]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "sandbox/tctask_standin.h"
#include "sandbox/website_standin.h"

namespace {
// A signal handler may portably write only a flag of this type; the main loop does the actual
// stopping.
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s KEY COOPID [SURVEYS]\n", argv[0]);
        return 2;
    }
    const int count = argc > 3 ? std::atoi(argv[3]) : 5;
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);

    qm::sandbox::WebsiteStandin site(argv[1]);
    qm::sandbox::TctaskStandin tctask(argv[2]);
    std::vector<qm::sandbox::TctaskSurvey> surveys;
    for (int i = 0; i < count; ++i) {
        qm::sandbox::TctaskSurvey s;
        s.id = std::to_string(5001 + i);
        s.name = "消费习惯调查 " + std::to_string(i + 1);
        s.money = i % 2 == 0 ? "0.35" : "2.5";
        s.coin = i % 2 == 0 ? "USD" : "CNY";
        s.live_link = "https://survey.example/start?sid=" + s.id + "&uid=[uid]";
        s.time_long = std::to_string(8 + i);
        s.describe = "18-45岁";
        surveys.push_back(std::move(s));
    }
    tctask.set_surveys(surveys);
    // Names in UTF-8, as the site sends them.
    site.set_categories({{3, "生活消费"}, {5, "市场调研"}});
    std::printf("site %s\ntctask %s\n", site.domain().c_str(), tctask.base_url().c_str());
    std::fflush(stdout);

    std::size_t shown = 0;
    while (!g_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto requests = site.requests();
        for (; shown < requests.size(); ++shown) {
            const auto& r = requests[shown];
            if (r.kind == qm::sandbox::SiteRequest::Kind::Categories) {
                std::printf("site got the category list request\n");
                continue;
            }
            const char* what = r.kind == qm::sandbox::SiteRequest::Kind::Pause ? "pause" : "publish";
            std::printf("site got %s %s sign %s -> %s\n", what, r.only_id.c_str(), r.sign_ok ? "ok" : "BAD",
                        r.answer.c_str());
        }
        std::fflush(stdout);
    }
    return 0;
}
