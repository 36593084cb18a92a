#include "base/profile_file.h"

namespace qm {
namespace {

bool is_gbk_lead(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Position of an ASCII byte that is not the trail byte of a double-byte character, or npos.
std::size_t find_single(std::string_view text, char wanted, std::size_t from = 0) {
    // from must be the start of a character, or pairs are split wrongly. Searching the bytes 0x81
    // 0x5D 0x5D for ']' (0x5D) passes over the first two as one character and returns 2.
    for (std::size_t i = from; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (is_gbk_lead(byte) && i + 1 < text.size()) {
            ++i;
            continue;
        }
        if (text[i] == wanted) {
            return i;
        }
    }
    return std::string_view::npos;
}

enum class LineKind { Other, Section, Key };

struct LineInfo {
    LineKind kind = LineKind::Other;
    std::string_view name;     // section or key name, trimmed
    std::size_t value_at = 0;  // for a key: where the value starts in the line
};

LineInfo classify(std::string_view line) {
    LineInfo info;
    std::size_t start = 0;
    while (start < line.size() && is_blank(line[start])) {
        ++start;
    }
    if (start == line.size() || line[start] == ';') {
        return info;
    }
    if (line[start] == '[') {
        const std::size_t close = find_single(line, ']', start + 1);
        // A header with no closing bracket takes the rest of the line as its name; text after the
        // bracket is ignored here but stays in the line.
        const std::size_t end = close == std::string_view::npos ? line.size() : close;
        info.kind = LineKind::Section;
        info.name = trim(line.substr(start + 1, end - start - 1));
        return info;
    }
    const std::size_t equals = find_single(line, '=', start);
    if (equals == std::string_view::npos) {
        return info;
    }
    info.kind = LineKind::Key;
    info.name = trim(line.substr(start, equals - start));
    // For " Port = 80" the '=' is at 6, the name is "Port" and value_at is 7, so the value keeps
    // its leading blank.
    info.value_at = equals + 1;
    return info;
}

// Has to build the same string as reindex, which folds both names too; if they differed, get would
// miss the key and set would add another copy.
std::string key_index(std::string_view section, std::string_view key) {
    std::string index = fold_profile_name(section);
    index += '\n';  // no name holds a line break
    index += fold_profile_name(key);
    return index;
}

}  // namespace

std::string fold_profile_name(std::string_view name) {
    std::string folded(name);
    for (std::size_t i = 0; i < folded.size(); ++i) {
        const auto byte = static_cast<unsigned char>(folded[i]);
        // A trail byte such as 0x41 would otherwise be lower-cased as 'A' and turn the character
        // into a different one.
        if (is_gbk_lead(byte) && i + 1 < folded.size()) {
            ++i;
        } else if (byte >= 'A' && byte <= 'Z') {
            folded[i] = static_cast<char>(byte - 'A' + 'a');
        }
    }
    return folded;
}

ProfileFile ProfileFile::parse(std::string_view bytes) {
    ProfileFile file;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t newline = bytes.find('\n', pos);
        Line line;
        if (newline == std::string_view::npos) {
            line.text = std::string(bytes.substr(pos));
            pos = bytes.size();
        } else {
            std::size_t end = newline;
            // An empty line has end equal to pos; looking one byte back would then read the line
            // before or, at position 0, outside the view.
            if (end > pos && bytes[end - 1] == '\r') {
                --end;
            }
            line.text = std::string(bytes.substr(pos, end - pos));
            line.ending = std::string(bytes.substr(end, newline + 1 - end));
            pos = newline + 1;
        }
        file.lines_.push_back(std::move(line));
    }
    file.reindex();
    return file;
}

std::string ProfileFile::bytes() const {
    std::string out;
    for (const auto& line : lines_) {
        out += line.text;
        out += line.ending;
    }
    return out;
}

void ProfileFile::reindex() {
    keys_.clear();
    sections_.clear();
    std::string section;
    bool in_section = false;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const LineInfo info = classify(lines_[i].text);
        if (info.kind == LineKind::Section) {
            section = fold_profile_name(info.name);
            in_section = true;
            // emplace leaves a repeated header pointing at its first line. The keys below the
            // repeat still join the same section, so one that stands only there is found by get.
            sections_.emplace(section, i);
        } else if (info.kind == LineKind::Key && in_section) {
            // emplace keeps the first occurrence, as the profile functions read the first one.
            keys_.emplace(section + '\n' + fold_profile_name(info.name), i);
        }
    }
}

std::optional<std::string> ProfileFile::get(std::string_view section, std::string_view key) const {
    const auto found = keys_.find(key_index(section, key));
    if (found == keys_.end()) {
        return std::nullopt;
    }
    const std::string& text = lines_[found->second].text;
    return text.substr(classify(text).value_at);
}

void ProfileFile::set(std::string_view section, std::string_view key, std::string_view value) {
    const auto found = keys_.find(key_index(section, key));
    if (found != keys_.end()) {
        // The key keeps its spelling and everything up to the '='.
        std::string& text = lines_[found->second].text;
        text = text.substr(0, classify(text).value_at) + std::string(value);
        return;
    }
    Line new_line{std::string(key) + "=" + std::string(value), "\r\n"};
    const auto header = sections_.find(fold_profile_name(section));
    if (header == sections_.end()) {
        if (!lines_.empty() && lines_.back().ending.empty()) {
            lines_.back().ending = "\r\n";
        }
        // In pieces: GCC 12 at -O3 falsely reports -Wrestrict on a literal + a temporary string.
        std::string section_line = "[";
        section_line += section;
        section_line += ']';
        lines_.push_back(Line{std::move(section_line), "\r\n"});
        lines_.push_back(std::move(new_line));
        reindex();
        return;
    }
    // After the last non-blank line before the next section header.
    std::size_t last = header->second;
    for (std::size_t i = header->second + 1; i < lines_.size(); ++i) {
        const LineInfo info = classify(lines_[i].text);
        if (info.kind == LineKind::Section) {
            break;
        }
        if (!trim(lines_[i].text).empty()) {
            last = i;
        }
    }
    if (lines_[last].ending.empty()) {
        lines_[last].ending = "\r\n";
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(last) + 1, std::move(new_line));
    reindex();
}

void ProfileFile::rewrite_values(
    const std::function<std::optional<std::string>(std::string_view, std::string_view, std::string_view)>& change) {
    std::string section;
    bool in_section = false;
    for (Line& line : lines_) {
        const LineInfo info = classify(line.text);
        if (info.kind == LineKind::Section) {
            section = std::string(info.name);
            in_section = true;
        } else if (info.kind == LineKind::Key && in_section) {
            // info.name and value are views into line.text, so change gets them before the text is
            // replaced and must copy what it keeps.
            const std::string_view value = std::string_view(line.text).substr(info.value_at);
            std::optional<std::string> replaced = change(section, info.name, value);
            if (replaced) {
                // Names and line numbers stay, so the indexes stay valid.
                line.text = line.text.substr(0, info.value_at) + *replaced;
            }
        }
    }
}

}  // namespace qm
