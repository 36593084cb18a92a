#include "publish/record_file_publisher.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <unordered_set>

#include "base/atomic_file.h"
#include "net/encoding.h"
#include "net/text_helpers.h"
#include "publish/task_store.h"

namespace qm {
using namespace qm::literals;

namespace {

std::string read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> split_lines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        if (end > start) {
            lines.push_back(bytes.substr(start, end - start));
        }
        start = end + 2;
    }
    return lines;
}

}  // namespace

RecordFilePublisher::RecordFilePublisher(std::filesystem::path file, std::string only_id_prefix)
    : file_(std::move(file)), prefix_(std::move(only_id_prefix)) {}

std::vector<std::string> RecordFilePublisher::recorded() const {
    std::lock_guard lock(mutex_);
    return split_lines(read_bytes(file_));
}

bool RecordFilePublisher::record(const std::string& number) {
    std::lock_guard lock(mutex_);
    std::string bytes = read_bytes(file_);
    const std::vector<std::string> lines = split_lines(bytes);
    if (std::find(lines.begin(), lines.end(), number) != lines.end()) {
        return true;  // each number once: the file would otherwise grow with every pass
    }
    if (!bytes.empty() && bytes.size() >= 2 && bytes.compare(bytes.size() - 2, 2, "\r\n") != 0) {
        bytes += "\r\n";  // a last line without its line end (edited by hand) stays a line of its own
    }
    bytes += number;
    bytes += "\r\n";
    return write_file_atomically(file_, bytes, 0600);
}

PublishJob RecordFilePublisher::prepare(PublishRequest request) {
    PublishJob job;
    job.request = std::move(request);
    job.step = PublishJob::Step::ByAddress;
    return job;
}

void RecordFilePublisher::send(PublishJob& job) {
    if (job.step == PublishJob::Step::ByAddress) {
        job.answer = site_publish_by_address(job.request.query);
    }
}

std::string RecordFilePublisher::finish(PublishJob& job) {
    static const std::string kDuplicate = "重复"_gbk;
    const std::string& text = job.answer.text;
    job.status = text;
    if (!contains_ok_word(text) && !contains_text(text, kDuplicate)) {
        job.outcome = PublishOutcome::Refused;  // not recorded: sent again at the next pass
        return job.status;
    }
    if (!record(job.request.pid)) {
        job.outcome = PublishOutcome::StoreFailed;
        job.store_error = "cannot write " + file_.string();
        return job.status;
    }
    job.outcome = PublishOutcome::Published;
    return job.status;
}

PauseSummary RecordFilePublisher::pause_missing(const SeenIds& seen) {
    PauseSummary summary;
    const std::unordered_set<std::string> listed(seen.pids().begin(), seen.pids().end());
    for (const std::string& number : recorded()) {
        if (listed.count(number) == 0) {
            // The record is not changed: a project that stays unlisted is paused at every pass.
            if (pause_confirmed(site_pause(prefix_ + "_" + number).text)) {
                ++summary.paused;
            } else {
                ++summary.failed;
            }
        }
    }
    return summary;
}

}  // namespace qm
