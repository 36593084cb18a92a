#include "app/command_line.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <system_error>

#include "base/data_dir.h"

namespace qm {

std::string_view command_line_help() {
    // UTF-8, as every console text of the program.
    return "usage: quenmarkv [--data-dir DIR] [--tab N[.M]] [--sandbox]\n"
           "       quenmarkv --headless [--once] [--dry-run] [--platforms LIST] [--data-dir DIR] [--sandbox]\n"
           "                 [--status-port PORT] [--json] [--ask-code]\n"
           "       quenmarkv --import-tasks FILE [--merge] [--encoding ENC] [--data-dir DIR]\n"
           "       quenmarkv --version | --help\n"
           "\n"
           "The window:\n"
           "  --data-dir DIR     the data directory (default $XDG_DATA_HOME/quenmarkv, ~/.local/share/quenmarkv)\n"
           "  --tab N[.M]        the page shown first (0 = 设置), M an inner page of 设置\n"
           "  --sandbox          try the program without any account: the website and every platform run as\n"
           "                     loopback stand-ins inside the program, with sample surveys, on a temporary\n"
           "                     data directory removed at exit (--data-dir: a new or empty one, kept);\n"
           "                     with --headless the same without a window, the sandbox answering its\n"
           "                     own captcha\n"
           "  --version          print the version and exit\n"
           "  --help             print this text and exit (-h the same)\n"
           "\n"
           "Without a window:\n"
           "  --headless         run the collectors without a window, pass after pass, until SIGTERM or SIGINT\n"
           "  --once             with --headless: one pass of each collector, then exit\n"
           "  --platforms LIST   with --headless: the collectors to run, comma-separated (default: all):\n"
           "                     chinesean, jisiba, liujinbao, wenjuanji, ttdiaocha, paneland, tctask,\n"
           "                     marketcube, dianwenjuan, meeduo (chinesean asks for a captcha code on stdin)\n"
           "  --data-dir DIR     with --headless: the data directory, as for the window\n"
           "  --dry-run          with --headless --once: read and price every survey and print what would\n"
           "                     be sent; sends nothing and writes nothing; refused with --sandbox\n"
           "  --status-port PORT with --headless: serve a status page, /status.json and /metrics on\n"
           "                     127.0.0.1:PORT (0: none; default 发送设置/状态端口 in 配置.ini)\n"
           "  --json             with --headless: print one JSON object per line (row, label, log, summary,\n"
           "                     ended, captcha, dry_run) on stdout instead of the lines for people\n"
           "  --ask-code         with --headless --sandbox: ask for chinesean's captcha code on stdin, as\n"
           "                     without the sandbox, rather than have the sandbox answer it\n"
           "\n"
           "Moving over from an earlier installation:\n"
           "  --import-tasks FILE  the task table of its db.mdb, as `mdb-export db.mdb task > FILE` writes\n"
           "                     it (512 MiB at most), into the data directory's store (an empty one),\n"
           "                     every state kept; exit 0 imported, 2 nothing imported (the reason on stderr)\n"
           "  --merge            with --import-tasks: beside the stored tasks (a stored pair keeps its row)\n"
           "  --encoding ENC     with --import-tasks: FILE is gbk or utf-8 (default: as its byte order mark\n"
           "                     says, else the reading with fewer characters outside ASCII and CJK)\n"
           "  --data-dir DIR     with --import-tasks: the data directory, as for the window\n"
           "\n"
           "Exit codes with --headless: 0 every pass ran, 1 a collector ended on a failure, 2 a usage error,\n"
           "an unknown platform, a platform already running on the data directory, or a data directory,\n"
           "store, settings file or price-range table that cannot be used.\n";
}

std::vector<std::string> split_names(const std::string& list) {
    std::vector<std::string> names;
    std::size_t start = 0;
    // Runs once more when start equals the size, after a trailing comma or for an empty list; find
    // then gives npos, min makes that the size, and no name is added. "a,,b" gives commas at 1 and
    // 2 and the end at 4, so "a" and "b" are kept and start ends at 5.
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        if (comma > start) {
            names.push_back(list.substr(start, comma - start));
        }
        start = comma + 1;
    }
    return names;
}

std::optional<std::string> option_value(const std::vector<std::string>& args, std::size_t& i, std::string_view name) {
    const std::string& arg = args[i];
    if (arg == name) {
        // Only a leading "--" marks the next word as an option, so "-x" is taken as a value. A
        // value that itself begins with "--" has to be given in the "=" form.
        if (i + 1 < args.size() && !args[i + 1].starts_with("--")) {
            return args[++i];
        }
        // i stays on the option here, so the caller's next step reads the following word as an
        // option.
        return std::string();
    }
    // The character after the name must be '=', which keeps "--tabs=1" from matching "--tab".
    // "--tab=" does match and gives the same empty value as a missing one.
    if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
        return arg.substr(name.size() + 1);
    }
    return std::nullopt;
}

std::string missing_value_text(std::string_view name) {
    static const std::pair<std::string_view, const char*> kNeeds[] = {
        {"--data-dir", "a directory"}, {"--tab", "a page number (N or N.M)"}, {"--platforms", "a list of platforms"},
        {"--import-tasks", "a file"},  {"--status-port", "a port"},           {"--encoding", "gbk or utf-8"},
    };
    const char* needs = "a value";
    for (const auto& [option, what] : kNeeds) {
        if (option == name) {
            needs = what;
        }
    }
    return "quenmarkv: " + std::string(name) + " needs " + needs + "\n";
}

std::string unknown_option_text(std::string_view arg) {
    // Each option of one mode only, with the mode it needs.
    static const std::pair<std::string_view, std::string_view> kModeOf[] = {
        {"--once", "--headless"},         {"--dry-run", "--headless --once"},
        {"--platforms", "--headless"},    {"--status-port", "--headless"},
        {"--json", "--headless"},         {"--merge", "--import-tasks"},
        {"--encoding", "--import-tasks"}, {"--tab", "the window"},
    };
    const std::string_view name = arg.substr(0, arg.find('='));
    for (const auto& [option, mode] : kModeOf) {
        if (option == name) {
            return "quenmarkv: " + std::string(option) + " goes with " + std::string(mode) + "\n";
        }
    }
    return "quenmarkv: unknown option " + std::string(arg) + "\n";
}

std::optional<FirstPage> parse_first_page(std::string_view text, int tabs, int inner_tabs) {
    // Digits only: from_chars alone would take a sign or stop before a trailing word.
    const auto number = [](std::string_view digits, int below) -> std::optional<int> {
        // Four digits at most keep the value at 9999 or less, so from_chars cannot overflow and
        // its result needs no check. Leading zeros pass: "007" is 7.
        if (digits.empty() || digits.size() > 4 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        int value = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), value);
        return value < below ? std::optional<int>(value) : std::nullopt;
    };
    const std::size_t dot = text.find('.');
    // Without a dot, substr(0, npos) is the whole text and the inner page is 0. "3.2" gives 3 and
    // 2; "3." fails on its empty second part, and "1.2.3" on the dot left in "2.3".
    const std::optional<int> tab = number(text.substr(0, dot), tabs);
    const std::optional<int> inner =
        dot == std::string_view::npos ? std::optional<int>(0) : number(text.substr(dot + 1), inner_tabs);
    if (!tab || !inner) {
        return std::nullopt;
    }
    return FirstPage{*tab, *inner};
}

bool make_given_data_dir(const std::filesystem::path& dir) {
    std::error_code error;
    if (std::filesystem::is_directory(dir, error)) {
        return true;
    }
    if (!make_private_directories(dir, error)) {
        return false;
    }
    std::fprintf(stderr, "quenmarkv: created the data directory %s\n", dir.c_str());
    return true;
}

}  // namespace qm
