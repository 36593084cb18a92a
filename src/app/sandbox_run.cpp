#include "app/sandbox_run.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/atomic_file.h"
#include "base/data_dir.h"
#include "base/os_error.h"
#include "base/secrets.h"
#include "sandbox/loopback_server.h"
#include "sandbox/sandbox.h"

namespace qm {

std::string sandbox_dir_refusal(const std::filesystem::path& dir) {
    for (const char* name : {kSettingsFileName, kStoreFileName, kDianwenjuanRecordFileName}) {
        std::error_code error;
        // A lookup error also refuses the directory. One that does not exist yet gives false
        // without an error and passes.
        if (std::filesystem::exists(dir / name, error) || error) {
            return "--sandbox will not use " + dir.string() + ": it holds " + name +
                   " (an operator's data directory); give a new or empty directory, or no --data-dir";
        }
    }
    return {};
}

std::unique_ptr<SandboxRun> SandboxRun::start(const std::filesystem::path& given_dir, std::string* error) {
    std::unique_ptr<SandboxRun> run(new SandboxRun());
    if (given_dir.empty()) {
        std::error_code ignored;
        std::string pattern = (std::filesystem::temp_directory_path(ignored) / "quenmarkv-sandbox-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            *error =
                "cannot make a temporary data directory for the sandbox (" + pattern + "): " + os_error_text(errno);
            return nullptr;
        }
        run->dir_ = pattern;
        run->temporary_ = true;
    } else {
        if (std::string refusal = sandbox_dir_refusal(given_dir); !refusal.empty()) {
            *error = std::move(refusal);
            return nullptr;
        }
        // Said once here, rather than once for every setting that could not be written.
        if (!data_dir_problem(given_dir, /*writable=*/true).empty()) {
            *error = data_dir_refusal_text(given_dir, /*writable=*/true);
            return nullptr;
        }
        run->dir_ = given_dir;
    }
    // Its settings' secrets are sealed with a key of its own, kept beside them: the run leaves
    // nothing outside its data directory (no per-user key file either).
    set_secret_key_dir(run->dir_);
    run->sandbox_ = std::make_unique<sandbox::Sandbox>(sandbox::SandboxOptions{.advance_on_list = true});
    run->sandbox_->trust_certificate();
    if (!run->sandbox_->write_settings(run->dir_)) {
        *error = "cannot write the sandbox's settings into " + run->dir_.string();
        return nullptr;  // the destructor removes a temporary directory
    }
    return run;
}

SandboxRun::~SandboxRun() { finish(); }

std::string SandboxRun::website_url() const { return sandbox_->website_url(); }

void SandboxRun::announce() const {
    std::fprintf(stderr, "sandbox: website %s\n", website_url().c_str());
    std::fprintf(stderr, "sandbox: data directory %s%s\n", dir_.c_str(), temporary_ ? " (removed at exit)" : "");
    std::fflush(stderr);
}

void SandboxRun::abandon() {
    finish();
    sandbox::remove_certificate_dir();
}

void SandboxRun::finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    std::error_code ignored;
    if (temporary_) {
        std::filesystem::remove_all(dir_, ignored);
    } else if (sandbox_ && std::filesystem::is_directory(dir_, ignored)) {
        const std::filesystem::path page = dir_ / kSandboxPageFileName;
        if (!write_file_atomically(page, sandbox_->website().task_page(), 0600)) {
            std::fprintf(stderr, "quenmarkv: cannot write %s\n", page.c_str());
        }
    }
}

}  // namespace qm
