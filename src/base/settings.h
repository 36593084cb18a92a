#pragma once
// The operator's settings file (配置.ini in the data directory) with Windows profile semantics:
// section and key names compared without regard to ASCII case, GBK text, CR LF, every other line
// kept as it was. Secret keys are stored protected and read back decrypted. Safe from any thread.
// Section, key and value are UTF-8 for callers; the file's GBK is converted in settings.cpp only.
//
// Callers name their key (base/setting_keys.h). The form that takes the section and key as texts is
// in base/settings_by_name.h, for the settings table itself and for tests that write the file as a
// person would.
#include <string>

#include "base/setting_keys.h"

namespace qm {

// Why 配置.ini cannot be read as a settings file: it cannot be opened or read, or it holds bytes that
// are no profile file (NUL bytes, no section at all). Empty when it reads (a missing file reads as
// empty). UTF-8.
std::string settings_file_problem();
// A dry run: from now on write_setting changes nothing on disk (and says it succeeded).
void suppress_setting_writes(bool suppressed);

// While one is alive on a thread, that thread's reads look at the file once, at the first read, and
// then read the copy that look found current (or a newer one): the settings one survey is priced and
// named by come from one version of the file, and a survey costs one look instead of one per key.
// An edit saved meanwhile applies from the next scope. Scopes nest; the outermost one counts.
class SettingsReadScope {
public:
    SettingsReadScope();
    ~SettingsReadScope();
    SettingsReadScope(const SettingsReadScope&) = delete;
    SettingsReadScope& operator=(const SettingsReadScope&) = delete;
};

}  // namespace qm

namespace qm {
// Creates an empty 配置.ini (mode 0600) in the data directory when it does not exist.
bool ensure_settings_file();
}  // namespace qm
