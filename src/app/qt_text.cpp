#include "app/qt_text.h"

#include "net/encoding.h"

namespace qm {

QString to_qstring(std::string_view text) {
    if (has_stray_bytes(text)) {
        const std::string shown = stray_bytes_as_replacement(text);
        return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
    }
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string from_qstring(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return utf8_within_gbk(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

QString control_name(std::string_view utf8_name) { return to_qstring(utf8_name); }

}  // namespace qm
