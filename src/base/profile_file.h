#pragma once
// The Windows profile-file format of 配置.ini, parsed and written back without disturbing it:
// every line, comment, blank and line ending stays as it was, a changed value is replaced in its
// line, a new key goes after the last non-blank line of its section and a new section at the end
// of the file. Section and key names are compared folding ASCII letters only; the two bytes of a
// GBK double-byte character are always compared as they are (a trail byte may look like a letter).
// Values are taken exactly as they stand after the first '='.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qm {

class ProfileFile {
public:
    ProfileFile() = default;
    static ProfileFile parse(std::string_view bytes);
    std::string bytes() const;

    // The value of the first matching key in the first matching section.
    std::optional<std::string> get(std::string_view section, std::string_view key) const;
    void set(std::string_view section, std::string_view key, std::string_view value);

    // Offers every key line inside a section, in file order (later copies of a key included), to
    // change(section, key, value) with the names as they are written; a returned text replaces the
    // value in its line, nullopt leaves the line as it was.
    void rewrite_values(const std::function<std::optional<std::string>(std::string_view section, std::string_view key,
                                                                       std::string_view value)>& change);

private:
    struct Line {
        std::string text;
        std::string ending;  // "\r\n", "\n" or "" for a last line without one
    };
    void reindex();

    std::vector<Line> lines_;
    // Folded "section\nkey" -> the line that holds the first such key.
    std::unordered_map<std::string, std::size_t> keys_;
    // Folded section name -> the line of its first header.
    std::unordered_map<std::string, std::size_t> sections_;
};

// Section or key name with ASCII letters lower-cased, GBK double-byte characters left as they are.
std::string fold_profile_name(std::string_view name);

}  // namespace qm
