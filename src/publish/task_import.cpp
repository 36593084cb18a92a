#include "publish/task_import.h"

#include <algorithm>
#include <array>
#include <functional>
#include <unordered_set>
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

// The bytes of a source from an offset on, a chunk at a time, with a look at the byte after the next.
class ByteStream {
public:
    ByteStream(TableBytes& source, std::uint64_t start, std::size_t chunk)
        : source_(source), offset_(start), chunk_(std::max<std::size_t>(chunk, 1)) {}

    // The byte `ahead` places on (0 or 1), -1 past the end.
    int peek(std::size_t ahead = 0) {
        if (at_ + ahead >= held_.size() && !fill(ahead)) {
            return -1;
        }
        return static_cast<unsigned char>(held_[at_ + ahead]);
    }
    // The next byte, which a peek found.
    char take() { return held_[at_++]; }
    bool failed() const { return failed_; }

private:
    // Reads on until the byte `ahead` places on is held; false when the source ends first.
    bool fill(std::size_t ahead) {
        while (at_ + ahead >= held_.size() && !ended_) {
            held_.erase(0, at_);
            at_ = 0;
            const std::size_t kept = held_.size();
            held_.resize(kept + chunk_);
            const std::optional<std::size_t> n = source_.read_at(offset_, held_.data() + kept, chunk_);
            held_.resize(kept + n.value_or(0));
            offset_ += n.value_or(0);
            failed_ = !n;
            ended_ = !n || *n == 0;
        }
        return at_ + ahead < held_.size();
    }

    TableBytes& source_;
    std::uint64_t offset_;
    std::size_t chunk_;
    std::string held_;
    std::size_t at_ = 0;
    bool ended_ = false;
    bool failed_ = false;
};

// Splits the bytes into records of fields. A record ends at LF or CR LF outside quotes. The
// fields keep the file's bytes: quotes, commas and line ends are below 0x40, so in either
// encoding no byte of a multibyte character is ever taken for one, and each of them ends any
// character before it.
class CsvReader {
public:
    explicit CsvReader(ByteStream& bytes) : bytes_(bytes) {}

    // The next record, nullopt at the end; error set when the text cannot be read on.
    std::optional<Record> next(std::optional<TaskTableError>& error) {
        if (bytes_.peek() < 0) {
            return std::nullopt;
        }
        Record record;
        record.line = line_;
        for (;;) {
            std::string field;
            if (bytes_.peek() == '"') {
                if (!quoted(field, record.line, error)) {
                    return std::nullopt;
                }
            } else {
                for (int c = bytes_.peek(); c >= 0 && c != ',' && !at_record_end(); c = bytes_.peek()) {
                    field += bytes_.take();
                }
            }
            record.fields.push_back(std::move(field));
            const int c = bytes_.peek();
            if (c < 0) {
                return record;
            }
            if (c == ',') {
                bytes_.take();
                continue;
            }
            if (at_record_end()) {
                if (bytes_.take() == '\r') {
                    bytes_.take();
                }
                ++line_;
                return record;
            }
            error = TaskTableError{record.line, "a quoted field goes on after its closing quote"};
            return std::nullopt;
        }
    }

private:
    bool at_record_end() {
        const int c = bytes_.peek();
        return c == '\n' || (c == '\r' && bytes_.peek(1) == '\n');
    }
    bool quoted(std::string& field, int start_line, std::optional<TaskTableError>& error) {
        bytes_.take();
        for (;;) {
            if (bytes_.peek() < 0) {
                error = TaskTableError{start_line, "a quoted field is never closed"};
                return false;
            }
            const char c = bytes_.take();
            if (c == '"') {
                if (bytes_.peek() != '"') {
                    return true;
                }
                bytes_.take();
            } else if (c == '\n') {
                ++line_;
            }
            field += c;
        }
    }

    ByteStream& bytes_;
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
        if (static_cast<unsigned char>(utf8[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::optional<char32_t> c = next_utf8(utf8, i);
        outside += c && inside_the_expected_blocks(*c) ? 0 : 1;
    }
    return outside;
}

// How many of the bytes make whole GBK characters when more bytes follow: all but a last lead byte
// whose trail is still to come. A lead byte followed by a byte that cannot trail is a character of
// its own (U+FFFD), as ansi_to_utf8 reads it.
std::size_t whole_gbk_characters(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x81 || lead == 0xFF) {
            ++i;
            continue;
        }
        if (i + 1 == bytes.size()) {
            break;
        }
        const auto trail = static_cast<unsigned char>(bytes[i + 1]);
        i += trail >= 0x40 && trail <= 0xFE && trail != 0x7F ? 2 : 1;
    }
    return i;
}

// The characters outside the expected blocks in each reading of the whole source.
struct Evidence {
    std::size_t as_utf8 = 0;
    std::size_t as_gbk = 0;
};

// Counted a chunk at a time: a character split between two chunks waits for its rest (up to three
// bytes of UTF-8, one of GBK), so the counts are those of the whole file. nullopt when the source
// fails.
std::optional<Evidence> evidence_of(TableBytes& source, std::size_t chunk) {
    Evidence evidence;
    std::vector<char> buffer(std::max<std::size_t>(chunk, 1));
    std::string utf8;  // the bytes each reading has still to count
    std::string gbk;
    for (std::uint64_t offset = 0;;) {
        const std::optional<std::size_t> n = source.read_at(offset, buffer.data(), buffer.size());
        if (!n) {
            return std::nullopt;
        }
        offset += *n;
        const bool end = *n == 0;
        utf8.append(buffer.data(), *n);
        gbk.append(buffer.data(), *n);
        // A UTF-8 sequence is at most four bytes long: one that starts four bytes before the end is whole.
        std::size_t i = 0;
        while (i < utf8.size() && (end || utf8.size() - i >= 4)) {
            if (static_cast<unsigned char>(utf8[i]) < 0x80) {
                ++i;
                continue;
            }
            const std::optional<char32_t> c = next_utf8(utf8, i);
            evidence.as_utf8 += c && inside_the_expected_blocks(*c) ? 0 : 1;
        }
        utf8.erase(0, i);
        const std::size_t whole = end ? gbk.size() : whole_gbk_characters(gbk);
        evidence.as_gbk += characters_outside(ansi_to_utf8(std::string_view(gbk).substr(0, whole)));
        gbk.erase(0, whole);
        if (end) {
            return evidence;
        }
    }
}

// How the table is read, and the offset its text starts at (past a byte order mark); nullopt (and
// error set) when the bytes say an encoding the table cannot be read in, or the source fails.
std::optional<std::uint64_t> table_start(TableBytes& source, std::optional<TableEncoding> given, std::size_t chunk,
                                         TableEncoding& encoding, std::optional<TaskTableError>& error) {
    std::string head(kUtf8Bom.size(), '\0');
    std::size_t held = 0;
    while (held < head.size()) {
        const std::optional<std::size_t> n = source.read_at(held, head.data() + held, head.size() - held);
        if (!n) {
            error = TaskTableError{0, {}, true};
            return std::nullopt;
        }
        if (*n == 0) {
            break;
        }
        held += *n;
    }
    head.resize(held);
    if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF")) {
        error = TaskTableError{0,
                               "the file is UTF-16 (it begins with UTF-16's byte order mark); save it as UTF-8 "
                               "or GBK"};
        return std::nullopt;
    }
    if (head == kUtf8Bom) {
        // A byte order mark an editor may have put before the header.
        if (given == TableEncoding::Gbk) {
            error = TaskTableError{0, "the file begins with UTF-8's byte order mark, not GBK as --encoding says"};
            return std::nullopt;
        }
        encoding = TableEncoding::Utf8;
        return kUtf8Bom.size();
    }
    if (given) {
        encoding = *given;
        return 0;
    }
    const std::optional<Evidence> evidence = evidence_of(source, chunk);
    if (!evidence) {
        error = TaskTableError{0, {}, true};
        return std::nullopt;
    }
    encoding = evidence->as_gbk < evidence->as_utf8 ? TableEncoding::Gbk : TableEncoding::Utf8;
    return 0;
}

// The record's fields in UTF-8. Field by field gives what the whole file converted at once would:
// the bytes between fields end every character (see CsvReader). UTF-8 text is kept to what GBK
// holds, as every text that arrives is.
void convert_fields(Record& record, TableEncoding encoding) {
    for (std::string& field : record.fields) {
        if (std::any_of(field.begin(), field.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
            field = encoding == TableEncoding::Utf8 ? utf8_within_gbk(field) : ansi_to_utf8(field);
        }
    }
}

// A row's pair, found by its place in the rows, so that the pairs met are not held twice.
struct PairHash {
    const std::vector<TaskRow>* rows;
    std::size_t operator()(std::size_t i) const {
        const TaskRow& row = (*rows)[i];
        return std::hash<std::string>{}(row.pid) * 31 + std::hash<std::string>{}(row.type_name);
    }
};
struct SamePair {
    const std::vector<TaskRow>* rows;
    bool operator()(std::size_t a, std::size_t b) const {
        return (*rows)[a].pid == (*rows)[b].pid && (*rows)[a].type_name == (*rows)[b].type_name;
    }
};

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

std::optional<std::size_t> HeldBytes::read_at(std::uint64_t offset, char* into, std::size_t size) {
    if (offset >= bytes_.size()) {
        return 0;
    }
    return bytes_.copy(into, size, static_cast<std::size_t>(offset));
}

struct TaskRowReader::State {
    State(TableBytes& source, const std::vector<std::string_view>& type_names, std::optional<TableEncoding> given,
          std::size_t chunk)
        : source(source), type_names(type_names), given(given), chunk(chunk) {}

    // The encoding and the header line; false (error set) at a fault.
    bool start() {
        const std::optional<std::uint64_t> offset = table_start(source, given, chunk, encoding, error);
        if (!offset) {
            return false;
        }
        bytes.emplace(source, *offset, chunk);
        reader.emplace(*bytes);
        std::optional<Record> header = reader->next(error);
        if (!header && !error) {
            error = TaskTableError{0, "the file is empty: it has no header line"};
        }
        if (error) {
            return false;
        }
        convert_fields(*header, encoding);
        header_fields = header->fields.size();
        columns = header_columns(*header, error);
        return columns.has_value();
    }

    TableBytes& source;
    const std::vector<std::string_view>& type_names;
    std::optional<TableEncoding> given;
    std::size_t chunk;
    TableEncoding encoding = TableEncoding::Utf8;
    std::optional<TaskTableError> error;
    std::optional<ByteStream> bytes;
    std::optional<CsvReader> reader;
    std::optional<Columns> columns;
    std::size_t header_fields = 0;
    bool started = false;
    bool ended = false;
    std::size_t rows = 0;
};

TaskRowReader::TaskRowReader(TableBytes& source, const std::vector<std::string_view>& type_names,
                             std::optional<TableEncoding> given, std::size_t chunk)
    : state_(std::make_unique<State>(source, type_names, given, chunk)) {}

TaskRowReader::~TaskRowReader() = default;

std::optional<TaskRow> TaskRowReader::next(int* line) {
    State& s = *state_;
    if (s.ended) {
        return std::nullopt;
    }
    if (!s.started) {
        s.started = true;
        s.ended = !s.start();
    }
    while (!s.ended) {
        std::optional<Record> record = s.reader->next(s.error);
        if (!record) {
            break;
        }
        if (record->fields.size() == 1 && record->fields[0].empty()) {
            continue;  // a blank line
        }
        convert_fields(*record, s.encoding);
        std::optional<TaskRow> row = row_of(*record, s.header_fields, *s.columns, s.type_names, s.error);
        if (!row) {
            break;
        }
        ++s.rows;
        if (line != nullptr) {
            *line = record->line;
        }
        return row;
    }
    s.ended = true;
    if (s.bytes && s.bytes->failed()) {
        s.error = TaskTableError{0, {}, true};
    } else if (!s.error && s.rows == 0) {
        s.error = TaskTableError{0, "the file holds no task row below its header line"};
    }
    return std::nullopt;
}

const std::optional<TaskTableError>& TaskRowReader::error() const { return state_->error; }

TableEncoding TaskRowReader::encoding() const { return state_->encoding; }

TaskTableRead read_task_table(TableBytes& source, const std::vector<std::string_view>& type_names,
                              std::optional<TableEncoding> given, std::size_t chunk) {
    TaskTableRead read;
    TaskTable& table = read.table;
    TaskRowReader reader(source, type_names, given, chunk);
    std::unordered_set<std::size_t, PairHash, SamePair> pairs(0, PairHash{&table.rows}, SamePair{&table.rows});
    int line = 0;
    while (std::optional<TaskRow> row = reader.next(&line)) {
        table.rows.push_back(std::move(*row));
        if (!pairs.insert(table.rows.size() - 1).second) {
            table.rows.pop_back();
            ++table.duplicates;
            continue;
        }
        table.lines.push_back(line);
    }
    table.encoding = reader.encoding();
    read.error = reader.error();
    return read;
}

TaskTableRead read_task_table(std::string_view bytes, const std::vector<std::string_view>& type_names,
                              std::optional<TableEncoding> given) {
    HeldBytes source(bytes);
    return read_task_table(source, type_names, given);
}

}  // namespace qm
