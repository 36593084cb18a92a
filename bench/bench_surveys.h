#pragma once
// The tctask surveys every pass benchmark lists: the same n surveys, so that their figures
// compare.
#include <string>
#include <utility>
#include <vector>

#include "sandbox/tctask_standin.h"

namespace qm::bench {

inline std::vector<sandbox::TctaskSurvey> tctask_surveys(int n) {
    std::vector<sandbox::TctaskSurvey> surveys;
    surveys.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        sandbox::TctaskSurvey s;
        s.id = std::to_string(700000 + i);
        s.name = "消费者调查 Consumer survey " + std::to_string(i);
        s.money = std::to_string(1 + i % 4) + ".25";
        s.coin = i % 3 == 0 ? "USD" : "CNY";
        s.live_link = "https://s.tctask.example/entry?sid=" + s.id + "&uid=[uid]&src=[src]";
        s.time_long = std::to_string(5 + i % 30);
        s.describe = "年龄18-45，全国";
        surveys.push_back(std::move(s));
    }
    return surveys;
}

}  // namespace qm::bench
