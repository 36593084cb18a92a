#pragma once
// The one place where the system's texts (UTF-8) meet Qt's QString. What the operator types is
// reduced to what GBK holds, as every text the program keeps is.
#include <QString>
#include <string>
#include <string_view>

namespace qm {

// A byte of an operator's file that is no character (see kStrayByteBase) shows as U+FFFD.
QString to_qstring(std::string_view text);
std::string from_qstring(const QString& text);
// Control names are UTF-8 identifiers in source.
QString control_name(std::string_view utf8_name);

}  // namespace qm
