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

// A GBK file is read as GBK bytes and each field converted. Quotes, commas and line ends are below
// 0x40, so no byte of a GBK character is ever taken for one.
std::string table_text(std::string_view bytes, bool utf8) {
    if (utf8 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        bytes.remove_prefix(3);  // a byte order mark an editor may have put before the header
    }
    return utf8 ? utf8_within_gbk(bytes) : ansi_to_utf8(bytes);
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
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned int code = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            code = b & 0x1Fu;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            code = b & 0x0Fu;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            code = b & 0x07u;
        } else {
            return false;
        }
        if (i + length > bytes.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0u) != 0x80u) {
                return false;
            }
            code = (code << 6) | (next & 0x3Fu);
        }
        const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
        if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
            return false;
        }
        i += length;
    }
    return true;
}

TaskTableRead read_task_table(std::string_view bytes, const std::vector<std::string_view>& type_names) {
    TaskTableRead read;
    TaskTable& table = read.table;
    table.utf8 = is_valid_utf8(bytes);
    const std::string text = table_text(bytes, table.utf8);
    CsvReader reader(text);
    std::optional<TaskTableError>& error = read.error;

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
    return read;
}

}  // namespace qm
