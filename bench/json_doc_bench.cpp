// The parsed form of a long list answer: a tctask answer of 100,000 surveys (the stand-in's own
// answer) read as the collector reads it, rounds repeated:
//  - parse_utf8_owned of the answer (the copy handed over is made outside the timing);
//  - every element's members read through the element handles, as the collector reads them;
//  - 2,000 reads by path from the root ("Surveys[i].Name");
//  - the whole document printed as JSON (get_json(""));
//  - the heap the parsed document holds once parsed, against the answer's size.
//
//   json_doc_bench [rounds] [surveys]     (defaults: 7 rounds, 100000 surveys)
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_surveys.h"
#include "net/json_doc.h"
#include "sandbox/tctask_standin.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::size_t heap_in_use() {
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

std::string answer_of(int n) { return qm::sandbox::tctask_answer(qm::bench::tctask_surveys(n)); }

void show(const char* what, std::vector<double> values, const char* unit) {
    std::sort(values.begin(), values.end());
    std::printf("  %-48s %10.3f %s (%.3f-%.3f)\n", what, values[values.size() / 2], unit, values.front(),
                values.back());
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int surveys = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100000;
    const std::string answer = answer_of(surveys);
    static const char* const kMembers[] = {"SurveyId", "Name",     "Money", "Coin",     "LiveLink",
                                           "TimeLong", "LiveDate", "IR",    "Describe", "country"};
    std::vector<double> parse_ms, members_ms, paths_ms, print_ms, held;
    std::size_t checksum = 0;
    for (int r = 0; r < rounds; ++r) {
        std::string copy = answer;
        const std::size_t before = heap_in_use() - copy.capacity();
        qm::JsonDoc doc;
        auto start = Clock::now();
        if (!doc.parse_utf8_owned(std::move(copy))) {
            std::fprintf(stderr, "the answer did not parse\n");
            return 1;
        }
        parse_ms.push_back(ms_since(start));
        held.push_back(static_cast<double>(heap_in_use() - before) / static_cast<double>(answer.size()));

        start = Clock::now();
        const qm::JsonNode list = doc.node("Surveys");
        for (std::size_t i = 0; i < list.size(); ++i) {
            const qm::JsonNode element = list.at(i);
            for (const char* member : kMembers) {
                checksum += element.member(member).text().size();
            }
        }
        members_ms.push_back(ms_since(start));

        start = Clock::now();
        for (int i = 0; i < 2000; ++i) {
            checksum += doc.get_text("Surveys[" + std::to_string(i * (surveys / 2000 + 1) % surveys) + "].Name").size();
        }
        paths_ms.push_back(ms_since(start));

        start = Clock::now();
        checksum += doc.get_json("").size();
        print_ms.push_back(ms_since(start));
    }
    std::printf("JsonDoc over a list of %d surveys (answer %.1f MiB), %d rounds (median, low-high)\n", surveys,
                static_cast<double>(answer.size()) / (1024.0 * 1024.0), rounds);
    show("parse_utf8_owned", parse_ms, "ms");
    show("every element's 10 members through handles", members_ms, "ms");
    show("2,000 reads by path from the root", paths_ms, "ms");
    show("get_json of the whole document", print_ms, "ms");
    show("heap held by the parsed document / answer size", held, "");
    std::printf("  (checksum %zu)\n", checksum);
    return 0;
}
