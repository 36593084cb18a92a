/*
 * Turns GBK bytes into QString and back in two steps, with UTF-8 in the middle.
 */
#include "app/gbk_text.h"

#include "net/encoding.h"

namespace qm {

QString gbk_to_qstring(std::string_view gbk) {
    const std::string utf8 = ansi_to_utf8(gbk);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string qstring_to_gbk(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return utf8_to_ansi(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

QString control_name(std::string_view utf8_name) {
    // A view need not end in NUL, so its length goes with the pointer.
    return QString::fromUtf8(utf8_name.data(), static_cast<qsizetype>(utf8_name.size()));
}

}  // namespace qm
