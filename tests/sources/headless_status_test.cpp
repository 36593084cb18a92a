// The runner unattended: its status page, /status.json and /metrics on 127.0.0.1, what systemd
// hears on NOTIFY_SOCKET, the journal's priority prefixes, a waiting runner with its page on
// that still costs nothing, and a page that answers whatever other clients hold it.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <stop_token>
#include <thread>

#include "base/settings_by_name.h"
#include "net/text_helpers.h"
#include "sources/platforms.h"
#include "support/headless_tctask.h"

namespace qm::test {
namespace {
using namespace std::chrono_literals;

// A port on 127.0.0.1 nobody listens on (free when asked; the kernel does not hand it out again at once).
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so sin_port is 0 and bind lets the kernel pick the port; getsockname then reads back
    // which one it chose.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    // The port is stored in network byte order, hence ntohs before it is used as a number.
    return ntohs(address.sin_port);
}

// The local addresses (hex, as /proc/net/tcp{,6} writes them) listening on port.
std::vector<std::string> listeners_on(int port) {
    // Both tables are read so that a listener on an IPv6 address would show up as well.
    std::vector<std::string> found;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const std::size_t colon = local.find(':');
            // State 0A is a listening socket. The port follows the colon in hex: a local field of
            // 0100007F:1F90 is port 8080, and the part kept is 0100007F.
            if (state == "0A" && std::stoi(local.substr(colon + 1), nullptr, 16) == port) {
                found.push_back(local.substr(0, colon));
            }
        }
    }
    return found;
}

// One sample line of the Prometheus text format: name{labels} value.
struct Metrics {
    std::map<std::string, std::string> samples;  // "name{labels}" -> value
    std::map<std::string, std::string> types;    // family -> its TYPE
    // A list and not a set, so a repeated HELP line changes the size the test compares.
    std::vector<std::string> help;               // families with a HELP line
};

Metrics parse_metrics(const std::string& text) {
    Metrics m;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("# HELP ", 0) == 0) {
            // "# HELP " is 7 characters long, so the family name starts at index 7 and runs to the
            // next space.
            m.help.push_back(line.substr(7, line.find(' ', 7) - 7));
        } else if (line.rfind("# TYPE ", 0) == 0) {
            const std::size_t space = line.find(' ', 7);
            m.types[line.substr(7, space - 7)] = line.substr(space + 1);
        } else {
            // The last space, because a label value may hold spaces of its own. With no space at
            // all the EXPECT fails and parsing goes on, since npos + 1 wraps to 0 and the whole
            // line becomes both key and value.
            const std::size_t space = line.rfind(' ');
            EXPECT_NE(space, std::string::npos) << line;
            const std::string name = line.substr(0, line.find_first_of("{ "));
            // Histogram samples carry a suffix their TYPE line lacks:
            // quenmarkv_pass_duration_seconds_bucket is cut at its last underscore to
            // quenmarkv_pass_duration_seconds. Other samples match by their full name. TYPE must
            // already have been read, so the order of the lines is checked too.
            const bool family_known = m.types.count(name) > 0 || m.types.count(name.substr(0, name.rfind('_'))) > 0;
            EXPECT_TRUE(family_known) << "a sample before its TYPE: " << line;
            m.samples[line.substr(0, space)] = line.substr(space + 1);
        }
    }
    return m;
}

// Adds twelve surveys to the tctask fixture, so a first pass publishes exactly twelve tasks, the
// number the pages, the metrics and the systemd status are held to.
class HeadlessStatus : public HeadlessTctaskTest {
protected:
    void SetUp() override {
        HeadlessTctaskTest::SetUp();
        std::vector<sandbox::TctaskSurvey> surveys;
        for (int i = 1; i <= 12; ++i) {
            sandbox::TctaskSurvey s;
            // Ids 501 to 512.
            s.id = std::to_string(500 + i);
            s.name = "Survey " + std::to_string(i);
            surveys.push_back(s);
        }
        platform_.set_surveys(surveys);
    }

    // The runner without --once: pass after pass, until it is signalled.
    std::unique_ptr<ProgramRun> start_waiting(const std::vector<std::string>& extra, const Environment& env = {}) {
        // No --once here, so the caller has to end the program itself; the tests send SIGTERM and
        // wait.
        std::vector<std::string> args{"--headless", "--platforms", "tctask", "--data-dir", data_.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<ProgramRun>(root_.path(), args, env);
    }

    // Waits until the first pass is over and the collector waits for its next one.
    static void wait_for_the_wait(httplib::Client& client) {
        // Up to 2000 tries with 10 ms between them, so at least 20 seconds before it gives up.
        for (int i = 0; i < 2000; ++i) {
            // While the program is still starting, the connection fails and the result is empty;
            // that counts as one more try, not as an error.
            if (auto res = client.Get("/status.json"); res && res->status == 200) {
                const auto j = nlohmann::json::parse(res->body);
                // Index 0 is tctask, the one platform start_waiting asks for.
                if (j["platforms"][0]["state"] == "waiting") {
                    return;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        FAIL() << "the collector never waited";
    }
};

TEST_F(HeadlessStatus, ThePagesSayWhatThePassDidOnLoopbackOnly) {
    const PlatformDescriptor* tctask = find_platform("tctask");
    ASSERT_NE(tctask, nullptr);
    // The titles carry this prefix into the log the page shows.
    write_setting(tctask->settings_section, "名称设定1", "<b>&'\"");
    const int port = free_port();
    auto program = start_waiting({"--status-port", std::to_string(port)});
    httplib::Client client("127.0.0.1", port);
    wait_for_the_wait(client);

    EXPECT_EQ(listeners_on(port), std::vector<std::string>{"0100007F"});

    auto html = client.Get("/");
    ASSERT_TRUE(html);
    EXPECT_EQ(html->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(html->body.find("<meta http-equiv=\"refresh\" content=\"10\">"), std::string::npos);
    EXPECT_NE(html->body.find("&lt;b&gt;&amp;&#39;&quot;"), std::string::npos);
    EXPECT_EQ(html->body.find("<b>"), std::string::npos);
    EXPECT_NE(html->body.find("waiting until "), std::string::npos);
    EXPECT_NE(html->body.find("【本轮】"), std::string::npos);

    auto json_page = client.Get("/status.json");
    ASSERT_TRUE(json_page);
    const auto j = nlohmann::json::parse(json_page->body);
    ASSERT_EQ(j["platforms"].size(), 1u);
    const auto& p = j["platforms"][0];
    EXPECT_EQ(p["platform"], "tctask");
    EXPECT_EQ(p["state"], "waiting");
    EXPECT_TRUE(p["waiting_until"].is_string());
    EXPECT_NE(p["last_summary"].get<std::string>().find("新发12"), std::string::npos);
    EXPECT_TRUE(p["last_trouble"].is_null());
    EXPECT_EQ(p["passes"]["read"], 1);
    EXPECT_EQ(p["tasks"]["published"], 12);
    EXPECT_FALSE(j["log"].empty());
    EXPECT_NE(j["log"].back()["text"].get<std::string>().find("【本轮】"), std::string::npos);

    auto metrics_page = client.Get("/metrics");
    ASSERT_TRUE(metrics_page);
    EXPECT_EQ(metrics_page->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    const Metrics m = parse_metrics(metrics_page->body);
    const std::map<std::string, std::string> expected = {
        {"quenmarkv_collector_up{platform=\"tctask\"}", "1"},
        {"quenmarkv_passes_total{platform=\"tctask\",outcome=\"read\"}", "1"},
        {"quenmarkv_passes_total{platform=\"tctask\",outcome=\"skipped\"}", "0"},
        {"quenmarkv_passes_total{platform=\"tctask\",outcome=\"failed\"}", "0"},
        {"quenmarkv_tasks_total{platform=\"tctask\",action=\"published\"}", "12"},
        {"quenmarkv_tasks_total{platform=\"tctask\",action=\"updated\"}", "0"},
        {"quenmarkv_tasks_total{platform=\"tctask\",action=\"paused\"}", "0"},
        {"quenmarkv_tasks_total{platform=\"tctask\",action=\"held\"}", "0"},
        {"quenmarkv_tasks_total{platform=\"tctask\",action=\"failed\"}", "0"},
        {"quenmarkv_pass_duration_seconds_bucket{platform=\"tctask\",le=\"+Inf\"}", "1"},
        {"quenmarkv_pass_duration_seconds_count{platform=\"tctask\"}", "1"},
        {"quenmarkv_site_requests_in_flight", "0"},
    };
    for (const auto& [sample, value] : expected) {
        EXPECT_EQ(m.samples.count(sample) ? m.samples.at(sample) : "(none)", value) << sample;
    }
    ASSERT_TRUE(m.samples.count("quenmarkv_last_pass_timestamp_seconds{platform=\"tctask\"}"));
    EXPECT_NEAR(std::stod(m.samples.at("quenmarkv_last_pass_timestamp_seconds{platform=\"tctask\"}")),
                static_cast<double>(std::time(nullptr)), 120);
    const std::map<std::string, std::string> types = {
        {"quenmarkv_collector_up", "gauge"},
        {"quenmarkv_passes_total", "counter"},
        {"quenmarkv_tasks_total", "counter"},
        {"quenmarkv_last_pass_timestamp_seconds", "gauge"},
        {"quenmarkv_pass_duration_seconds", "histogram"},
        {"quenmarkv_site_requests_in_flight", "gauge"},
    };
    EXPECT_EQ(m.types, types);
    EXPECT_EQ(m.help.size(), types.size());

    program->signal(SIGTERM);
    ASSERT_TRUE(program->wait(30s));
    EXPECT_EQ(program->exit_code(), 0);
}

TEST_F(HeadlessStatus, APortInUseIsAStartErrorAndTheOptionWinsOverTheSetting) {
    // This socket stays open and listening through the next three runs, which keeps the port
    // taken. As in free_port, the kernel chooses the number.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    const std::string port = std::to_string(ntohs(address.sin_port));

    write_setting("发送设置", "状态端口", port);
    // The port comes from the saved setting alone. Code 2 and no request to the platform show that
    // the run gives up before collecting.
    auto from_setting = run();
    EXPECT_EQ(from_setting->exit_code(), 2);
    EXPECT_NE(from_setting->err().find("127.0.0.1:" + port), std::string::npos) << from_setting->err();
    EXPECT_TRUE(platform_.targets().empty()) << "a collector started";

    auto from_option = run({"--status-port", port});
    EXPECT_EQ(from_option->exit_code(), 2);

    // The setting still names the taken port, so a run that succeeds proves both that the option
    // wins and that 0 turns the page off.
    auto off = run({"--status-port", "0"});
    EXPECT_EQ(off->exit_code(), 0) << off->err();
    ::close(fd);

    // The port in the setting is free again by now, so the failure has to come from the option's
    // value, which is not a number.
    auto no_port = run({"--status-port", "http"});
    EXPECT_EQ(no_port->exit_code(), 2);
}

TEST_F(HeadlessStatus, SystemdHearsReadyThenEachPassOnItsSocket) {
    const std::filesystem::path socket_path = root_.path() / "notify";
    // A datagram socket keeps message borders, so each recv below returns one whole notification.
    // SOCK_CLOEXEC keeps the descriptor out of the program started later.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte less than the array, which is zeroed, so the path stays terminated.
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    // Bound before the program starts, or its first message would have nowhere to go. The messages
    // then queue in the socket until the test reads them.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    auto program = run({}, {{"NOTIFY_SOCKET", socket_path.string()}});
    EXPECT_EQ(program->exit_code(), 0) << program->err();

    std::vector<std::string> messages;
    char buffer[4096];
    // The program has ended, so nothing more can arrive: with MSG_DONTWAIT an empty queue returns
    // -1 and ends the loop instead of blocking.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
        messages.emplace_back(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "READY=1");
    EXPECT_EQ(messages[1].rfind("STATUS=【本轮】", 0), 0u) << messages[1];
    EXPECT_NE(messages[1].find("新发12"), std::string::npos) << messages[1];
    // In this protocol a newline separates assignments, so one inside the summary would cut the
    // status short.
    EXPECT_EQ(messages[1].find('\n'), std::string::npos);
}

// Under systemd stdout and stderr are one stream to the journal, named by JOURNAL_STREAM. Here a
// wrapper sends them to files: both to the journal's file, or stderr elsewhere.
struct JournalCase {
    const char* name;
    int http_error;             // 0: the platform lists its surveys; else that status (a skipped pass)
    bool refuses;               // the platform refuses: the collector ends
    bool stderr_on_journal;     // stderr goes to the journal's file too
    const char* prefixed_line;  // a line of the journal's file, prefix and all
    const char* site_answer;    // what the website answers a publish; nullptr: "ok"
};

class HeadlessJournal : public HeadlessStatus, public ::testing::WithParamInterface<JournalCase> {};

TEST_P(HeadlessJournal, EveryLineOnTheJournalsStreamSaysItsPriority) {
    const JournalCase& c = GetParam();
    if (c.http_error != 0) {
        platform_.set_http_error(c.http_error);
    }
    if (c.refuses) {
        platform_.set_body(sandbox::tctask_answer({}, false));
    }
    if (c.site_answer != nullptr) {
        site_.answer_publish({c.site_answer});
    }
    const std::filesystem::path journal = root_.path() / "journal.txt";
    const std::filesystem::path elsewhere = root_.path() / "elsewhere.txt";
    { std::ofstream touch(journal); }
    const std::filesystem::path wrapper = root_.path() / "under-systemd.sh";
    {
        std::ofstream script(wrapper);
        script << "#!/bin/sh\nexec '" << quenmarkv_path().string() << "' \"$@\" >>'" << journal.string() << "' 2>>'"
               << (c.stderr_on_journal ? journal : elsewhere).string() << "'\n";
    }
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    struct stat st {};
    ASSERT_EQ(::stat(journal.c_str(), &st), 0);
    program_ = wrapper;
    run({}, {{"JOURNAL_STREAM", std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)}});

    std::ifstream in(journal);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<std::string> lines = lines_of(text);
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        EXPECT_TRUE(line.rfind("<3>", 0) == 0 || line.rfind("<4>", 0) == 0 || line.rfind("<6>", 0) == 0) << line;
    }
    bool found = false;
    for (const std::string& line : lines) {
        found = found || line.rfind(c.prefixed_line, 0) == 0;
    }
    EXPECT_TRUE(found) << "no line starting " << c.prefixed_line << " in\n" << text;
    if (!c.stderr_on_journal) {
        std::ifstream err(elsewhere);
        const std::string err_text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
        for (const std::string& line : lines_of(err_text)) {
            EXPECT_NE(line.front(), '<') << line;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Passes, HeadlessJournal,
                         ::testing::Values(JournalCase{"listed", 0, false, true, "<6>【本轮】", nullptr},
                                           JournalCase{"skipped", 500, false, true, "<4>【本轮】", nullptr},
                                           JournalCase{"ended", 0, true, true, "<3>quenmarkv: ", nullptr},
                                           JournalCase{"stderr_elsewhere", 500, false, false, "<4>【本轮】", nullptr},
                                           // A refused publish: its failure line is a warning, the
                                           // summary of its pass, read, is not.
                                           JournalCase{"refused", 0, false, true, "<4>【发布失败】", "参数错误"},
                                           JournalCase{"refused_summary", 0, false, true, "<6>【本轮】", "参数错误"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A waiting runner with its page on costs nothing while no one asks: no CPU time and no context
// switch in any of its threads over half a minute.

// A line of a thread's /proc status file after its name ("SigBlk:"), "" without one.
std::string status_line(const std::filesystem::path& task, std::string_view name) {
    std::ifstream status(task / "status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(name, 0) == 0) {
            return line.substr(line.find(':') + 1);
        }
    }
    return {};
}

// The threads of the program, as its /proc task directories. Under ThreadSanitizer the process
// also holds the sanitizer's own background thread, which wakes every 100 ms whatever the program
// does, so it is left out: the sanitizer starts it just before the program's first thread, so it
// is the oldest task after the main thread, bears the main thread's name (the program names the
// threads it starts) and blocks every signal.
std::vector<std::filesystem::path> program_threads(pid_t pid) {
    std::vector<std::pair<long, std::filesystem::path>> tasks;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        tasks.emplace_back(std::stol(task.path().filename().string()), task.path());
    }
    std::sort(tasks.begin(), tasks.end());
#if defined(__SANITIZE_THREAD__)
    const auto name_of = [](const std::filesystem::path& task) {
        std::ifstream comm(task / "comm");
        std::string name;
        std::getline(comm, name);
        return name;
    };
    if (tasks.size() > 1 && name_of(tasks[1].second) == name_of(tasks[0].second) &&
        status_line(tasks[1].second, "SigBlk:").find("ffff") != std::string::npos) {
        tasks.erase(tasks.begin() + 1);
    }
#endif
    std::vector<std::filesystem::path> threads;
    for (auto& [tid, task] : tasks) {
        threads.push_back(std::move(task));
    }
    return threads;
}

// The CPU time (user and system, in clock ticks) of the program's threads.
long cpu_ticks_of(pid_t pid) {
    long total = 0;
    for (const std::filesystem::path& task : program_threads(pid)) {
        std::ifstream in(task / "stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::vector<std::string> f{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
        total += std::stol(f.at(11)) + std::stol(f.at(12));  // utime and stime
    }
    return total;
}

// The context switches (voluntary and not) of the program's threads.
long switches_of(pid_t pid) {
    long total = 0;
    for (const std::filesystem::path& task : program_threads(pid)) {
        for (const char* kind : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
            const std::string count = status_line(task, kind);
            total += count.empty() ? 0 : std::stol(count);
        }
    }
    return total;
}

TEST_F(HeadlessStatus, AWaitingRunnerWithItsPageOnDoesNotWake) {
    const int port = free_port();
    auto program = start_waiting({"--status-port", std::to_string(port)});
    {
        // The client lives in its own block so that its connection is closed before anything is
        // measured.
        httplib::Client client("127.0.0.1", port);
        wait_for_the_wait(client);
    }
    std::this_thread::sleep_for(300ms);  // the answered connection closed, its thread back asleep
    const long ticks = cpu_ticks_of(program->pid());
    const long switches = switches_of(program->pid());
    std::this_thread::sleep_for(30s);
    // Exact equality, with no allowance: a single timer firing in any thread during the half
    // minute changes the switch count. The next pass must therefore lie further off than that.
    EXPECT_EQ(cpu_ticks_of(program->pid()), ticks);
    EXPECT_EQ(switches_of(program->pid()), switches);
    // The sleeping runner must still answer a signal and end normally.
    program->signal(SIGTERM);
    ASSERT_TRUE(program->wait(30s));
    EXPECT_EQ(program->exit_code(), 0);
}

// Hostile clients of the status port. Each case holds its clients (and checks what they were
// answered); while they are held a scrape on a new connection answers within a second, and no
// thread was started for them.

// A connection to 127.0.0.1:port, closed when it goes.
class Connection {
public:
    explicit Connection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ~Connection() { ::close(fd_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool send(std::string_view bytes) const {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // Whether an answer (or the close) is there to read.
    bool readable(std::chrono::milliseconds wait = 0ms) const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
    }
    // What arrives within wait; stops at the close.
    std::string receive_for(std::chrono::milliseconds wait) const {
        std::string got;
        const auto until = std::chrono::steady_clock::now() + wait;
        char buffer[65536];
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left <= 0ms || !readable(left)) {
                return got;
            }
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return got;
            }
            got.append(buffer, static_cast<std::size_t>(n));
        }
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

struct Answer {
    int status = 0;
    std::string content_type;
    std::string body;
};

// The answers in bytes, one after the other (each with its Content-Length).
std::vector<Answer> answers_in(std::string_view bytes) {
    std::vector<Answer> found;
    while (!bytes.empty()) {
        const std::size_t head_end = bytes.find("\r\n\r\n");
        if (head_end == std::string_view::npos || bytes.substr(0, 9) != "HTTP/1.1 ") {
            break;
        }
        Answer a;
        a.status = std::stoi(std::string(bytes.substr(9, 3)));
        std::size_t length = 0;
        std::istringstream head{std::string(bytes.substr(0, head_end))};
        for (std::string line; std::getline(head, line);) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            const std::size_t colon = line.find(':');
            const std::string name = lower_ascii(line.substr(0, colon == std::string::npos ? 0 : colon));
            const std::string value = colon == std::string::npos ? "" : line.substr(colon + 2);
            if (name == "content-length") {
                length = std::stoul(value);
            } else if (name == "content-type") {
                a.content_type = value;
            }
        }
        a.body = std::string(bytes.substr(head_end + 4, length));
        found.push_back(std::move(a));
        bytes.remove_prefix(std::min(bytes.size(), head_end + 4 + length));
    }
    return found;
}

long threads_of(pid_t pid) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    return std::distance(std::filesystem::directory_iterator(tasks), std::filesystem::directory_iterator());
}

long rss_kib_of(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

// What a case holds while the scrape is made; let go when it goes.
struct Held {
    std::vector<std::unique_ptr<Connection>> connections;
    std::vector<std::jthread> clients;  // asked to stop and joined first
};

struct ClientCase {
    const char* name;
    // Before the runner starts: the surveys tctask lists (none: the fixture's twelve).
    std::vector<sandbox::TctaskSurvey> surveys;
    void (*hold)(int port, pid_t program, Held& held);
};

void idle_connections(int port, pid_t, Held& held) {
    for (int i = 0; i < 200; ++i) {
        held.connections.push_back(std::make_unique<Connection>(port));
    }
    std::this_thread::sleep_for(200ms);  // all accepted
}

// Four clients sending their request's head a byte a second.
void dripping_clients(int port, pid_t, Held& held) {
    for (int i = 0; i < 4; ++i) {
        held.clients.emplace_back([port](std::stop_token stop) {
            Connection c(port);
            c.send("GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ");
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            while (!wake.wait_for(lock, stop, 1s, [] { return false; }) && !stop.stop_requested()) {
                c.send("a");
            }
        });
    }
    std::this_thread::sleep_for(1500ms);  // a byte or two each
}

// A head of up to 16 MiB of header lines is refused once it is over 64 KiB, read no further,
// and costs the program no memory to speak of.
void oversized_head(int port, pid_t program, Held&) {
    const long rss_before = rss_kib_of(program);
    Connection c(port);
    ASSERT_TRUE(c.send("GET / HTTP/1.1\r\nHost: x\r\n"));
    const std::string line = "X-Filler: " + std::string(8192, 'a') + "\r\n";
    std::size_t sent = 0;
    while (sent < 16u << 20 && !c.readable() && c.send(line)) {
        sent += line.size();
    }
    const std::vector<Answer> answers = answers_in(c.receive_for(5s));
    ASSERT_EQ(answers.size(), 1u) << "after " << sent << " bytes";
    EXPECT_TRUE(answers[0].status == 431 || answers[0].status == 413) << answers[0].status;
    EXPECT_LT(sent, 16u << 20) << "the whole head was read";
    EXPECT_LE(rss_kib_of(program) - rss_before, 8 * 1024);
}

// Five requests in one write are all answered, in order.
void pipelined_requests(int port, pid_t, Held&) {
    Connection c(port);
    std::string requests;
    for (const char* path : {"/metrics", "/status.json", "/", "/nope", "/metrics"}) {
        requests += std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
    }
    requests += "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ASSERT_TRUE(c.send(requests));
    const std::vector<Answer> answers = answers_in(c.receive_for(5s));
    ASSERT_EQ(answers.size(), 6u);
    const std::vector<std::pair<int, std::string>> expected = {{200, "# HELP "},         {200, "{\"time\":"},
                                                               {200, "<!DOCTYPE html>"}, {404, ""},
                                                               {200, "# HELP "},         {200, "<!DOCTYPE"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(answers[i].status, expected[i].first) << i;
        EXPECT_EQ(answers[i].body.rfind(expected[i].second, 0), 0u) << i << ": " << answers[i].body.substr(0, 40);
    }
}

// A page that a rebinding DNS points at 127.0.0.1 names its own site in Host: 421, nothing read.
// This machine's names are served, and so is a request without Host.
void foreign_hosts(int port, pid_t, Held&) {
    const std::string p = ":" + std::to_string(port);
    const std::vector<std::pair<std::string, int>> hosts = {{"rebound.example" + p, 421},
                                                            {"rebound.example", 421},
                                                            {"127.0.0.1.rebound.example" + p, 421},
                                                            {"192.168.1.7" + p, 421},
                                                            {"[::ffff:10.0.0.1]" + p, 421},
                                                            {"127.0.0.1" + p, 200},
                                                            {"127.0.0.1", 200},
                                                            {"localhost" + p, 200},
                                                            {"LOCALHOST", 200},
                                                            {"[::1]" + p, 200},
                                                            {"x", 200}};
    Connection c(port);
    std::string requests;
    for (const auto& [host, status] : hosts) {
        requests += "GET /status.json HTTP/1.1\r\nHost: " + host + "\r\n" +
                    (host == hosts.back().first ? "Connection: close\r\n\r\n" : "\r\n");
    }
    ASSERT_TRUE(c.send(requests));
    const std::vector<Answer> answers = answers_in(c.receive_for(3s));
    ASSERT_EQ(answers.size(), hosts.size());
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        EXPECT_EQ(answers[i].status, hosts[i].second) << hosts[i].first;
        EXPECT_EQ(answers[i].body.find("platforms") != std::string::npos, hosts[i].second == 200) << hosts[i].first;
    }
    Connection old(port);
    ASSERT_TRUE(old.send("GET /metrics HTTP/1.0\r\n\r\n"));
    const std::vector<Answer> without_host = answers_in(old.receive_for(3s));
    ASSERT_EQ(without_host.size(), 1u);
    EXPECT_EQ(without_host[0].status, 200);
}

// No survey's name can forge a line of the page's log: every control character is written out.
void control_characters_on_the_page(int port, pid_t, Held&) {
    Connection c(port);
    ASSERT_TRUE(c.send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    const std::vector<Answer> answers = answers_in(c.receive_for(3s));
    ASSERT_EQ(answers.size(), 1u);
    const std::string& page = answers[0].body;
    EXPECT_NE(page.find("Forged\\n12:00:00 "), std::string::npos) << page;
    EXPECT_NE(page.find("\\x1B[31mred\\x07\\r\\x00\\x09\\x7F"), std::string::npos) << page;
    const std::size_t pre = page.find("<pre>") + 5;
    const std::string log = page.substr(pre, page.find("</pre>") - pre);
    const std::regex stamped("\\d\\d:\\d\\d:\\d\\d [^\\x00-\\x1F\\x7F]*");
    std::istringstream lines(log);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        EXPECT_TRUE(std::regex_match(line, stamped)) << line;
    }
    EXPECT_GT(count, 2);
    for (const char control : {'\x1B', '\x07', '\r', '\t', '\x7F'}) {
        EXPECT_EQ(page.find(control), std::string::npos) << static_cast<int>(control);
    }
}

sandbox::TctaskSurvey survey(std::string id, std::string name) {
    sandbox::TctaskSurvey s;
    s.id = std::move(id);
    s.name = std::move(name);
    return s;
}

void PrintTo(const ClientCase& c, std::ostream* out) { *out << c.name; }

class HeadlessStatusUnderClients : public HeadlessStatus, public ::testing::WithParamInterface<ClientCase> {};

TEST_P(HeadlessStatusUnderClients, AScrapeAnswersWithinASecond) {
    const ClientCase& c = GetParam();
    if (!c.surveys.empty()) {
        platform_.set_surveys(c.surveys);
        // The titles are the surveys' names.
        write_setting(find_platform("tctask")->settings_section, "名称设定2", "1");
    }
    const int port = free_port();
    auto program = start_waiting({"--status-port", std::to_string(port)});
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(1s);
    client.set_read_timeout(1s);
    wait_for_the_wait(client);
    const long threads = threads_of(program->pid());
    {
        Held held;
        c.hold(port, program->pid(), held);
        EXPECT_EQ(threads_of(program->pid()), threads) << "a thread for a client";
        const auto before = std::chrono::steady_clock::now();
        auto scrape = client.Get("/status.json");
        const auto took = std::chrono::steady_clock::now() - before;
        ASSERT_TRUE(scrape) << httplib::to_string(scrape.error());
        EXPECT_EQ(scrape->status, 200);
        EXPECT_LT(took, 1s);
        const auto j = nlohmann::json::parse(scrape->body);
        EXPECT_EQ(j["platforms"][0]["state"], "waiting");
        EXPECT_EQ(j["platforms"][0]["passes"]["failed"], 0);
    }
    program->signal(SIGTERM);
    ASSERT_TRUE(program->wait(30s));
    EXPECT_EQ(program->exit_code(), 0);
}

INSTANTIATE_TEST_SUITE_P(Clients, HeadlessStatusUnderClients,
                         ::testing::Values(ClientCase{"idle_connections", {}, &idle_connections},
                                           ClientCase{"dripping_clients", {}, &dripping_clients},
                                           ClientCase{"oversized_head", {}, &oversized_head},
                                           ClientCase{"pipelined_requests", {}, &pipelined_requests},
                                           ClientCase{"foreign_hosts", {}, &foreign_hosts},
                                           ClientCase{"control_characters",
                                                      {survey("601", "Forged\n12:00:00 【本轮】tctask 新发99"),
                                                       survey("602", std::string("\x1B[31mred\a\r\0\t\x7F", 13))},
                                                      &control_characters_on_the_page}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm::test
