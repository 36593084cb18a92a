#pragma once
// The one directory everything lives in: 配置.ini, 价格区间配置.txt, db.sqlite, dianwenjuan.txt.
#include <filesystem>
#include <string>

namespace qm {

// $XDG_DATA_HOME/quenmarkv, else ~/.local/share/quenmarkv.
std::filesystem::path default_data_dir();
// Sets the process-wide data directory and creates it when missing; false when it cannot be made.
bool set_data_dir(const std::filesystem::path& dir);
std::filesystem::path data_dir();
// A file inside the data directory, by its UTF-8 name.
std::filesystem::path data_file(const std::string& utf8_name);

inline constexpr const char* kSettingsFileName = "配置.ini";
inline constexpr const char* kPriceTableFileName = "价格区间配置.txt";
inline constexpr const char* kStoreFileName = "db.sqlite";
inline constexpr const char* kDianwenjuanRecordFileName = "dianwenjuan.txt";

}  // namespace qm
