#pragma once
// quenmarkv --sandbox: the sandbox (the website and every platform on loopback, with sample
// surveys) inside this process, and the data directory the program runs on meanwhile.
#include <filesystem>
#include <memory>
#include <string>

namespace qm::sandbox {
class Sandbox;
}

namespace qm {

// The page of the website's tasks, written into a data directory that outlives the run.
inline constexpr const char* kSandboxPageFileName = "沙盒网站.html";

// Why --sandbox will not run on dir ("" when it may): the directory holds an operator's settings,
// store or dianwenjuan record, which a sandbox run would rewrite. A directory that does not exist
// yet, or holds none of them, may be used. UTF-8.
std::string sandbox_dir_refusal(const std::filesystem::path& dir);

class SandboxRun {
public:
    // Starts the sandbox (its surveys changing by themselves from pass to pass), makes this
    // process trust its certificate, keeps the secrets' key in the data directory and writes its
    // settings into that directory, which it sets: given_dir, or a fresh directory under the system's temporary
    // directory when given_dir is empty. nullptr, with the reason in *error (UTF-8), when the directory cannot be used.
    static std::unique_ptr<SandboxRun> start(const std::filesystem::path& given_dir, std::string* error);
    ~SandboxRun();
    SandboxRun(const SandboxRun&) = delete;
    SandboxRun& operator=(const SandboxRun&) = delete;

    sandbox::Sandbox& sandbox() { return *sandbox_; }
    const std::filesystem::path& dir() const { return dir_; }
    bool temporary() const { return temporary_; }
    // "http://127.0.0.1:PORT/": the website's page.
    std::string website_url() const;

    // Two lines on stderr: where the website's page is and which data directory the run uses.
    void announce() const;
    // The end of the run: a temporary directory is removed, a given one gets the website's page
    // (kSandboxPageFileName). Once only; the destructor calls it too.
    void finish();
    // finish() for a process about to end at once (std::_Exit, its destructors not run): the
    // HTTPS stand-in's certificate directory under the system's temporary directory goes too.
    void abandon();

private:
    SandboxRun() = default;

    std::unique_ptr<sandbox::Sandbox> sandbox_;
    std::filesystem::path dir_;
    bool temporary_ = false;
    bool finished_ = false;
};

}  // namespace qm
