#include "app/command_line.h"

#include <algorithm>

namespace qm {

std::string_view command_line_help() {
    // UTF-8, as every console text of the program.
    return "usage: quenmarkv [--data-dir DIR] [--tab N[.M]] [--sandbox]\n"
           "       quenmarkv --headless [--once] [--dry-run] [--platforms LIST] [--data-dir DIR] [--sandbox]\n"
           "       quenmarkv --import-tasks FILE [--merge] [--data-dir DIR]\n"
           "       quenmarkv --version | --help\n"
           "\n"
           "The window:\n"
           "  --data-dir DIR     the data directory (default $XDG_DATA_HOME/quenmarkv, ~/.local/share/quenmarkv)\n"
           "  --tab N[.M]        the page shown first (0 = 设置), M an inner page of 设置\n"
           "  --sandbox          try the program without any account: the website and every platform run as\n"
           "                     loopback stand-ins inside the program, with sample surveys, on a temporary\n"
           "                     data directory removed at exit (--data-dir: a new or empty one, kept);\n"
           "                     with --headless the same without a window, the captcha code printed\n"
           "  --version          print the version and exit\n"
           "  --help             print this text and exit\n"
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
           "\n"
           "Moving over from an earlier installation:\n"
           "  --import-tasks FILE  the task table of its db.mdb, as `mdb-export db.mdb task > FILE` writes\n"
           "                     it, into the data directory's store (an empty one), every state kept;\n"
           "                     exit 0 imported, 2 nothing imported (the reason on stderr)\n"
           "  --merge            with --import-tasks: beside the stored tasks (a stored pair keeps its row)\n"
           "  --data-dir DIR     with --import-tasks: the data directory, as for the window\n"
           "\n"
           "Exit codes with --headless: 0 every pass ran, 1 a collector ended on a failure, 2 a usage error,\n"
           "an unknown platform, a platform already running on the data directory, or a data directory,\n"
           "store, settings file or price-range table that cannot be used.\n";
}

std::vector<std::string> split_names(const std::string& list) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        if (comma > start) {
            names.push_back(list.substr(start, comma - start));
        }
        start = comma + 1;
    }
    return names;
}

}  // namespace qm
