// Key-table file import on arbitrary bytes, as a ".keys" file from anywhere
// is read: the import, an export of what it gave, and the export imported
// and exported again, which must give the same file. Whatever an import
// makes of a file, saving and reading it back changes nothing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzFolder.h"
#include "settings/KeyTableFiles.h"

namespace {

const std::filesystem::path& Folder() { return FuzzFolder(); }

// In one read of the file's size: a stream read char by char was a tenth
// of the target's time.
std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    std::string bytes(static_cast<std::size_t>(std::max<std::streamoff>(file.tellg(), 0)), '\0');
    file.seekg(0);
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::filesystem::path input = Folder() / "input.keys";
    {
        std::ofstream file(input, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    KeyTextTable first{};
    KeyTextTable second{};
    std::string error;
    if (!ImportKeyTables(input, first, second, error)) return 0;

    const std::filesystem::path once = Folder() / "once.keys";
    const std::filesystem::path twice = Folder() / "twice.keys";
    if (!ExportKeyTables(once, first, second, error)) std::abort();
    KeyTextTable first2{};
    KeyTextTable second2{};
    if (!ImportKeyTables(once, first2, second2, error)) std::abort();
    if (!ExportKeyTables(twice, first2, second2, error)) std::abort();
    if (ReadAll(once) != ReadAll(twice)) std::abort();
    return 0;
}
