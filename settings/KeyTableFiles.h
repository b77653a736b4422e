#pragma once
// Key-table files (".keys"): the two text tables of the system or of one
// application, to share a set of keys between owners and installations.
// 8928 bytes with no header: the second table, then the first, in the
// records of the settings file.

#include <cstddef>
#include <filesystem>
#include <string>

#include "settings/KeyTable.h"

inline constexpr std::size_t kKeyTableFileSize = 2 * kKeyTextTableSize;  // 8928
inline constexpr char kKeyTableFileExtension[] = ".keys";

// Writes the tables in place of `file` whole (through a temporary file of
// its own beside it, renamed over `file`), so a failed export never leaves
// half a file, an old file stays whole, and nothing standing beside it (a
// FIFO, a link) is waited on or written through. False with the system's reason in `error` when it cannot be written.
bool ExportKeyTables(const std::filesystem::path& file, const KeyTextTable& first,
                     const KeyTextTable& second, std::string& error);

// Reads the file over the tables: its first 4464 bytes over the second
// table, the next 4464 over the first. A shorter file overwrites what it
// holds and leaves the rest of the tables as they were; the content is not
// judged. False with the reason when the file cannot be read, or when it is
// longer than a key-table file can be: some other file, not one of ours.
bool ImportKeyTables(const std::filesystem::path& file, KeyTextTable& first, KeyTextTable& second,
                     std::string& error);
