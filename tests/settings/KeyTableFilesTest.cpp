#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "settings/FifoGuard.h"
#include "settings/KeyTableFiles.h"
#include "support/FileText.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// The stem and a letter make each entry distinct: stem "F" gives "Fa" with description "Key Fa" at
// index 0, then "Fb" and so on.
KeyTextTable NumberedTable(const std::u16string& stem) {
    KeyTextTable table{};
    for (std::size_t i = 0; i < kKeyCount; ++i) {
        const std::u16string n = stem + std::u16string(1, static_cast<char16_t>(u'a' + i));
        table[i] = KeyText(n, u"Ctrl", u"", u"Key " + n);
    }
    return table;
}

// GoogleTest builds a new fixture for each test, so no test sees the files of another.
class KeyTableFilesTest : public ::testing::Test {
protected:
    support::TempFolder m_folder;
    const KeyTextTable m_first = NumberedTable(u"F");
    const KeyTextTable m_second = NumberedTable(u"S");
};

// The file is the second table, then the first, in the records the
// settings file uses; reading it into other tables gives the same 36.
TEST_F(KeyTableFilesTest, ExportWritesSecondThenFirstAndImportGivesThemBack) {
    const fs::path file = m_folder.Path() / "shared.keys";
    std::string error;
    ASSERT_TRUE(ExportKeyTables(file, m_first, m_second, error)) << error;
    const std::string bytes = support::ReadText(file);
    ASSERT_EQ(bytes.size(), kKeyTableFileSize);
    const KeyTextTableBytes second = KeyTextTableToBytes(m_second);
    const KeyTextTableBytes first = KeyTextTableToBytes(m_first);
    EXPECT_EQ(bytes.substr(0, kKeyTextTableSize), std::string(second.begin(), second.end()));
    EXPECT_EQ(bytes.substr(kKeyTextTableSize), std::string(first.begin(), first.end()));

    // Both targets start with contents unlike the expected ones, one filled and one zeroed, so the
    // import has to replace them both.
    KeyTextTable intoFirst = NumberedTable(u"X");
    KeyTextTable intoSecond{};
    ASSERT_TRUE(ImportKeyTables(file, intoFirst, intoSecond, error)) << error;
    EXPECT_EQ(intoFirst, m_first);
    EXPECT_EQ(intoSecond, m_second);

    // An existing file is emptied first, not written over in part.
    std::ofstream(file, std::ios::app) << std::string(100, 'x');
    // The file is now 100 bytes too long, and the export must bring it back to the exact size.
    ASSERT_TRUE(ExportKeyTables(file, m_first, m_second, error)) << error;
    EXPECT_EQ(fs::file_size(file), kKeyTableFileSize);
}

// A short file changes exactly the bytes it holds; the rest of the tables
// stays as it was.
TEST_F(KeyTableFilesTest, ShortFileFillsWhatItHas) {
    const fs::path file = m_folder.Path() / "short.keys";
    const KeyTextTableBytes incoming = KeyTextTableToBytes(NumberedTable(u"N"));
    struct Case {
        std::size_t size;
        std::size_t secondEntriesChanged;
        bool firstChanged;
    };
    // An empty file is valid and changes nothing. Two records reach only the first two entries of
    // the second table, and the first table is touched only once the second is complete.
    const Case cases[] = {
        {0, 0, false},
        {2 * kKeyTextSize, 2, false},
        {kKeyTextTableSize, kKeyCount, false},
        {kKeyTextTableSize + kKeyTextSize, kKeyCount, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::string data(reinterpret_cast<const char*>(incoming.data()), std::min(c.size, incoming.size()));
        if (c.size > kKeyTextTableSize) {
            // The same image serves for both tables: the last case writes it whole, then its first
            // record again, which is entry 0 of the first table.
            data += std::string(reinterpret_cast<const char*>(incoming.data()), c.size - kKeyTextTableSize);
        }
        std::ofstream(file, std::ios::binary | std::ios::trunc) << data;
        KeyTextTable first = m_first;
        KeyTextTable second = m_second;
        std::string error;
        ASSERT_TRUE(ImportKeyTables(file, first, second, error)) << error;
        const KeyTextTable expected = NumberedTable(u"N");
        for (std::size_t i = 0; i < kKeyCount; ++i) {
            // With two records, indexes 0 and 1 become "Na" and "Nb", while index 2 is still "Sc".
            EXPECT_EQ(second[i], i < c.secondEntriesChanged ? expected[i] : m_second[i]) << i;
        }
        EXPECT_EQ(first[0], c.firstChanged ? expected[0] : m_first[0]);
        EXPECT_EQ(first[1], m_first[1]);
    }
}

TEST_F(KeyTableFilesTest, FilesThatCannotBeUsedAreSaidAndChangeNothing) {
    KeyTextTable first = m_first;
    KeyTextTable second = m_second;
    std::string error;
    const fs::path missing = m_folder.Path() / "missing.keys";
    EXPECT_FALSE(ImportKeyTables(missing, first, second, error));
    EXPECT_NE(error.find(missing.string()), std::string::npos) << error;
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;

    // Emptied so that the text checked next can only come from the export.
    error.clear();
    EXPECT_FALSE(ExportKeyTables(m_folder.Path() / "no-folder" / "x.keys", first, second, error));
    EXPECT_NE(error.find("no-folder/x.keys"), std::string::npos) << error;

    // A FIFO in the file's place is refused at once, never waited on.
    const fs::path fifo = m_folder.Path() / "fifo.keys";
    ASSERT_TRUE(settings_test::MakeFifo(fifo));
    // Both start as true, so the checks below fail unless the calls really ran and returned false.
    bool imported = true;
    bool exported = true;
    EXPECT_TRUE(settings_test::FinishesWithoutWaiting(
        [&] {
            // The work runs on another thread and uses these locals by reference. That holds
            // because FinishesWithoutWaiting returns only after the work has ended, even when it
            // had to release it.
            std::string ignored;
            imported = ImportKeyTables(fifo, first, second, ignored);
            exported = ExportKeyTables(fifo, first, second, ignored);
        },
        fifo));
    EXPECT_FALSE(imported);
    EXPECT_FALSE(exported);
    // Covers the failed imports from both the missing file and the FIFO.
    EXPECT_EQ(first, m_first);
    EXPECT_EQ(second, m_second);
}

// The name beside the file that an export once wrote through belongs to
// whoever put something there: a FIFO is not waited on, a link is not
// written through, and the export still replaces the file whole. A
// temporary file a killed export left is gone after the next export.
TEST_F(KeyTableFilesTest, AnExportNeitherWaitsOnNorWritesThroughWhatStandsBesideTheFile) {
    struct Case {
        const char* name;
        bool bFifo;
    };
    for (const Case c : {Case{"FIFO", true}, Case{"link to a victim", false}}) {
        SCOPED_TRACE(c.name);
        const fs::path file = m_folder.Path() / (std::string(c.bFifo ? "fifo" : "link") + ".keys");
        const fs::path beside = fs::path(file) += ".new";
        const fs::path victim = m_folder.Path() / "victim";
        std::ofstream(victim) << "precious";
        if (c.bFifo) {
            ASSERT_TRUE(settings_test::MakeFifo(beside));
        } else {
            fs::create_symlink(victim, beside);
        }
        // Left by an export killed before its rename (a process id that no
        // longer runs: far above the largest the kernel hands out).
        const fs::path leftover = m_folder.Path() / ("." + file.filename().string() + ".telvanta-999999999-3");
        std::ofstream(leftover) << "half";
        bool bExported = false;
        std::string error;
        EXPECT_TRUE(settings_test::FinishesWithoutWaiting(
            [&] { bExported = ExportKeyTables(file, m_first, m_second, error); }, beside));
        EXPECT_TRUE(bExported) << error;
        EXPECT_EQ(fs::file_size(file), kKeyTableFileSize);
        EXPECT_EQ(support::ReadText(victim), "precious");
        EXPECT_EQ(fs::symlink_status(beside).type(), c.bFifo ? fs::file_type::fifo : fs::file_type::symlink);
        EXPECT_FALSE(fs::exists(leftover));
    }
}

}  // namespace
