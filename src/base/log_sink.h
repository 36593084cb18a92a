#pragma once
// The log: the window's pane, stdout in headless mode, a vector in tests. Texts are GBK and the
// caller supplies the line ending.
#include <functional>
#include <string>
#include <string_view>

namespace qm {

using LogSink = std::function<void(const std::string& gbk_text)>;
void set_log_sink(LogSink sink);  // nullptr: lines are dropped
void log_line(std::string_view gbk_text);

}  // namespace qm
