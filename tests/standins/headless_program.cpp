/*
 * Runs the program through the shell, waits for it to end, and reads its two output streams back
 * from files in scratch, which the next run there overwrites.
 */
#include "standins/headless_program.h"

#include <sys/wait.h>

#include <cstdlib>

#include "standins/program_run.h"
#include "standins/test_paths.h"

namespace qm::test {

HeadlessRun run_headless_program(const std::filesystem::path& data_dir, const std::string& arguments,
                                 const std::filesystem::path& scratch) {
    const std::filesystem::path out = scratch / "headless-out.txt";
    const std::filesystem::path err = scratch / "headless-err.txt";
    // Paths are quoted, but arguments is left for the shell to split into words.
    const std::string command = "'" + quenmarkv_path().string() + "' --headless " + arguments + " --data-dir '" +
                                data_dir.string() + "' >'" + out.string() + "' 2>'" + err.string() + "' </dev/null";
    const int status = std::system(command.c_str());
    HeadlessRun run;
    // Without a normal exit there is no code, so -1 stands in.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = read_file_bytes(out);
    run.err = read_file_bytes(err);
    return run;
}

}  // namespace qm::test
