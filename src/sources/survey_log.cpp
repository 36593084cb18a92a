#include "sources/survey_log.h"

#include <string>
#include <string_view>

#include "base/log_sink.h"
#include "net/clock.h"
#include "publish/publisher.h"
#include "publish/site_protocol.h"

namespace qm {

namespace {

// "【发布】9:5title\r\n": the title right after the time.
void log_timed(std::string_view tag, const SurveyReport& report, std::string_view rest, LogKind kind) {
    std::string line(tag);
    const LocalClockParts at = local_clock_parts(report.answered_ms);
    line += std::to_string(at.hour) + ":" + std::to_string(at.minute);
    line += report.title;
    line += rest;
    line += "\r\n";
    log_line(line, kind);
}

std::string_view failed_tag(SurveyRequest request) {
    switch (request) {
        case SurveyRequest::Resend:
            return "【重发失败】";
        case SurveyRequest::Quota:
            return "【更新失败】";
        case SurveyRequest::Pause:
            return "【暂停失败】";
        case SurveyRequest::None:
        case SurveyRequest::Publish:
        case SurveyRequest::Republish:
            break;
    }
    return "【发布失败】";
}

SurveyRequest request_of(const PublishJob& job) {
    switch (job.step) {
        case PublishJob::Step::None:
            return SurveyRequest::None;
        case PublishJob::Step::PublishNew:
        case PublishJob::Step::ByAddress:
            return SurveyRequest::Publish;
        case PublishJob::Step::Republish:
            return SurveyRequest::Republish;
        case PublishJob::Step::Resend:
            return SurveyRequest::Resend;
        case PublishJob::Step::Quota:
            return SurveyRequest::Quota;
    }
    return SurveyRequest::None;
}

}  // namespace

void log_survey(const SurveyReport& report) {
    if (report.failure) {
        // Every site request that failed says which and why, in the log and so in the audit log.
        log_timed(failed_tag(report.request), report, "：" + site_failure_reason(*report.failure), LogKind::Failure);
        return;
    }
    if (report.site_created) {
        log_timed("【发布】", report, {}, LogKind::Note);
    }
    if (report.site_updated) {
        log_timed("【更新】", report, {}, LogKind::Note);
    }
}

void log_pause_step(const PauseResult& step) {
    switch (step.stage) {
        case PauseStage::Starting:
            log_line("【执行暂停】" + step.type_name + "（" + std::to_string(step.count) + "）" + "\r\n");
            return;
        case PauseStage::Queued:
            log_line("【停止】" + step.title + "\r\n");
            return;
        case PauseStage::Answered:
            return;
    }
}

void take_site_outcome(SurveyReport& report, const PublishJob& job) {
    report.request = request_of(job);
    report.failure = job.failure;
    report.site_created = job.site_created;
    report.site_updated = job.site_updated;
}

}  // namespace qm
