// Reading and keeping the program's own files: what each kind of thing in a
// file's place gives, and numbered copies that never replace a file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/ProgramFiles.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ProgramFilesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(folder.Path().empty()); }
    fs::path At(const std::string& name) const { return folder.Path() / name; }
    support::TempFolder folder{"telvanta-programfiles"};
};

TEST_F(ProgramFilesTest, ReadingSaysWhatStandsInTheFilesPlace) {
    WriteFile(At("plain"), "0123456789");
    WriteFile(At("empty"), "");
    fs::create_directory(At("folder"));
    // A FIFO without a writer would hold an ordinary open for ever.
    ASSERT_EQ(mkfifo(At("fifo").c_str(), 0644), 0);
    fs::create_symlink(At("plain"), At("link"));

    struct Case {
        const char* name;
        std::size_t maxBytes;
        FileReadResult result;
        std::string bytes;
    } const cases[] = {
        {"plain", 100, FileReadResult::Read, "0123456789"},
        {"plain", 4, FileReadResult::Read, "0123"},  // no more than asked for
        {"empty", 100, FileReadResult::Read, ""},
        {"link", 100, FileReadResult::Read, "0123456789"},  // reading may follow a link
        {"missing", 100, FileReadResult::Missing, ""},
        {"plain/below", 100, FileReadResult::Missing, ""},  // a file where a folder should be
        {"folder", 100, FileReadResult::NotRegular, ""},
        {"fifo", 100, FileReadResult::NotRegular, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " max " + std::to_string(c.maxBytes));
        std::vector<uint8_t> bytes = Bytes("left over");
        EXPECT_EQ(ReadRegularFile(At(c.name), c.maxBytes, bytes), c.result);
        EXPECT_EQ(bytes, Bytes(c.bytes));
    }
    EXPECT_FALSE(IsPresentButNotRegular(At("plain")));
    EXPECT_FALSE(IsPresentButNotRegular(At("missing")));
    EXPECT_TRUE(IsPresentButNotRegular(At("folder")));
    EXPECT_TRUE(IsPresentButNotRegular(At("fifo")));
}

TEST_F(ProgramFilesTest, NumberedCopiesNeverReplaceAFileAndAreNotMadeTwice) {
    const fs::path base = At("config.cfg.bad");
    WriteFile(base, "older copy");
    // A link in the way of the next name is never written through.
    WriteFile(At("elsewhere"), "not ours");
    fs::create_symlink(At("elsewhere"), At("config.cfg.bad.1"));

    bool bWritten = false;
    EXPECT_EQ(KeepNumberedCopy(base, Bytes("damaged"), bWritten), At("config.cfg.bad.2"));
    EXPECT_TRUE(bWritten);
    EXPECT_EQ(ReadText(At("config.cfg.bad.2")), "damaged");
    EXPECT_EQ(ReadText(base), "older copy");
    EXPECT_EQ(ReadText(At("elsewhere")), "not ours");

    // The same bytes again: the copy already there is the answer.
    EXPECT_EQ(KeepNumberedCopy(base, Bytes("damaged"), bWritten), At("config.cfg.bad.2"));
    EXPECT_FALSE(bWritten);
    // A longer file that starts with the same bytes is another copy.
    EXPECT_EQ(KeepNumberedCopy(base, Bytes("damage"), bWritten), At("config.cfg.bad.3"));
    EXPECT_TRUE(bWritten);

    // A folder that cannot hold the copy gives no name.
    EXPECT_EQ(KeepNumberedCopy(At("no-folder") / "x.bad", Bytes("damaged"), bWritten), fs::path());
    EXPECT_FALSE(bWritten);
}

TEST_F(ProgramFilesTest, LogFilesAreAppendedStartedAfreshWhenFullAndNeverThroughALink) {
    const fs::path log = At("log.txt");
    WriteFile(log, "first.\n");
    std::FILE* file = OpenLogFile(log);
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(IsLogFileFull(file));
    std::fputs("second.\n", file);
    std::fclose(file);
    EXPECT_EQ(ReadText(log), "first.\nsecond.\n");

    // Grown to the limit (a sparse file: no 16 MiB written).
    ASSERT_EQ(truncate(log.c_str(), static_cast<off_t>(kLogFileLimit)), 0);
    file = OpenLogFile(log);
    ASSERT_NE(file, nullptr);
    std::fputs("fresh.\n", file);
    std::fclose(file);
    EXPECT_EQ(ReadText(log), "fresh.\n");
    EXPECT_EQ(fs::file_size(At("log.txt.1")), kLogFileLimit);

    WriteFile(At("target"), "");
    fs::create_symlink(At("target"), At("linked.txt"));
    EXPECT_EQ(OpenLogFile(At("linked.txt")), nullptr);
    EXPECT_EQ(OpenLogFile(At("no-folder") / "log.txt"), nullptr);
    EXPECT_EQ(ReadText(At("target")), "");
}

}  // namespace
