#pragma once
// Replacing a file the operator keeps as a whole: the new bytes go to a temporary file in the same
// directory, are flushed to disk and renamed over the old file, so a crash or a full disk leaves
// either the old file or the new one, never half of one. A file that is a symbolic link is written
// through: the link stays, and the file it points to (through every link of a chain) is the one
// replaced, its temporary file beside it, so no old copy of it stays behind anywhere.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace qm {

// Writes all of the bytes to fd, going on after interrupted or partial writes.
bool write_all(int fd, const void* data, std::size_t size);

// mode: the permission bits of the new file. False (and the old file untouched) on any failure, a
// chain of links that loops included; error, when given, receives the reason.
bool write_file_atomically(const std::filesystem::path& link_or_file, std::string_view bytes, mode_t mode = 0600,
                           std::string* error = nullptr);

}  // namespace qm
