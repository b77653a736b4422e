// Executable icons through desktop entries and the icon theme, against real
// files in a temporary XDG data folder, and the program's own compiled-in
// icon.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/FreedesktopIcons.h"
#include "support/ScopedEnvironment.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// PNG files with exact pixels, written without any image library: stored
// (uncompressed) deflate blocks are valid zlib data.

uint32_t Crc32(const std::vector<uint8_t>& bytes) {
    // The register starts with all bits set and is inverted at the end, as the CRC-32 of PNG
    // demands. A wrong value here would make a decoder reject the chunk.
    uint32_t crc = 0xFFFFFFFFu;
    for (const uint8_t byte : bytes) {
        crc ^= byte;
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is mixed in just for a set bit, without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Most significant byte first, the order of PNG's numbers and of zlib's checksum: 0x01020304 goes
// out as 01 02 03 04.
void PutBe32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// The length field counts the data alone, while the CRC covers type and data together, which is
// why the two are joined in body first. type must hold at least four characters.
void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    PutBe32(out, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    PutBe32(out, Crc32(body));
}

// Wraps the bytes in a two-byte zlib header, a run of stored blocks and an Adler-32 checksum of
// the raw bytes.
std::vector<uint8_t> ZlibStored(const std::vector<uint8_t>& raw) {
    std::vector<uint8_t> out{0x78, 0x01};
    std::size_t done = 0;
    // The body runs at least once, so empty input still gets its final block, of length 0. A block
    // holds at most 65535 bytes because its length has 16 bits: the 256 pixel picture has 256 * (1
    // + 256 * 4) = 262400 raw bytes, which makes four full blocks and one of 260.
    do {
        const std::size_t length = std::min<std::size_t>(raw.size() - done, 65535);
        const bool bLast = done + length == raw.size();
        // The lowest bit marks the last block and the two bits above it, both zero, choose the
        // stored form. The rest of the byte is padding, as a stored block's length starts on a
        // byte boundary.
        out.push_back(bLast ? 1 : 0);
        const auto len = static_cast<uint16_t>(length);
        const auto nlen = static_cast<uint16_t>(~len);
        // Deflate wants these two low byte first, unlike the numbers PutBe32 writes. The second is
        // the complement of the first, which lets a decoder check that it is in step.
        out.insert(out.end(), {static_cast<uint8_t>(len & 0xFF), static_cast<uint8_t>(len >> 8),
                               static_cast<uint8_t>(nlen & 0xFF), static_cast<uint8_t>(nlen >> 8)});
        out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(done),
                   raw.begin() + static_cast<std::ptrdiff_t>(done + length));
        done += length;
    } while (done < raw.size());
    // Adler-32: a is 1 plus the sum of the bytes and b is the sum of the values a has taken. Both
    // stay below 65521, so each fits in 16 bits and they join into one word with b on top.
    uint32_t a = 1;
    uint32_t b = 0;
    for (const uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    PutBe32(out, (b << 16) | a);
    return out;
}

struct Rgba {
    uint8_t r, g, b, a;
    // The pixel comparisons in the tests use this; alpha has to match as well as the colour.
    bool operator==(const Rgba&) const = default;
};

using PixelAt = Rgba (*)(int x, int y, int size);

// Builds a square picture row by row, one filter byte and then size pixels of four bytes. pixelAt
// is given the size too, so one pattern can serve pictures of different sizes.
std::vector<uint8_t> EncodePng(int size, PixelAt pixelAt) {
    std::vector<uint8_t> raw;
    for (int y = 0; y < size; ++y) {
        raw.push_back(0);  // no filter
        for (int x = 0; x < size; ++x) {
            const Rgba p = pixelAt(x, y, size);
            raw.insert(raw.end(), {p.r, p.g, p.b, p.a});
        }
    }
    // The fixed signature has to stand before the chunks, and after it IHDR must come first and
    // IEND last.
    std::vector<uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    PutBe32(header, static_cast<uint32_t>(size));
    PutBe32(header, static_cast<uint32_t>(size));
    // The three zeros are the compression method, the filter method and no interlacing, which fits
    // rows written plainly from top to bottom.
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", ZlibStored(raw));
    PutChunk(png, "IEND", {});
    return png;
}

constexpr Rgba kRed{0xFF, 0x00, 0x00, 0xFF};
constexpr Rgba kGreen{0x00, 0xFF, 0x00, 0xFF};
constexpr Rgba kBlue{0x00, 0x00, 0xFF, 0xFF};
constexpr Rgba kYellow{0xFF, 0xFF, 0x00, 0xFF};

// Four quadrants of different colours: scaling keeps each quadrant's inside.
Rgba Quadrants(int x, int y, int size) {
    // The pixel at size / 2 already belongs to the right or lower half: at size 16, x = 7 is left
    // and x = 8 is right.
    const bool bRight = x >= size / 2;
    const bool bBottom = y >= size / 2;
    if (!bBottom) return bRight ? kGreen : kRed;
    return bRight ? kYellow : kBlue;
}
Rgba AllRed(int, int, int) { return kRed; }
Rgba AllGreen(int, int, int) { return kGreen; }
Rgba AllBlue(int, int, int) { return kBlue; }

Rgba PixelOf(const IconImage& icon, int x, int y) {
    // Rows lie one after the other without padding. In a 32 pixel icon the pixel (5, 5) starts at
    // (5 * 32 + 5) * 4 = 660. x and y must lie inside the icon, since the vector is indexed
    // directly.
    const auto at = static_cast<std::size_t>((y * icon.size + x) * 4);
    // The icon's bytes are blue, green, red, alpha.
    return Rgba{icon.bgra[at + 2], icon.bgra[at + 1], icon.bgra[at], icon.bgra[at + 3]};
}

// ---------------------------------------------------------------------------

void WriteFile(const fs::path& path, const std::string& text) {
    // With the parent folders made here, a test can name a file at any depth of a tree that is
    // still empty.
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so the file is flushed and closed when the statement ends, before
    // an icon source looks at it.
    std::ofstream(path, std::ios::binary) << text;
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    // Built from a pair of iterators, the string keeps the zero bytes that a PNG is full of.
    WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// The XDG folders pointed at a fresh temporary tree for one test, and put
// back after.
class XdgFolders {
public:
    // The user's data folder. An entry here hides one with the same ID below DataDir(), which the
    // case about user and system entries relies on.
    fs::path DataHome() const { return Root() / "data-home"; }
    fs::path DataDir() const { return Root() / "data-dir"; }
    fs::path Root() const { return m_root.Path(); }

private:
    // Declared in this order so the variables are back before the tree goes.
    support::TempFolder m_root{"telvanta-icons"};
    // The initialisers from here on call DataHome(), DataDir() and Root(), which read m_root, so
    // m_root also has to be constructed before them.
    support::ScopedEnvironment m_dataHome{"XDG_DATA_HOME", DataHome().c_str()};
    support::ScopedEnvironment m_dataDirs{"XDG_DATA_DIRS", DataDir().c_str()};
    // A case puts gtk-3.0/settings.ini below this folder to choose the current icon theme.
    support::ScopedEnvironment m_configHome{"XDG_CONFIG_HOME", (Root() / "config").c_str()};
    support::ScopedEnvironment m_home{"HOME", (Root() / "home").c_str()};
};

// The keys land in the [Desktop Entry] group. A case that needs a key in another group has to
// write out the file's text itself, as the one with the action group does.
std::string Entry(const std::string& keys) {
    return "[Desktop Entry]\nType=Application\nName=Test\n" + keys + "\n";
}

const char* const kHicolorApps32 = "icons/hicolor/32x32/apps/tvk-test-icon.png";

TEST(FreedesktopIconsTest, FindsTheIconOfTheEntryThatStartsTheExecutable) {
    XdgFolders xdg;
    WriteFile(xdg.DataHome() / "applications/tvk-test.desktop",
              Entry("Exec=/some/path/tvk-test-app %F\nIcon=tvk-test-icon"));
    WriteFile(xdg.DataHome() / kHicolorApps32, EncodePng(32, Quadrants));

    FreedesktopIconSource icons;
    IconImage large32;
    IconImage small16;
    // Matched by base name: the entry's folder and the configured one differ.
    ASSERT_TRUE(icons.LoadExecutableIcons(u"/opt/other/tvk-test-app", large32, small16));
    ASSERT_EQ(large32.size, 32);
    ASSERT_EQ(large32.bgra.size(), 32u * 32u * 4u);
    // The file already has the size asked for, so each pixel must arrive unchanged, which also
    // proves the order of rows, columns and colour bytes.
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) ASSERT_EQ(PixelOf(large32, x, y), Quadrants(x, y, 32));
    }
    ASSERT_EQ(small16.size, 16);
    ASSERT_EQ(small16.bgra.size(), 16u * 16u * 4u);
    // Smooth scaling blends only along the quadrant borders.
    for (const auto& [x, y] : {std::pair{0, 0}, {15, 0}, {0, 15}, {15, 15}, {3, 4}, {12, 11}}) {
        // The four corners cover one quadrant each. (3, 4) and (12, 11) lie further in, yet stay
        // clear of the border at 8 where colours mix.
        EXPECT_EQ(PixelOf(small16, x, y), Quadrants(x, y, 16)) << x << "," << y;
    }
}

TEST(FreedesktopIconsTest, ExecutableWithoutEntryHasNoIcon) {
    XdgFolders xdg;
    WriteFile(xdg.DataHome() / "applications/tvk-test.desktop",
              Entry("Exec=/some/path/tvk-test-app\nIcon=tvk-test-icon"));
    WriteFile(xdg.DataHome() / kHicolorApps32, EncodePng(32, AllRed));

    FreedesktopIconSource icons;
    // Both pictures start out filled, so the checks below show that a failed load clears them and
    // does not leave old pixels behind.
    IconImage large32 = IconImage{1, {1, 2, 3, 4}};
    IconImage small16 = IconImage{1, {1, 2, 3, 4}};
    EXPECT_FALSE(icons.LoadExecutableIcons(u"/usr/bin/tvk-unknown-app", large32, small16));
    EXPECT_TRUE(large32.IsEmpty());
    EXPECT_TRUE(small16.IsEmpty());
    EXPECT_TRUE(large32.bgra.empty());
}

TEST(FreedesktopIconsTest, EntriesAndIconFiles) {
    struct File {
        std::string where;  // relative to the root; "home/" or "dir/" picks the data folder
        std::string text;
        // When this is empty the text is written instead, so an entry or an XPM goes in text and a
        // PNG in bytes.
        std::vector<uint8_t> bytes;
    };
    struct Case {
        const char* name;
        std::vector<File> files;
        bool bFound;
        Rgba large;  // expected colour of both pictures' first pixel when found
        Rgba small;
    };
    const std::string app = "home/applications/tvk.desktop";
    const std::vector<uint8_t> red32 = EncodePng(32, AllRed);
    // Where no file has the wanted size, the nearest larger one is taken. With 24, 64 and 256
    // pixels installed, the 32 pixel picture comes from the 64 pixel file, blue, and the 16 pixel
    // one from the 24 pixel file, green. A user entry with the same ID hides the system's even
    // when it starts another program.
    const std::vector<Case> cases = {
        {"quoted Exec with a space in its folder",
         {{app, Entry("Exec=\"/opt/My Apps/tvk-test-app\" %U\nIcon=tvk-test-icon"), {}},
          {"home/icons/hicolor/32x32/apps/tvk-test-icon.png", "", red32}},
         true, kRed, kRed},
        {"Exec without a folder, with arguments",
         {{app, Entry("Exec=tvk-test-app --new-window\nIcon=tvk-test-icon"), {}},
          {"dir/icons/hicolor/32x32/apps/tvk-test-icon.png", "", red32}},
         true, kRed, kRed},
        {"TryExec names the executable",
         {{app, Entry("TryExec=/usr/bin/tvk-test-app\nExec=launcher\nIcon=tvk-test-icon"), {}},
          {"home/icons/hicolor/32x32/apps/tvk-test-icon.png", "", red32}},
         true, kRed, kRed},
        {"a longer name is another program",
         {{app, Entry("Exec=/usr/bin/tvk-test-app-helper\nIcon=tvk-test-icon"), {}},
          {"home/icons/hicolor/32x32/apps/tvk-test-icon.png", "", red32}},
         false, {}, {}},
        {"hidden entry",
         {{app, Entry("Exec=tvk-test-app\nHidden=true\nIcon=tvk-test-icon"), {}},
          {"home/icons/hicolor/32x32/apps/tvk-test-icon.png", "", red32}},
         false, {}, {}},
        {"Exec only in an action group",
         {{app, "[Desktop Entry]\nType=Application\nIcon=tvk-test-icon\n"
                "[Desktop Action new]\nExec=tvk-test-app\n", {}},
          {"home/icons/hicolor/32x32/apps/tvk-test-icon.png", "", red32}},
         false, {}, {}},
        {"a user entry hides the system entry with the same ID",
         {{app, Entry("Exec=something-else\nIcon=tvk-test-icon"), {}},
          {"dir/applications/tvk.desktop", Entry("Exec=tvk-test-app\nIcon=tvk-test-icon"), {}},
          {"home/icons/hicolor/32x32/apps/tvk-test-icon.png", "", red32}},
         false, {}, {}},
        {"entry in a subfolder, icon as an absolute path",
         {{"dir/applications/vendor/tvk.desktop",
           Entry("Exec=tvk-test-app\nIcon=" + std::string("@ROOT@/pictures/app.png")), {}},
          {"pictures/app.png", "", EncodePng(64, AllBlue)}},
         true, kBlue, kBlue},
        {"16 and 32 pixel files each serve their own size",
         {{app, Entry("Exec=tvk-test-app\nIcon=tvk-test-icon"), {}},
          {"dir/icons/hicolor/32x32/apps/tvk-test-icon.png", "", red32},
          {"dir/icons/hicolor/16x16/apps/tvk-test-icon.png", "", EncodePng(16, AllGreen)}},
         true, kRed, kGreen},
        {"only a larger file, in a theme laid out as apps/<size>",
         {{app, Entry("Exec=tvk-test-app\nIcon=tvk-test-icon.png"), {}},
          {"dir/icons/hicolor/apps/48/tvk-test-icon.png", "", EncodePng(48, AllBlue)}},
         true, kBlue, kBlue},
        {"the nearest larger size wins over a smaller one",
         {{app, Entry("Exec=tvk-test-app\nIcon=tvk-test-icon"), {}},
          {"dir/icons/hicolor/24x24/apps/tvk-test-icon.png", "", EncodePng(24, AllGreen)},
          {"dir/icons/hicolor/64x64/apps/tvk-test-icon.png", "", EncodePng(64, AllBlue)},
          {"dir/icons/hicolor/256x256/apps/tvk-test-icon.png", "", EncodePng(256, AllRed)}},
         true, kBlue, kGreen},
        {"the current theme comes before hicolor",
         {{app, Entry("Exec=tvk-test-app\nIcon=tvk-test-icon"), {}},
          {"config/gtk-3.0/settings.ini", "[Settings]\ngtk-icon-theme-name = TvkTheme\n", {}},
          {"dir/icons/TvkTheme/32x32/apps/tvk-test-icon.png", "", EncodePng(32, AllBlue)},
          {"dir/icons/hicolor/32x32/apps/tvk-test-icon.png", "", red32}},
         true, kBlue, kBlue},
        // Older programs install only an XPM; two characters a pixel, the
        // short hexadecimal form, a colour for colour displays after a mono one.
        {"XPM icon in a theme folder",
         {{app, Entry("Exec=tvk-test-app\nIcon=tvk-test-icon"), {}},
          {"dir/icons/hicolor/32x32/apps/tvk-test-icon.xpm",
           "/* XPM */\nstatic char *icon[] = {\n/* values */\n\"4 4 2 2\",\n\"aa m white c #00F\",\n"
           "\"b. c None\",\n\"aaaaaaaa\",\n\"aaaaaaaa\",\n\"aaaaaaaa\",\n\"aaaaaaaa\"};\n",
           {}}},
         true, kBlue, kBlue},
        {"XPM with a named colour, as an absolute path",
         {{app, Entry("Exec=tvk-test-app\nIcon=@ROOT@/pictures/app.xpm"), {}},
          {"pictures/app.xpm", "/* XPM */\nstatic char *icon[] = {\"2 2 1 1\", \"x c Red\", \"xx\", \"xx\"};\n", {}}},
         true, kRed, kRed},
        {"icon file that is no picture",
         {{app, Entry("Exec=tvk-test-app\nIcon=tvk-test-icon"), {}},
          {"home/icons/hicolor/32x32/apps/tvk-test-icon.png", "not a PNG at all", {}}},
         false, {}, {}},
        {"icon that no theme has",
         {{app, Entry("Exec=tvk-test-app\nIcon=tvk-missing-icon"), {}}},
         false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tree for each case, and a new icon source after it, so that no file or index
        // carries over from the case before.
        XdgFolders xdg;
        for (const File& file : c.files) {
            fs::path path = xdg.Root() / file.where;
            // The prefix is cut off before joining: "home/icons/a.png" becomes DataHome() /
            // "icons/a.png". A path with neither prefix, such as "pictures/app.png", stays
            // relative to the root.
            if (file.where.starts_with("home/")) path = xdg.DataHome() / file.where.substr(5);
            if (file.where.starts_with("dir/")) path = xdg.DataDir() / file.where.substr(4);
            std::string text = file.text;
            // The temporary root is known only while the test runs, so the table holds a
            // placeholder of six characters. One occurrence is replaced, which is as many as a
            // case has.
            if (const std::size_t at = text.find("@ROOT@"); at != std::string::npos) {
                text.replace(at, 6, xdg.Root().string());
            }
            if (file.bytes.empty()) {
                WriteFile(path, text);
            } else {
                WriteFile(path, file.bytes);
            }
        }
        FreedesktopIconSource icons;
        IconImage large32;
        IconImage small16;
        ASSERT_EQ(icons.LoadExecutableIcons(u"/usr/local/bin/tvk-test-app", large32, small16),
                  c.bFound);
        if (!c.bFound) {
            EXPECT_TRUE(large32.IsEmpty());
            EXPECT_TRUE(small16.IsEmpty());
            // An empty icon has no bytes, so the pixel checks below must not be reached.
            continue;
        }
        // The sizes hold whatever the file had: a 4 pixel XPM is enlarged and a 64 pixel PNG
        // reduced.
        ASSERT_EQ(large32.size, 32);
        ASSERT_EQ(small16.size, 16);
        // The pictures are of one colour, so opposite corners must both show it; scaling may not
        // fade the edges.
        EXPECT_EQ(PixelOf(large32, 0, 0), c.large);
        EXPECT_EQ(PixelOf(large32, 31, 31), c.large);
        EXPECT_EQ(PixelOf(small16, 8, 8), c.small);
    }
}

// The entries and icons are indexed once; what changes in their folders
// afterwards is seen at the next request, a folder made only later too.
TEST(FreedesktopIconsTest, TheIndexFollowsChangesToEntriesAndIcons) {
    XdgFolders xdg;
    FreedesktopIconSource icons;
    IconImage large32;
    IconImage small16;
    // Captures by reference, so each call asks the same icon source again and refills the same two
    // pictures. A new source for each call would build a new index and prove nothing about
    // changes.
    const auto found = [&] { return icons.LoadExecutableIcons(u"/usr/bin/tvk-test-app", large32, small16); };
    EXPECT_FALSE(found());  // no applications folder at all yet

    // A step changes one file and builds on what the steps before it left, so their order matters.
    struct Step {
        const char* name;
        fs::path file;
        std::vector<uint8_t> bytes;  // empty: remove the file
        bool bFound;
        Rgba colour;
    };
    const fs::path entry = xdg.DataHome() / "applications/vendor/tvk.desktop";
    const fs::path icon = xdg.DataHome() / kHicolorApps32;
    // Turns an entry into bytes, because a step carries its content in that form for entries and
    // pictures alike.
    const auto text = [](const std::string& keys) {
        const std::string content = Entry(keys);
        return std::vector<uint8_t>(content.begin(), content.end());
    };
    // The icon alone gives nothing until an entry names it. Later the entry turns to an icon that
    // is still missing, and the step after that supplies it. Red, blue and green tell which file
    // was really read.
    const Step steps[] = {
        {"icon installed first", icon, EncodePng(32, AllRed), false, {}},
        {"entry in a new subfolder", entry, text("Exec=tvk-test-app\nIcon=tvk-test-icon"), true, kRed},
        {"icon replaced", icon, EncodePng(32, AllBlue), true, kBlue},
        {"entry names another icon", entry, text("Exec=tvk-test-app\nIcon=tvk-other-icon"), false, {}},
        {"that icon installed", xdg.DataHome() / "icons/hicolor/32x32/apps/tvk-other-icon.png",
         EncodePng(32, AllGreen), true, kGreen},
        {"entry removed", entry, {}, false, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.bytes.empty()) {
            // The same path was written by an earlier step, so there is a file to remove.
            fs::remove(step.file);
        } else {
            WriteFile(step.file, step.bytes);
        }
        ASSERT_EQ(found(), step.bFound);
        if (step.bFound) {
            EXPECT_EQ(PixelOf(large32, 5, 5), step.colour);
        }
    }
}

// Opening a pipe for reading waits for a writer that never comes.
TEST(FreedesktopIconsTest, IconPathNamingAPipeIsNotRead) {
    XdgFolders xdg;
    const fs::path pipe = xdg.Root() / "icon.png";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    WriteFile(xdg.DataHome() / "applications/tvk.desktop",
              Entry("Exec=tvk-test-app\nIcon=" + pipe.string()));
    // The entry matches and the path exists, so the kind of file alone has to make the load fail.
    FreedesktopIconSource icons;
    IconImage large32;
    IconImage small16;
    EXPECT_FALSE(icons.LoadExecutableIcons(u"/usr/bin/tvk-test-app", large32, small16));
}

TEST(FreedesktopIconsTest, ProgramIconsDecodeAtBothSizes) {
    FreedesktopIconSource icons;
    IconImage large32;
    IconImage small16;
    // This test sets up no XdgFolders: the pictures need neither an entry nor a theme.
    ASSERT_TRUE(icons.LoadProgramIcons(large32, small16));
    // The pairs hold pointers, so the loop looks at the loaded pictures themselves without copying
    // them.
    for (const auto& [icon, size] : {std::pair{&large32, 32}, {&small16, 16}}) {
        SCOPED_TRACE(size);
        ASSERT_EQ(icon->size, size);
        ASSERT_EQ(icon->bgra.size(), static_cast<std::size_t>(size * size * 4));
        // A drawn picture: its centre is opaque.
        EXPECT_EQ(PixelOf(*icon, size / 2, size / 2).a, 0xFF);
    }
}

}  // namespace
