// quenmarkv [--data-dir DIR] [--tab N[.M]]  the window (--tab: the page shown first, 0 = 设置; M: its inner page)
// quenmarkv --version | --help                 (--help: every option, from command_line_help())
// quenmarkv --headless [--once] [--platforms ...] [--data-dir DIR]
#include <QApplication>
#include <QTabWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/headless_runner.h"
#include "app/main_window.h"
#include "base/data_dir.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::filesystem::path dir;
    int first_tab = 0;
    int first_inner_tab = 0;
    if (std::find(args.begin(), args.end(), "--help") != args.end()) {
        std::fwrite(qm::command_line_help().data(), 1, qm::command_line_help().size(), stdout);
        return 0;
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--version") {
            std::printf("quenmarkv %s\n", QM_VERSION);
            return 0;
        }
        if (args[i] == "--headless") {
            std::vector<std::string> rest;
            for (std::size_t j = 0; j < args.size(); ++j) {
                if (j != i) {
                    rest.push_back(args[j]);
                }
            }
            return qm::run_headless(rest);
        }
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--data-dir" && i + 1 < args.size()) {
            dir = args[++i];
        } else if (args[i] == "--tab" && i + 1 < args.size()) {
            const std::string tab = args[++i];
            first_tab = std::atoi(tab.c_str());
            if (const auto dot = tab.find('.'); dot != std::string::npos) {
                first_inner_tab = std::atoi(tab.c_str() + dot + 1);
            }
        } else {
            std::fprintf(stderr,
                         "usage: quenmarkv [--data-dir DIR] [--tab N[.M]] | --version | --headless ...\n"
                         "(quenmarkv --help lists every option)\n");
            return 2;
        }
    }

    QApplication app(argc, argv);
    // When the directory cannot be made, opening the store fails and the window says so.
    qm::set_data_dir(dir.empty() ? qm::default_data_dir() : dir);

    auto* window = new qm::MainWindow();
    if (!window->start_up()) {
        window->shut_down();
        delete window;
        return 0;
    }
    if (auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("高级选择夹1"))) {
        tabs->setCurrentIndex(first_tab);
    }
    if (auto* inner = window->findChild<QTabWidget*>(QStringLiteral("高级选择夹2"))) {
        inner->setCurrentIndex(first_inner_tab);
    }
    window->show();
    app.exec();
    window->shut_down();
    if (window->workers_left_running()) {
        // A worker still holds the window's page and the store: end without tearing them down.
        std::fflush(nullptr);
        std::_Exit(0);
    }
    delete window;
    return 0;
}
