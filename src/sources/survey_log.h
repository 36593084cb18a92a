#pragma once
// The log lines a survey's report stands for, written from the report alone: the cycle hands each
// report to log_survey before its observers see it, so every watcher of the log (the window's
// pane, stdout, the audit log) reads the same lines whatever the publisher.
#include "sources/pass_events.h"

namespace qm {

struct PauseResult;
struct PublishJob;

// "【发布】9:5title\r\n", "【更新】…", and for a request that failed "【发布失败】9:5title：reason"
// (【重发失败】 for a resend, 【更新失败】 for a quota, 【暂停失败】 for a pause), with the hour and
// minute of report.answered_ms; nothing for what asked nothing of the site or needs no line.
void log_survey(const SurveyReport& report);

// "【执行暂停】type（n）\r\n" as a pause step starts and "【停止】title\r\n" as each of its rows is
// queued; nothing for a pause's answer, whose line comes from its report.
void log_pause_step(const PauseResult& step);

// What job's request asked and what its answer came to, into report (its time is the caller's).
void take_site_outcome(SurveyReport& report, const PublishJob& job);

}  // namespace qm
