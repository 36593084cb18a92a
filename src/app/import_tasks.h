#pragma once
// quenmarkv --import-tasks FILE [--merge] [--encoding gbk|utf-8] [--data-dir DIR]: the task table
// of an earlier installation (as `mdb-export db.mdb task` writes it) into the data directory's
// store, so the surveys the operator stopped, excluded or marked for resending keep their states.
#include <cstdint>
#include <string>
#include <vector>

namespace qm {
// The most of FILE that is read: a longer file (or /dev/zero) is refused at this many bytes, before
// its copy fills the temporary directory (a FIFO or a device is copied there to be read twice; no
// file is held in memory). Far above any task table: a row of one is about 100 bytes.
inline constexpr std::uintmax_t kImportFileCap = std::uintmax_t{512} * 1024 * 1024;

// args: the command line without the program name. Returns the process exit code: 0 imported,
// 2 nothing imported (the reason on stderr).
int run_import_tasks(const std::vector<std::string>& args);
}  // namespace qm
