#include "settings/KeyTableFiles.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "base/ProgramFiles.h"

namespace {

// errno is copied first because building the strings may change it. Callers zero it before
// opening, so an old error is not reported as the cause.
std::string Reason(const char* what, const std::filesystem::path& file) {
    const int reason = errno;
    return std::string(what) + " " + file.string() + (reason != 0 ? ": " + std::string(std::strerror(reason)) : "");
}

}  // namespace

bool ExportKeyTables(const std::filesystem::path& file, const KeyTextTable& first,
                     const KeyTextTable& second, std::string& error) {
    std::error_code kind;
    if (std::filesystem::exists(file, kind) && !std::filesystem::is_regular_file(file, kind)) {
        error = "cannot write " + file.string() + ": not a plain file";
        return false;
    }
    const KeyTextTableBytes secondBytes = KeyTextTableToBytes(second);
    const KeyTextTableBytes firstBytes = KeyTextTableToBytes(first);
    std::vector<uint8_t> bytes(secondBytes.begin(), secondBytes.end());
    bytes.insert(bytes.end(), firstBytes.begin(), firstBytes.end());
    errno = 0;
    if (!ReplaceFileWhole(file, bytes)) {
        error = Reason("cannot write", file);
        return false;
    }
    return true;
}

bool ImportKeyTables(const std::filesystem::path& file, KeyTextTable& first, KeyTextTable& second,
                     std::string& error) {
    // Only a plain file: a FIFO or a device would keep the program waiting
    // for bytes that may never come.
    std::error_code kind;
    if (std::filesystem::exists(file, kind) && !std::filesystem::is_regular_file(file, kind)) {
        error = "cannot read " + file.string() + ": not a plain file";
        return false;
    }
    errno = 0;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = Reason("cannot open", file);
        return false;
    }
    // One byte more than a key-table file holds tells a longer file apart.
    std::array<uint8_t, kKeyTableFileSize + 1> bytes{};
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Reaching the end early sets the fail bit but not the bad bit, so a short or empty file is no
    // error here.
    if (in.bad()) {
        error = Reason("cannot read", file);
        return false;
    }
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got > kKeyTableFileSize) {
        error = "cannot read " + file.string() + ": not a key-table file (longer than " +
                std::to_string(kKeyTableFileSize) + " bytes)";
        return false;
    }
    // Byte for byte over what the tables hold now, so a short file changes
    // exactly the bytes it has.
    KeyTextTableBytes secondBytes = KeyTextTableToBytes(second);
    KeyTextTableBytes firstBytes = KeyTextTableToBytes(first);
    // With 5000 bytes, 4464 go to the second table and 536 to the first: two whole records and the
    // first name of the third.
    const std::size_t intoSecond = std::min(got, kKeyTextTableSize);
    std::copy_n(bytes.begin(), intoSecond, secondBytes.begin());
    if (got > kKeyTextTableSize) {
        std::copy_n(bytes.begin() + kKeyTextTableSize, got - kKeyTextTableSize, firstBytes.begin());
    }
    // The caller's tables are assigned only after the last failure return, so a refused file
    // leaves both as they were.
    second = ReadKeyTextTable(secondBytes);
    first = ReadKeyTextTable(firstBytes);
    return true;
}
