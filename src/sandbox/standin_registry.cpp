#include "sandbox/standin_registry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "sources/platforms.h"

namespace qm::sandbox {

#define QM_DECLARE_STANDIN(name) const StandinEntry& name##_standin_entry();
QM_FOR_EACH_PLATFORM(QM_DECLARE_STANDIN)
#undef QM_DECLARE_STANDIN

const std::vector<const StandinEntry*>& sandbox_standins() {
#define QM_LIST_STANDIN(name) &name##_standin_entry(),
    // Built on the first call, in the order the macro names the platforms, and kept until the
    // process ends.
    static const std::vector<const StandinEntry*> entries{QM_FOR_EACH_PLATFORM(QM_LIST_STANDIN)};
#undef QM_LIST_STANDIN
    return entries;
}

const std::string_view* StandinEntry::find_account(FixedSettingKey key) const {
    for (const AccountValue& a : account) {
        if (a.key == key) {
            return &a.value;
        }
    }
    return nullptr;
}

std::string StandinEntry::account_value(FixedSettingKey key) const {
    const std::string_view* value = find_account(key);
    return value != nullptr ? std::string(*value) : std::string();
}

std::string two_decimals(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

std::string plain_number(double value) {
    std::string text = two_decimals(value);
    // The point stops the loop, so whole tens keep their zero: "10.00" shrinks to "10." here and
    // to "10" below.
    while (text.back() == '0') {
        text.pop_back();
    }
    if (text.back() == '.') {
        text.pop_back();
    }
    return text;
}

std::string number_of(const std::string& id) {
    std::string digits;
    std::copy_if(id.begin(), id.end(), std::back_inserter(digits), [](char c) { return c >= '0' && c <= '9'; });
    return digits;
}

// An id without digits gives 0.
int id_number(const SampleSurvey& survey) { return std::atoi(number_of(survey.id).c_str()); }

}  // namespace qm::sandbox
