#pragma once
// quenmarkv --import-tasks FILE [--merge] [--data-dir DIR]: the task table of an earlier
// installation (as `mdb-export db.mdb task` writes it) into the data directory's store, so the
// surveys the operator stopped, excluded or marked for resending keep their states.
#include <string>
#include <vector>

namespace qm {
// args: the command line without the program name. Returns the process exit code: 0 imported,
// 2 nothing imported (the reason on stderr).
int run_import_tasks(const std::vector<std::string>& args);
}  // namespace qm
