#pragma once
// The one place where the system's GBK texts meet Qt's QString.
#include <QString>
#include <string>
#include <string_view>

namespace qm {

QString gbk_to_qstring(std::string_view gbk);
std::string qstring_to_gbk(const QString& text);
// Control names are UTF-8 identifiers in source.
QString control_name(std::string_view utf8_name);

}  // namespace qm
