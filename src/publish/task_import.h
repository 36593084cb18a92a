#pragma once
// The task table of an earlier installation, as Debian's mdbtools writes it from its Access file
// (`mdb-export db.mdb task`): CSV whose header line names pid, typename, title and state in any
// order (other columns are ignored), a field quoted with '"' where it is text, a quote inside a
// quoted field doubled, and line ends inside a quoted field (a memo's) part of the field. Rows end
// with LF or CR LF. The text is UTF-8 or GBK, as a byte order mark says, as the operator says, or
// else by the evidence of the bytes (read_task_table).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "publish/task_store.h"

namespace qm {

enum class TableEncoding { Utf8, Gbk };

// Why a table is not imported, and where.
struct TaskTableError {
    int line = 0;             // the line its row starts on (1 the header), 0 the file as a whole
    std::string reason;       // UTF-8
    bool unreadable = false;  // the source failed to give its bytes (reason empty: the source knows why)
};

struct TaskTable {
    std::vector<TaskRow> rows;                     // UTF-8 texts, nothing pending, in the file's order, each pair once
    std::vector<int> lines;                        // the line each row starts on
    std::size_t duplicates = 0;                    // rows of a pair listed before them, left out (the first one counts)
    TableEncoding encoding = TableEncoding::Utf8;  // how the file was read
};

struct TaskTableRead {
    TaskTable table;
    std::optional<TaskTableError> error;  // set: nothing may be imported
};

// The table in bytes, or the first fault that stops it: a header without one of the four columns, a
// row with another number of fields than the header, a quote left open, a state other than 0 to 3
// (an empty one reads as 0, as the store reads it), a typename not among type_names, or no row at all.
//
// The encoding: UTF-8 after UTF-8's byte order mark (a UTF-16 one is refused); else given, when the
// operator named one; else the file read both ways, and the reading with fewer characters outside
// ASCII and the CJK blocks (U+4E00-U+9FFF, U+3000-U+303F, U+FF00-U+FFEF; U+FFFD and private use
// outside too) wins, UTF-8 on a tie. Not "more ideographs wins": two hanzi in UTF-8 read as GBK
// are three hanzi, with nothing outside, so a tie must go to UTF-8; GBK text read as UTF-8 almost
// always shows Latin letters or ill-formed sequences.
TaskTableRead read_task_table(std::string_view bytes, const std::vector<std::string_view>& type_names,
                              std::optional<TableEncoding> given = std::nullopt);

// Where a table's bytes come from when they are not held: a file read a chunk at a time, from the
// start as often as needed (once for the encoding's evidence, then for the rows), so that the
// file is never held whole.
class TableBytes {
public:
    virtual ~TableBytes() = default;
    // Up to size bytes from offset on into `into`: how many (0 at the end), nullopt on a failure.
    virtual std::optional<std::size_t> read_at(std::uint64_t offset, char* into, std::size_t size) = 0;
};

// Bytes the caller holds.
class HeldBytes : public TableBytes {
public:
    explicit HeldBytes(std::string_view bytes) : bytes_(bytes) {}
    std::optional<std::size_t> read_at(std::uint64_t offset, char* into, std::size_t size) override;

private:
    std::string_view bytes_;
};

inline constexpr std::size_t kTableChunk = std::size_t{256} * 1024;

// The rows of a table one at a time, none held: every row as listed (a pair listed before too),
// checked as read_task_table checks them, the source read chunk bytes at a time (a test gives a
// tiny chunk, so that a character or a quoted field lies across chunks).
class TaskRowReader {
public:
    TaskRowReader(TableBytes& source, const std::vector<std::string_view>& type_names,
                  std::optional<TableEncoding> given, std::size_t chunk = kTableChunk);
    ~TaskRowReader();
    TaskRowReader(const TaskRowReader&) = delete;
    TaskRowReader& operator=(const TaskRowReader&) = delete;

    // The next row, and the line it starts on; nullopt at the end or at the first fault (error()).
    std::optional<TaskRow> next(int* line = nullptr);
    // Set once next() has met a fault: nothing may be imported.
    const std::optional<TaskTableError>& error() const;
    // How the file is read (known once next() has been called).
    TableEncoding encoding() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// read_task_table over a source, chunk bytes at a time.
TaskTableRead read_task_table(TableBytes& source, const std::vector<std::string_view>& type_names,
                              std::optional<TableEncoding> given, std::size_t chunk = kTableChunk);

}  // namespace qm
