#include "publish/record_file_publisher.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <system_error>
#include <unordered_set>

#include "base/atomic_file.h"
#include "base/ordered_requests.h"
#include "base/os_error.h"
#include "net/encoding.h"
#include "net/text_helpers.h"
#include "publish/publish_pass.h"
#include "publish/task_store.h"

namespace qm {

namespace {

// The file's bytes; "" when it does not exist yet, nullopt when it exists and cannot be read (a
// rewrite from nothing would then lose every recorded number).
std::optional<std::string> read_bytes(const std::filesystem::path& file) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(file, error);
    if (status.type() == std::filesystem::file_type::not_found) {
        return std::string();
    }
    if (error || status.type() != std::filesystem::file_type::regular) {
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

// One number a line (GBK bytes, read as UTF-8). Lines end in CR LF; a line edited by hand with a
// bare LF, or with blanks around its number, still counts as that number, and empty lines count
// as none.
std::vector<std::string> split_lines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        std::string line = trim_blanks(std::string_view(bytes).substr(start, end - start));
        if (!line.empty()) {
            lines.push_back(ansi_file_to_utf8(line));
        }
        start = end + 1;
    }
    return lines;
}

// "cannot read F: <why>", the why as the system says it when that is still so.
std::string unreadable(const std::filesystem::path& file) {
    const std::string why = read_problem(file.string());
    return "cannot read " + file.string() + (why.empty() ? "" : ": " + why);
}

}  // namespace

RecordFilePublisher::RecordFilePublisher(std::filesystem::path file, std::string only_id_prefix, TaskStore* store)
    : file_(std::move(file)), prefix_(std::move(only_id_prefix)), store_(store) {}

bool RecordFilePublisher::brake_held_last_pass() {
    return store_ != nullptr && store_->brake_held(prefix_).value_or(false);
}

void RecordFilePublisher::record_brake(bool held) {
    if (store_ != nullptr) {
        (void)store_->set_brake_held(prefix_, held);  // unrecorded, it only weighs the next pass as unheld
    }
}

std::optional<std::vector<std::string>> RecordFilePublisher::recorded() const {
    std::lock_guard lock(mutex_);
    std::optional<std::string> bytes = read_bytes(file_);
    if (!bytes) {
        return std::nullopt;
    }
    return split_lines(*bytes);
}

RecordFilePublisher::Recorded RecordFilePublisher::record(const std::string& number, std::string& error) {
    std::lock_guard lock(mutex_);
    std::optional<std::string> bytes = read_bytes(file_);
    if (!bytes) {
        error = unreadable(file_);
        return Recorded::Failed;
    }
    const std::vector<std::string> lines = split_lines(*bytes);
    if (std::find(lines.begin(), lines.end(), number) != lines.end()) {
        return Recorded::Already;  // each number once: the file would otherwise grow with every pass
    }
    if (!bytes->empty() && bytes->back() != '\n') {
        *bytes += "\r\n";  // a last line without its line end (edited by hand) stays a line of its own
    }
    *bytes += utf8_to_ansi(number);
    *bytes += "\r\n";
    // A temporary file renamed over the old one: a crash leaves the old record or the new one.
    return write_file_atomically(file_, *bytes, 0600, &error) ? Recorded::Added : Recorded::Failed;
}

PublishJob RecordFilePublisher::prepare(PublishRequest request) {
    PublishJob job;
    job.request = std::move(request);
    job.step = PublishJob::Step::ByAddress;
    return job;
}

std::optional<SiteRequest> RecordFilePublisher::site_request(const PublishJob& job) {
    if (job.step == PublishJob::Step::ByAddress) {
        return site_publish_by_address_request(job.request.site, job.request.query);
    }
    return std::nullopt;
}

std::string RecordFilePublisher::finish(PublishJob& job) {
    static const std::string kDuplicate = "重复";
    const std::string& text = job.answer.body;
    job.status = text;
    // Created ("ok" standing as a word), or the site already had it: recorded, so that it is paused
    // once it is no longer listed. An answer holding both words records the number once all the same.
    // Only the site's own 2xx answer says so: an error page or a redirect confirms nothing.
    const bool site_took_it = job.answer.ok() && (contains_ok_word(text) || contains_text(text, kDuplicate));
    if (!site_took_it) {
        job.outcome = PublishOutcome::Refused;  // not recorded: sent again at the next pass
        job.failure = site_failure(job.answer);
        return job.status;
    }
    std::string error;
    const Recorded recorded = record(job.request.pid, error);
    if (recorded == Recorded::Failed) {
        job.outcome = PublishOutcome::StoreFailed;
        job.store_error = error.empty() ? "cannot write " + file_.string() : error;
        return job.status;
    }
    job.outcome = confirmed_outcome(job.request.pid, recorded);
    return job.status;
}

PublishOutcome RecordFilePublisher::confirmed_outcome(const std::string& number, Recorded recorded) {
    if (recorded == Recorded::Added) {
        return PublishOutcome::Published;
    }
    // Every listed project is sent at every pass: one the record holds was published before, and
    // counts as new only the first time. One the site had paused is live again: updated, and paused
    // once more when it goes missing again.
    if (store_ == nullptr || !store_->record_paused(prefix_, number).value_or(false)) {
        return PublishOutcome::Live;
    }
    (void)store_->change_paused_records(prefix_, {}, {number});  // else the pause step forgets it
    return PublishOutcome::Updated;
}

std::unordered_set<std::string> RecordFilePublisher::paused_since_listed(
    const std::unordered_set<std::string>& listed) {
    std::unordered_set<std::string> paused;
    if (store_ == nullptr) {
        return paused;
    }
    // Unreadable, every missing number is paused again, as if none had been.
    std::vector<std::string> relisted;
    for (std::string& number : store_->paused_records(prefix_).value_or(std::vector<std::string>{})) {
        if (listed.count(number) != 0) {
            relisted.push_back(std::move(number));
        } else {
            paused.insert(std::move(number));
        }
    }
    // Listed again: its next absence pauses it again. When that cannot be written, this pass pauses
    // every missing number, as without the table, and the next pass tries to forget them again.
    if (!relisted.empty() && !store_->change_paused_records(prefix_, {}, relisted)) {
        paused.clear();
    }
    return paused;
}

void RecordFilePublisher::remember_paused(const std::vector<std::string>& confirmed) {
    if (store_ != nullptr && !confirmed.empty()) {
        (void)store_->change_paused_records(prefix_, confirmed, {});  // unrecorded, they are paused again next pass
    }
}

PauseSummary RecordFilePublisher::pause_missing(const SiteBase& site, const SeenIds& seen, const PauseBrake& brake,
                                                OrderedRequests* requests, const PauseListener& heard) {
    PauseSummary summary;
    const std::optional<std::vector<std::string>> numbers = recorded();
    if (!numbers) {
        summary.store_failed = true;
        summary.store_error = unreadable(file_);
        return summary;
    }
    const std::unordered_set<std::string> listed(seen.pids().begin(), seen.pids().end());
    const std::unordered_set<std::string> paused = paused_since_listed(listed);
    // A number the site confirmed paused since it was last listed is not sent again.
    std::vector<std::string> missing;
    std::size_t live = 0;
    for (const std::string& number : *numbers) {
        if (paused.count(number) != 0) {
            continue;
        }
        ++live;
        if (listed.count(number) == 0) {
            missing.push_back(number);
        }
    }
    // Every recorded project not paused counts as published here.
    if (brake_holds(brake, missing.size(), live)) {
        summary.braked = true;
        summary.would_pause = static_cast<int>(missing.size());
        summary.published = static_cast<int>(live);
        return summary;
    }
    OrderedRequests sequential(nullptr, 1);
    OrderedRequests& queue = requests != nullptr ? *requests : sequential;
    std::vector<std::string> confirmed;
    for (const std::string& number : missing) {
        // The record file is not changed; the store remembers the confirmed pause, and a pause
        // the site did not confirm goes again at the next pass.
        auto answer = std::make_shared<SiteAnswer>();
        const std::string only_id = prefix_ + "_" + number;
        SiteRequest pause = site_pause_request(site, only_id);
        HttpRequest http = std::move(pause.http);
        queue.add(number, std::move(http), site_answer_to(std::move(pause), answer),
                  [&summary, &confirmed, &heard, answer, number] {
                      // The record keeps no title: the number stands for it.
                      PauseResult result{.pid = number, .title = number};
                      if (pause_confirmed(*answer)) {
                          ++summary.paused;
                          confirmed.push_back(number);
                      } else {
                          ++summary.failed;
                          result.failure = site_failure(*answer);
                      }
                      if (heard) {
                          heard(result);
                      }
                  });
    }
    queue.finish_all();
    remember_paused(confirmed);
    return summary;
}

}  // namespace qm
