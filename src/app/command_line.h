#pragma once
// The program's options as the operator reads them.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {
// What `quenmarkv --help` prints on stdout: every option, a line each (the README quotes it).
std::string_view command_line_help();
// The names of a comma-separated list (--platforms), empty items dropped.
std::vector<std::string> split_names(const std::string& list);

// The value of the option name at args[i], given as "--name VALUE" or "--name=VALUE": nullopt when
// args[i] is not that option; otherwise the value, i moved past it, and empty when it is missing
// (nothing follows, or the next word is an option of its own, "--...").
std::optional<std::string> option_value(const std::vector<std::string>& args, std::size_t& i, std::string_view name);
// What a missing value of the option is said with on stderr: "quenmarkv: --data-dir needs a directory\n".
std::string missing_value_text(std::string_view name);
// What an option the mode being read does not take is said with on stderr: the mode it goes with
// when it is another mode's ("quenmarkv: --once goes with --headless\n"), else
// "quenmarkv: unknown option --bogus\n".
std::string unknown_option_text(std::string_view arg);

// The pages --tab N[.M] shows first: N of the window's tabs, M of the settings page's inner tabs.
struct FirstPage {
    int tab = 0;
    int inner = 0;
};
// nullopt when text is not N or N.M in decimal digits, or a number is not below its count.
std::optional<FirstPage> parse_first_page(std::string_view text, int tabs, int inner_tabs);

// Makes a --data-dir that does not exist yet, with one line on stderr saying so. False (nothing
// said) when it cannot be made; a directory already there is left as it is.
bool make_given_data_dir(const std::filesystem::path& dir);
}  // namespace qm
