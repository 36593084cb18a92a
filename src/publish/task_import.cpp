#include "publish/task_import.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "net/encoding.h"

namespace qm {
namespace {

struct Record {
    int line = 0;
    std::vector<std::string> fields;
};

bool equal_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// Splits the text into records of fields. A record ends at LF or CR LF outside quotes.
class CsvReader {
public:
    explicit CsvReader(std::string_view text) : text_(text) {}

    // The next record, nullopt at the end; error set when the text cannot be read on.
    std::optional<Record> next(std::optional<TaskTableError>& error) {
        if (at_ >= text_.size()) {
            return std::nullopt;
        }
        Record record;
        record.line = line_;
        for (;;) {
            std::string field;
            if (peek() == '"') {
                if (!quoted(field, record.line, error)) {
                    return std::nullopt;
                }
            } else {
                while (at_ < text_.size() && peek() != ',' && !at_record_end()) {
                    field += text_[at_++];
                }
            }
            record.fields.push_back(std::move(field));
            if (at_ >= text_.size()) {
                return record;
            }
            if (peek() == ',') {
                ++at_;
                continue;
            }
            if (at_record_end()) {
                at_ += text_[at_] == '\r' ? 2 : 1;
                ++line_;
                return record;
            }
            error = TaskTableError{record.line, "a quoted field goes on after its closing quote"};
            return std::nullopt;
        }
    }

private:
    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    bool at_record_end() const {
        return at_ < text_.size() &&
               (text_[at_] == '\n' || (text_[at_] == '\r' && at_ + 1 < text_.size() && text_[at_ + 1] == '\n'));
    }
    bool quoted(std::string& field, int start_line, std::optional<TaskTableError>& error) {
        ++at_;
        for (;;) {
            if (at_ >= text_.size()) {
                error = TaskTableError{start_line, "a quoted field is never closed"};
                return false;
            }
            const char c = text_[at_++];
            if (c == '"') {
                if (peek() != '"') {
                    return true;
                }
                ++at_;
            } else if (c == '\n') {
                ++line_;
            }
            field += c;
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
    int line_ = 1;
};

// The state as the store keeps it: 0 to 3, an empty field 0.
std::optional<int> state_of(std::string_view field) {
    if (field.empty()) {
        return 0;
    }
    if (field.size() == 1 && field[0] >= '0' && field[0] <= '3') {
        return field[0] - '0';
    }
    return std::nullopt;
}

// The fields shown in a reason: UTF-8, cut short, control characters as '?'.
std::string shown(std::string_view utf8) {
    std::string out(utf8.substr(0, 40));
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20) {
            c = '?';
        }
    }
    return "\"" + out + (utf8.size() > 40 ? "…" : "") + "\"";
}

// Where each column the store needs stands in a row.
struct Columns {
    std::size_t pid = 0;
    std::size_t type_name = 0;
    std::size_t title = 0;
    std::size_t state = 0;
};

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The code point of the UTF-8 sequence at i, i moved past it; nullopt for an ill-formed one, i moved
// past its maximal subpart (at least one byte): what a decoder replaces with one U+FFFD. No
// overlong forms, no surrogates, nothing above U+10FFFF.
std::optional<char32_t> next_utf8(std::string_view bytes, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(bytes[i++]);
    if (b0 < 0x80) {
        return b0;
    }
    std::size_t need = 0;
    char32_t code = 0;
    unsigned char lo = 0x80;  // the bounds of the byte after the lead
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        code = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        code = b0 & 0x0Fu;
        lo = b0 == 0xE0 ? 0xA0 : lo;
        hi = b0 == 0xED ? 0x9F : hi;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        code = b0 & 0x07u;
        lo = b0 == 0xF0 ? 0x90 : lo;
        hi = b0 == 0xF4 ? 0x8F : hi;
    } else {
        return std::nullopt;
    }
    for (std::size_t k = 0; k < need; ++k, lo = 0x80, hi = 0xBF) {
        if (i >= bytes.size()) {
            return std::nullopt;
        }
        const auto next = static_cast<unsigned char>(bytes[i]);
        if (next < lo || next > hi) {
            return std::nullopt;
        }
        code = (code << 6) | (next & 0x3Fu);
        ++i;
    }
    return code;
}

bool inside_the_expected_blocks(char32_t c) {
    return c < 0x80 || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFFEF);
}

// How many characters of the bytes read as UTF-8 are neither ASCII nor in the CJK blocks a
// Chinese title is written in; an ill-formed sequence counts as the U+FFFD it reads as.
std::size_t characters_outside(std::string_view utf8) {
    std::size_t outside = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const std::optional<char32_t> c = next_utf8(utf8, i);
        outside += c && inside_the_expected_blocks(*c) ? 0 : 1;
    }
    return outside;
}

// The table's text in UTF-8 and how it was read; error set when the bytes say an encoding the
// table cannot be read in. UTF-8 text is kept to what GBK holds, as every text that arrives is.
// A GBK file is converted whole: quotes, commas and line ends are below 0x40, so no byte of a GBK
// character is ever taken for one.
std::string table_text(std::string_view bytes, std::optional<TableEncoding> given, TableEncoding& encoding,
                       std::optional<TaskTableError>& error) {
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        error = TaskTableError{0,
                               "the file is UTF-16 (it begins with UTF-16's byte order mark); save it as UTF-8 "
                               "or GBK"};
        return {};
    }
    if (bytes.starts_with(kUtf8Bom)) {
        // A byte order mark an editor may have put before the header.
        if (given == TableEncoding::Gbk) {
            error = TaskTableError{0, "the file begins with UTF-8's byte order mark, not GBK as --encoding says"};
            return {};
        }
        encoding = TableEncoding::Utf8;
        return utf8_within_gbk(bytes.substr(kUtf8Bom.size()));
    }
    if (given) {
        encoding = *given;
        return encoding == TableEncoding::Utf8 ? utf8_within_gbk(bytes) : ansi_to_utf8(bytes);
    }
    const std::size_t outside_as_utf8 = characters_outside(bytes);
    if (outside_as_utf8 > 0) {
        std::string as_gbk = ansi_to_utf8(bytes);
        if (characters_outside(as_gbk) < outside_as_utf8) {
            encoding = TableEncoding::Gbk;
            return as_gbk;
        }
    }
    encoding = TableEncoding::Utf8;
    return utf8_within_gbk(bytes);
}

// The columns by their names in the header line, in any order and any case; error set (and
// nullopt) when one is missing.
std::optional<Columns> header_columns(const Record& header, std::optional<TaskTableError>& error) {
    constexpr std::array<std::string_view, 4> kColumns = {"pid", "typename", "title", "state"};
    std::array<std::size_t, 4> column{};
    for (std::size_t c = 0; c < kColumns.size(); ++c) {
        const auto found = std::find_if(header.fields.begin(), header.fields.end(),
                                        [&](const std::string& name) { return equal_ascii_case(name, kColumns[c]); });
        if (found == header.fields.end()) {
            error = TaskTableError{1, "the header line names no column " + std::string(kColumns[c]) +
                                          " (it needs pid, typename, title and state)"};
            return std::nullopt;
        }
        column[c] = static_cast<std::size_t>(found - header.fields.begin());
    }
    return Columns{.pid = column[0], .type_name = column[1], .title = column[2], .state = column[3]};
}

std::string joined_names(const std::vector<std::string_view>& names) {
    std::string known;
    for (const std::string_view name : names) {
        known += (known.empty() ? "" : ", ") + std::string(name);
    }
    return known;
}

// One task of the table; error set (and nullopt) when the record has another number of fields
// than the header line, a state the store does not know, or a type the store does not have.
std::optional<TaskRow> row_of(const Record& record, std::size_t header_fields, const Columns& columns,
                              const std::vector<std::string_view>& type_names, std::optional<TaskTableError>& error) {
    if (record.fields.size() != header_fields) {
        error = TaskTableError{record.line, "the row has " + std::to_string(record.fields.size()) +
                                                " fields, the header line " + std::to_string(header_fields)};
        return std::nullopt;
    }
    TaskRow row;
    row.pid = record.fields[columns.pid];
    row.type_name = record.fields[columns.type_name];
    row.title = record.fields[columns.title];
    const std::string& state_field = record.fields[columns.state];
    const std::optional<int> state = state_of(state_field);
    if (!state) {
        error = TaskTableError{record.line, "state " + shown(state_field) + " is none of 0 to 3 (or empty)"};
        return std::nullopt;
    }
    row.state = static_cast<TaskState>(*state);
    if (std::find(type_names.begin(), type_names.end(), row.type_name) == type_names.end()) {
        error = TaskTableError{record.line, "typename " + shown(row.type_name) + " is none of the store's (" +
                                                joined_names(type_names) + ")"};
        return std::nullopt;
    }
    return row;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        if (!next_utf8(bytes, i)) {
            return false;
        }
    }
    return true;
}

TaskTableRead read_task_table(std::string_view bytes, const std::vector<std::string_view>& type_names,
                              std::optional<TableEncoding> given) {
    TaskTableRead read;
    TaskTable& table = read.table;
    std::optional<TaskTableError>& error = read.error;
    const std::string text = table_text(bytes, given, table.encoding, error);
    if (error) {
        return read;
    }
    CsvReader reader(text);

    const std::optional<Record> header = reader.next(error);
    if (error) {
        return read;
    }
    if (!header) {
        error = TaskTableError{0, "the file is empty: it has no header line"};
        return read;
    }
    const std::optional<Columns> columns = header_columns(*header, error);
    if (!columns) {
        return read;
    }
    std::set<std::pair<std::string, std::string>> pairs;
    while (std::optional<Record> record = reader.next(error)) {
        if (record->fields.size() == 1 && record->fields[0].empty()) {
            continue;  // a blank line
        }
        std::optional<TaskRow> row = row_of(*record, header->fields.size(), *columns, type_names, error);
        if (!row) {
            return read;
        }
        if (!pairs.emplace(row->type_name, row->pid).second) {
            ++table.duplicates;
            continue;
        }
        table.lines.push_back(record->line);
        table.rows.push_back(std::move(*row));
    }
    if (!error && table.rows.empty()) {
        error = TaskTableError{0, "the file holds no task row below its header line"};
    }
    return read;
}

}  // namespace qm
