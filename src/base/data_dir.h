#pragma once
// The one directory everything lives in: 配置.ini, 价格区间配置.txt, db.sqlite, dianwenjuan.txt.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace qm {

// $XDG_DATA_HOME/quenmarkv, else ~/.local/share/quenmarkv.
std::filesystem::path default_data_dir();
// Sets the process-wide data directory and creates it when missing; false when it cannot be made.
bool set_data_dir(const std::filesystem::path& dir);
// Makes dir and every missing directory above it with mode 0700 (as the XDG rules ask of a data
// directory: its settings, record and audit log are the operator's alone); one that is there already
// keeps its mode. True when dir is a directory at the end; else error says why.
bool make_private_directories(const std::filesystem::path& dir, std::error_code& error);
std::filesystem::path data_dir();
// Why dir cannot be made and used as the data directory, as the system says it ("Not a
// directory", "Permission denied"); "" when nothing is seen in the way. writable: the directory
// (or, when missing, the nearest one above it that exists) must also take new files.
std::string data_dir_problem(const std::filesystem::path& dir, bool writable = false);
// "cannot use the data directory DIR: <why>" (without the program's name), the why from
// data_dir_problem, or from error_number when that sees nothing.
std::string data_dir_refusal_text(const std::filesystem::path& dir, bool writable = false, int error_number = 0);
// Changes with every set_data_dir (0: never set, the default in use), so a path built under the
// data directory can be kept until it does.
unsigned data_dir_generation();
// A file inside the data directory, by its UTF-8 name.
std::filesystem::path data_file(const std::string& utf8_name);

inline constexpr const char* kSettingsFileName = "配置.ini";
inline constexpr const char* kPriceTableFileName = "价格区间配置.txt";
inline constexpr const char* kStoreFileName = "db.sqlite";
inline constexpr const char* kDianwenjuanRecordFileName = "dianwenjuan.txt";

// The largest local files the program reads: anything larger is no operator's table or settings,
// and reading it whole would hold the program up and fill its memory.
inline constexpr std::uintmax_t kPriceTableFileCap = std::uintmax_t{1024} * 1024;
inline constexpr std::uintmax_t kSettingsFileCap = std::uintmax_t{16} * 1024 * 1024;

// A file of the data directory that is over its cap.
struct OversizedFile {
    std::filesystem::path path;
    std::uintmax_t size = 0;
    std::uintmax_t cap = 0;
};
// The first of 价格区间配置.txt and 配置.ini that is over its cap (a missing file is not).
std::optional<OversizedFile> oversized_data_file();
// "<path> is N bytes, more than the 1048576 bytes (1 MiB) it may hold" (UTF-8).
std::string oversized_file_text(const OversizedFile& file);

}  // namespace qm
