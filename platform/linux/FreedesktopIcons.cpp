#include "platform/linux/FreedesktopIcons.h"

#include <fcntl.h>
#include <png.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/Utf8.h"

// The program's own icon, compiled in from resources/icons by the build.
extern const unsigned char kProgramIcon16Png[];
extern const std::size_t kProgramIcon16PngSize;
extern const unsigned char kProgramIcon32Png[];
extern const std::size_t kProgramIcon32PngSize;

namespace fs = std::filesystem;

namespace {

constexpr int kLargeSize = 32;
constexpr int kSmallSize = 16;
// Desktop entries are a few kilobytes; anything far larger is not one and
// is not read into memory.
constexpr std::size_t kMaxDesktopFileBytes = 1 << 20;
// Icon files are far smaller; a larger file is not read.
constexpr std::size_t kMaxIconFileBytes = 16 << 20;
// A picture this large is no icon; decoding it would only cost time and memory.
constexpr int kMaxPictureSide = 4096;

// ---------------------------------------------------------------------------
// Files

// The whole content of a regular file of at most `maxBytes`. Opened without
// blocking: an entry may name a pipe or a device, whose open or read would
// never end.
std::optional<std::string> ReadRegularFile(const fs::path& path, std::size_t maxBytes) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<std::string> content;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0 &&
        static_cast<uint64_t>(info.st_size) <= maxBytes) {
        std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
        std::size_t done = 0;
        bool bFailed = false;
        while (done < bytes.size()) {
            const ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) bFailed = true;
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        bytes.resize(done);
        if (!bFailed) content = std::move(bytes);
    }
    close(fd);
    return content;
}

// ---------------------------------------------------------------------------
// Folders

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// Relative entries in the XDG variables are to be ignored.
void AddIfAbsolute(std::vector<fs::path>& folders, const std::string& folder) {
    if (!folder.empty() && folder.front() == '/') folders.emplace_back(folder);
}

fs::path HomeFolder() { return Environment("HOME"); }

// $XDG_DATA_HOME, then every $XDG_DATA_DIRS entry, with the defaults of the
// base-directory rules when a variable is unset or empty.
std::vector<fs::path> DataFolders() {
    std::vector<fs::path> folders;
    const std::string dataHome = Environment("XDG_DATA_HOME");
    if (!dataHome.empty()) {
        AddIfAbsolute(folders, dataHome);
    } else if (!HomeFolder().empty()) {
        AddIfAbsolute(folders, (HomeFolder() / ".local/share").string());
    }
    std::string dataDirs = Environment("XDG_DATA_DIRS");
    if (dataDirs.empty()) dataDirs = "/usr/local/share:/usr/share";
    std::size_t start = 0;
    while (start <= dataDirs.size()) {
        const std::size_t end = std::min(dataDirs.find(':', start), dataDirs.size());
        AddIfAbsolute(folders, dataDirs.substr(start, end - start));
        start = end + 1;
    }
    return folders;
}

fs::path ConfigFolder() {
    const std::string configHome = Environment("XDG_CONFIG_HOME");
    if (!configHome.empty() && configHome.front() == '/') return configHome;
    if (HomeFolder().empty()) return {};
    return HomeFolder() / ".config";
}

std::string BaseName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// ---------------------------------------------------------------------------
// Desktop entries

struct DesktopEntry {
    std::string type;
    std::string exec;
    std::string tryExec;
    std::string icon;
    bool bHidden = false;
};

std::string TrimmedLeft(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

std::string TrimmedRight(std::string_view text) {
    const std::size_t last = text.find_last_not_of(" \t\r");
    return last == std::string_view::npos ? std::string() : std::string(text.substr(0, last + 1));
}

// The escapes of a string value: \s \n \t \r \\. Anything else is kept.
std::string UnescapeValue(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char next = value[++i];
        switch (next) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        default:
            out += '\\';
            out += next;
        }
    }
    return out;
}

// Only the keys of the main group matter, and only their unlocalised form.
std::optional<DesktopEntry> ParseDesktopEntry(const std::string& text) {
    DesktopEntry entry;
    bool bInMainGroup = false;
    bool bSawMainGroup = false;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        line = TrimmedRight(line);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            if (bSawMainGroup) break;  // the main group comes first; the rest are actions
            bInMainGroup = line == "[Desktop Entry]";
            bSawMainGroup = bInMainGroup;
            continue;
        }
        if (!bInMainGroup) continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = TrimmedRight(std::string_view(line).substr(0, equals));
        const std::string value = UnescapeValue(TrimmedLeft(std::string_view(line).substr(equals + 1)));
        if (key == "Type") entry.type = value;
        else if (key == "Exec") entry.exec = value;
        else if (key == "TryExec") entry.tryExec = value;
        else if (key == "Icon") entry.icon = value;
        else if (key == "Hidden") entry.bHidden = value == "true";
    }
    if (!bSawMainGroup) return std::nullopt;
    return entry;
}

// The program of an Exec line: its first word, which may be quoted, with
// the backslash escapes of quoted arguments undone.
std::string ExecProgram(std::string_view exec) {
    std::size_t i = exec.find_first_not_of(" \t");
    if (i == std::string_view::npos) return {};
    std::string program;
    if (exec[i] == '"') {
        for (++i; i < exec.size() && exec[i] != '"'; ++i) {
            if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
            program += exec[i];
        }
        return program;
    }
    for (; i < exec.size() && exec[i] != ' ' && exec[i] != '\t'; ++i) program += exec[i];
    return program;
}


// The program names an entry starts: the base names of its Exec program and
// of its TryExec. None for an entry that is hidden or no application.
std::vector<std::string> ProgramsStartedBy(const DesktopEntry& entry) {
    std::vector<std::string> names;
    if (entry.bHidden || (!entry.type.empty() && entry.type != "Application")) return names;
    if (std::string name = BaseName(ExecProgram(entry.exec)); !name.empty()) names.push_back(std::move(name));
    if (std::string name = BaseName(entry.tryExec); !name.empty()) names.push_back(std::move(name));
    return names;
}

// ---------------------------------------------------------------------------
// Pictures

// Straight (not premultiplied) blue, green, red, alpha bytes, rows from the top.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgra;
};

// PNG only: the format every icon theme carries in its sized folders. The
// simplified reader of libpng turns every colour type, bit depth and
// palette into 8-bit BGRA.
std::optional<Picture> DecodePng(const void* bytes, std::size_t count) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes, count) == 0) return std::nullopt;
    if (image.width == 0 || image.height == 0 || image.width > kMaxPictureSide ||
        image.height > kMaxPictureSide) {
        png_image_free(&image);
        return std::nullopt;
    }
    image.format = PNG_FORMAT_BGRA;
    Picture picture;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.bgra.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, picture.bgra.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return std::nullopt;
    }
    return picture;
}

// ---------------------------------------------------------------------------
// XPM pictures: older programs install their icon only as one, in the
// pixmaps folder. The file is C source; its string literals are, in order,
// the values line ("<width> <height> <colours> <characters per pixel>"),
// one line per colour and one per pixel row.

// The string literals of the file's text, comments skipped.
std::vector<std::string> XpmStrings(std::string_view text) {
    std::vector<std::string> strings;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "/*") == 0) {
            const std::size_t end = text.find("*/", i + 2);
            if (end == std::string_view::npos) break;
            i = end + 1;
            continue;
        }
        if (text[i] != '"') continue;
        std::string literal;
        for (++i; i < text.size() && text[i] != '"'; ++i) {
            if (text[i] == '\\' && i + 1 < text.size()) ++i;
            literal += text[i];
        }
        strings.push_back(std::move(literal));
    }
    return strings;
}

std::string ColourNameKey(std::string_view name) {
    std::string key;
    for (const char c : name) {
        if (c == ' ' || c == '\t') continue;
        key += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return key;
}

// The X colour names ("red", "light grey", "gray50"), from the X server's
// own list when the system has it; read once.
const std::unordered_map<std::string, std::array<uint8_t, 3>>& NamedColours() {
    static const std::unordered_map<std::string, std::array<uint8_t, 3>> colours = [] {
        std::unordered_map<std::string, std::array<uint8_t, 3>> table{
            {"black", {0, 0, 0}}, {"white", {255, 255, 255}}, {"red", {255, 0, 0}},
            {"green", {0, 255, 0}}, {"blue", {0, 0, 255}}};
        for (const char* file : {"/usr/share/X11/rgb.txt", "/etc/X11/rgb.txt"}) {
            const std::optional<std::string> text = ReadRegularFile(file, 1 << 20);
            if (!text) continue;
            std::istringstream in(*text);
            for (std::string line; std::getline(in, line);) {
                int red = 0;
                int green = 0;
                int blue = 0;
                int used = 0;
                if (std::sscanf(line.c_str(), " %d %d %d %n", &red, &green, &blue, &used) < 3) continue;
                const std::string key = ColourNameKey(TrimmedRight(line.substr(static_cast<std::size_t>(used))));
                if (key.empty()) continue;
                table[key] = {static_cast<uint8_t>(std::clamp(red, 0, 255)),
                              static_cast<uint8_t>(std::clamp(green, 0, 255)),
                              static_cast<uint8_t>(std::clamp(blue, 0, 255))};
            }
            break;
        }
        return table;
    }();
    return colours;
}

// A colour value as blue, green, red, alpha: "None", "#RGB" up to
// "#RRRRGGGGBBBB", or a name. An unknown one is black.
std::array<uint8_t, 4> XpmColour(std::string_view value) {
    if (ColourNameKey(value) == "none") return {0, 0, 0, 0};
    if (!value.empty() && value.front() == '#') {
        const std::string_view digits = value.substr(1);
        const std::size_t width = digits.size() / 3;
        unsigned parts[3] = {};
        if (width >= 1 && width <= 4 && digits.size() == width * 3) {
            bool bHex = true;
            for (std::size_t c = 0; c < 3 && bHex; ++c) {
                const auto [end, error] =
                    std::from_chars(digits.data() + c * width, digits.data() + (c + 1) * width, parts[c], 16);
                bHex = error == std::errc() && end == digits.data() + (c + 1) * width;
                // The top eight bits of each part.
                parts[c] = width == 1 ? parts[c] * 17 : parts[c] >> (4 * (width - 2));
            }
            if (bHex) {
                return {static_cast<uint8_t>(parts[2]), static_cast<uint8_t>(parts[1]),
                        static_cast<uint8_t>(parts[0]), 255};
            }
        }
        return {0, 0, 0, 255};
    }
    const auto& named = NamedColours();
    const auto found = named.find(ColourNameKey(value));
    if (found == named.end()) return {0, 0, 0, 255};
    return {found->second[2], found->second[1], found->second[0], 255};
}

// The colour a colour line gives for colour displays ("c"), else for grey
// or mono ones; the value runs up to the next key, as names hold spaces.
std::array<uint8_t, 4> XpmLineColour(std::string_view rest) {
    std::istringstream in{std::string(rest)};
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    const auto isKey = [](const std::string& word) {
        return word == "c" || word == "m" || word == "s" || word == "g" || word == "g4";
    };
    std::unordered_map<std::string, std::string> values;
    for (std::size_t i = 0; i < words.size();) {
        if (!isKey(words[i])) {
            ++i;
            continue;
        }
        const std::string key = words[i];
        std::string value;
        for (++i; i < words.size() && !isKey(words[i]); ++i) value += (value.empty() ? "" : " ") + words[i];
        values.emplace(key, value);
    }
    for (const char* key : {"c", "g", "g4", "m"}) {
        const auto found = values.find(key);
        if (found != values.end() && !found->second.empty()) return XpmColour(found->second);
    }
    return {0, 0, 0, 0};
}

std::optional<Picture> DecodeXpm(std::string_view text) {
    if (text.find("XPM") == std::string_view::npos) return std::nullopt;
    const std::vector<std::string> strings = XpmStrings(text);
    if (strings.empty()) return std::nullopt;
    long width = 0;
    long height = 0;
    long colours = 0;
    long perPixel = 0;
    if (std::sscanf(strings[0].c_str(), "%ld %ld %ld %ld", &width, &height, &colours, &perPixel) != 4 ||
        width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide || colours <= 0 ||
        perPixel <= 0 || perPixel > 8) {
        return std::nullopt;
    }
    const auto count = static_cast<std::size_t>(colours);
    const auto rows = static_cast<std::size_t>(height);
    const auto keyLength = static_cast<std::size_t>(perPixel);
    if (strings.size() < 1 + count + rows) return std::nullopt;
    std::unordered_map<std::string, std::array<uint8_t, 4>> palette;
    for (std::size_t i = 1; i <= count; ++i) {
        const std::string& line = strings[i];
        if (line.size() < keyLength) return std::nullopt;
        palette[line.substr(0, keyLength)] = XpmLineColour(std::string_view(line).substr(keyLength));
    }
    // Every row is checked before the picture is made, so a file of short
    // rows claiming a large picture costs no memory.
    for (std::size_t y = 0; y < rows; ++y) {
        if (strings[1 + count + y].size() < static_cast<std::size_t>(width) * keyLength) return std::nullopt;
    }
    Picture picture;
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    picture.bgra.assign(static_cast<std::size_t>(width * height * 4), 0);
    for (std::size_t y = 0; y < rows; ++y) {
        const std::string& row = strings[1 + count + y];
        for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
            const auto found = palette.find(row.substr(x * keyLength, keyLength));
            if (found == palette.end()) continue;  // no such colour: left transparent
            std::copy(found->second.begin(), found->second.end(),
                      picture.bgra.begin() + static_cast<std::ptrdiff_t>((y * static_cast<std::size_t>(width) + x) * 4));
        }
    }
    return picture;
}

// A PNG, or else an XPM, whatever the file's name says.
std::optional<Picture> DecodeFile(const fs::path& file) {
    const std::optional<std::string> bytes = ReadRegularFile(file, kMaxIconFileBytes);
    if (!bytes) return std::nullopt;
    constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
    if (std::string_view(*bytes).starts_with(kPngSignature)) return DecodePng(bytes->data(), bytes->size());
    return DecodeXpm(*bytes);
}

// The picture fitted into a square of `size`, its sides in proportion and
// centred on transparency when it is not square. Each new pixel is the
// average of the source area it covers, weighted by alpha (so transparent
// pixels lend no colour to the edge); a picture of the size wanted comes
// through unchanged.
IconImage ToIconImage(const Picture& picture, int size) {
    const int longer = std::max(picture.width, picture.height);
    const int width = std::max(1, static_cast<int>(std::lround(double(picture.width) * size / longer)));
    const int height = std::max(1, static_cast<int>(std::lround(double(picture.height) * size / longer)));
    const int left = (size - width) / 2;
    const int top = (size - height) / 2;
    const double stepX = double(picture.width) / width;
    const double stepY = double(picture.height) / height;

    IconImage icon;
    icon.size = size;
    icon.bgra.assign(static_cast<std::size_t>(size * size * 4), 0);
    for (int y = 0; y < height; ++y) {
        const double y0 = y * stepY;
        const double y1 = y0 + stepY;
        for (int x = 0; x < width; ++x) {
            const double x0 = x * stepX;
            const double x1 = x0 + stepX;
            std::array<double, 4> sum{};  // alpha-weighted blue, green, red; alpha
            double area = 0;
            for (int sy = static_cast<int>(y0); sy < picture.height && sy < y1; ++sy) {
                const double cy = std::min<double>(sy + 1, y1) - std::max<double>(sy, y0);
                for (int sx = static_cast<int>(x0); sx < picture.width && sx < x1; ++sx) {
                    const double weight = cy * (std::min<double>(sx + 1, x1) - std::max<double>(sx, x0));
                    const uint8_t* p = &picture.bgra[static_cast<std::size_t>((sy * picture.width + sx) * 4)];
                    const double alpha = p[3] * weight;
                    sum[0] += p[0] * alpha;
                    sum[1] += p[1] * alpha;
                    sum[2] += p[2] * alpha;
                    sum[3] += alpha;
                    area += weight;
                }
            }
            uint8_t* out = &icon.bgra[static_cast<std::size_t>(((top + y) * size + left + x) * 4)];
            if (sum[3] <= 0 || area <= 0) continue;
            for (std::size_t c = 0; c < 3; ++c) {
                out[c] = static_cast<uint8_t>(std::clamp(std::lround(sum[c] / sum[3]), 0L, 255L));
            }
            out[3] = static_cast<uint8_t>(std::clamp(std::lround(sum[3] / area), 0L, 255L));
        }
    }
    return icon;
}

std::optional<IconImage> DecodeEmbedded(const unsigned char* bytes, std::size_t count, int size) {
    const std::optional<Picture> picture = DecodePng(bytes, count);
    if (!picture) return std::nullopt;
    return ToIconImage(*picture, size);
}

// ---------------------------------------------------------------------------
// Icon themes

std::vector<fs::path> IconBaseFolders() {
    std::vector<fs::path> folders;
    if (!HomeFolder().empty()) folders.push_back(HomeFolder() / ".icons");
    for (const fs::path& dataFolder : DataFolders()) folders.push_back(dataFolder / "icons");
    return folders;
}

// Takes the digits at the front of `text` as `value`; false when there are none.
bool TakeNumber(std::string_view& text, int& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

// "32", "32x32" or "32x32@2" as a size in pixels; 0 for anything else
// ("scalable" among them: its SVG pictures are not read).
int FolderPixelSize(std::string_view name) {
    int size = 0;
    int scale = 1;
    if (!TakeNumber(name, size)) return 0;
    if (!name.empty() && name.front() == 'x') {
        name.remove_prefix(1);
        int height = 0;
        if (!TakeNumber(name, height) || height != size) return 0;
    }
    if (!name.empty() && name.front() == '@') {
        name.remove_prefix(1);
        if (!TakeNumber(name, scale)) return 0;
    }
    if (!name.empty() || size <= 0 || size > kMaxPictureSide || scale <= 0 || scale > 8) return 0;
    return size * scale;
}

std::vector<fs::path> SubFolders(const fs::path& folder) {
    std::vector<fs::path> folders;
    std::error_code error;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        std::error_code kindError;
        if (it->is_directory(kindError)) folders.push_back(it->path());
    }
    std::sort(folders.begin(), folders.end());
    return folders;
}

// A folder of application icons of one nominal size.
struct IconFolder {
    int size;  // in pixels; 0 for the unthemed pixmaps folder
    fs::path path;
};

struct IconFile {
    int size;
    fs::path path;
};

// How well a picture of `size` serves `wanted`: the exact size first, then
// the nearest larger one (scaled down), then the nearest smaller one.
int Distance(int size, int wanted) {
    if (size >= wanted) return size - wanted;
    return kMaxPictureSide * 8 + (wanted - size);
}

std::optional<IconImage> BestRendered(std::vector<IconFile> files, int wanted) {
    std::stable_sort(files.begin(), files.end(), [wanted](const IconFile& a, const IconFile& b) {
        return Distance(a.size, wanted) < Distance(b.size, wanted);
    });
    for (const IconFile& file : files) {
        if (const std::optional<Picture> picture = DecodeFile(file.path)) {
            return ToIconImage(*picture, wanted);
        }
    }
    return std::nullopt;
}

// The icon theme the desktop is set to, where it says so in a place that
// can be read without a session (the GTK settings file); empty otherwise.
std::string ThemeNameIn(const std::string& settings) {
    std::istringstream in(settings);
    for (std::string line; std::getline(in, line);) {
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        if (TrimmedRight(line.substr(0, equals)) != "gtk-icon-theme-name") continue;
        std::string theme = TrimmedRight(TrimmedLeft(line.substr(equals + 1)));
        if (theme.size() >= 2 && theme.front() == '"' && theme.back() == '"') {
            theme = theme.substr(1, theme.size() - 2);
        }
        if (theme.empty() || theme == "." || theme == ".." || theme.find('/') != std::string::npos) {
            return {};
        }
        return theme;
    }
    return {};
}

// Old entries name the file ("app.png") instead of the icon.
std::string IconNameWithoutExtension(std::string name) {
    for (const std::string_view extension : {".png", ".xpm", ".svg"}) {
        if (EndsWith(name, extension)) name.resize(name.size() - extension.size());
    }
    return name;
}

// The variables the folders come from: another value is another set of folders.
std::string FolderEnvironment() {
    std::string key;
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME"}) {
        key += Environment(name);
        key += '\0';
    }
    return key;
}

}  // namespace

// ---------------------------------------------------------------------------
// The index

// What the phone's icon requests need, read once: which icon each program's
// desktop entry names, the icon folders of the themes, and every icon
// rendered so far. Each folder read for it is watched with inotify, and a
// folder that does not exist yet is looked for again at each request; any
// change drops everything, and the next request reads the folders afresh.
// So an icon request reads no folder and decodes no picture twice while
// nothing changes, and an application or icon installed meanwhile is
// found at the next request.
class FreedesktopIconSource::Index {
public:
    Index() = default;
    ~Index() { CloseWatches(); }
    Index(const Index&) = delete;
    Index& operator=(const Index&) = delete;

    // Drops everything when a watched folder changed or the environment
    // points elsewhere.
    void Refresh() {
        std::string environment = FolderEnvironment();
        if (m_bBuilt && environment == m_environment && !Changed()) return;
        Rebuild(std::move(environment));
    }

    // The Icon value of the first entry that starts `program`; null when none.
    const std::string* IconNameOf(const std::string& program) const {
        const auto found = m_iconByProgram.find(program);
        return found == m_iconByProgram.end() ? nullptr : &found->second;
    }

    // The pictures of an icon name or an absolute icon path, rendered once.
    const std::optional<std::pair<IconImage, IconImage>>& Rendered(const std::string& icon) {
        const auto known = m_rendered.find(icon);
        if (known != m_rendered.end()) return known->second;
        std::optional<std::pair<IconImage, IconImage>> pictures =
            icon.front() == '/' ? RenderFile(icon) : RenderNamed(IconNameWithoutExtension(icon));
        return m_rendered.emplace(icon, std::move(pictures)).first->second;
    }

private:
    void CloseWatches() {
        if (m_inotify >= 0) close(m_inotify);
        m_inotify = -1;
        m_watched.clear();
        m_absent.clear();
    }

    // Without inotify nothing can be trusted between requests, and the
    // index is read afresh each time, as slow as that is.
    bool Changed() {
        if (m_inotify < 0) return true;
        bool bChanged = false;
        alignas(inotify_event) char events[4096];
        for (;;) {
            const ssize_t got = read(m_inotify, events, sizeof events);
            if (got > 0) {
                bChanged = true;
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            break;
        }
        if (bChanged) return true;
        for (const fs::path& path : m_absent) {
            struct stat info {};
            if (stat(path.c_str(), &info) == 0) return true;
        }
        return false;
    }

    // Watches `path` (a folder or a file) once; one that is not there is
    // looked for at each request instead.
    void Watch(const fs::path& path) {
        if (!m_watched.insert(path.string()).second) return;
        constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                   IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
        if (m_inotify < 0) return;
        if (inotify_add_watch(m_inotify, path.c_str(), kMask) >= 0) return;
        if (errno == ENOENT || errno == ENOTDIR) {
            m_absent.push_back(path);
        } else if (errno != EACCES) {
            // Out of watches: a change there would go unseen, so nothing is
            // trusted between requests any more.
            close(m_inotify);
            m_inotify = -1;
        }
    }

    void Rebuild(std::string environment) {
        CloseWatches();
        m_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        m_environment = std::move(environment);
        m_iconByProgram.clear();
        m_rendered.clear();
        m_themeFolders.clear();
        ReadDesktopEntries();
        ReadThemeName();
        m_bBuilt = true;
    }

    // The .desktop files below one applications folder, each with its
    // desktop-file ID (the relative path with "/" turned into "-"). Every
    // folder walked is watched, so an entry added anywhere below is seen.
    std::vector<std::pair<std::string, fs::path>> DesktopFilesIn(const fs::path& folder) {
        std::vector<std::pair<std::string, fs::path>> files;
        Watch(folder);
        std::error_code error;
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
        for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            const fs::path& path = it->path();
            std::error_code kindError;
            if (it->is_directory(kindError)) {
                Watch(path);
                continue;
            }
            if (path.extension() != ".desktop" || !it->is_regular_file(kindError)) continue;
            std::string id = path.lexically_relative(folder).string();
            std::replace(id.begin(), id.end(), '/', '-');
            files.emplace_back(std::move(id), path);
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    // For each program, the icon of the first entry that starts it. An entry
    // in an earlier data folder hides one with the same ID in a later folder,
    // even when it is hidden or starts something else.
    void ReadDesktopEntries() {
        std::set<std::string> seenIds;
        for (const fs::path& dataFolder : DataFolders()) {
            for (const auto& [id, file] : DesktopFilesIn(dataFolder / "applications")) {
                if (!seenIds.insert(id).second) continue;
                const std::optional<std::string> text = ReadRegularFile(file, kMaxDesktopFileBytes);
                if (!text) continue;
                const std::optional<DesktopEntry> entry = ParseDesktopEntry(*text);
                if (!entry || entry->icon.empty()) continue;
                for (const std::string& program : ProgramsStartedBy(*entry)) {
                    m_iconByProgram.emplace(program, entry->icon);
                }
            }
        }
    }

    void ReadThemeName() {
        m_themes.clear();
        const fs::path config = ConfigFolder();
        if (!config.empty()) {
            const fs::path settings = config / "gtk-3.0" / "settings.ini";
            Watch(settings);
            const std::string current =
                ThemeNameIn(ReadRegularFile(settings, kMaxDesktopFileBytes).value_or(""));
            if (!current.empty() && current != "hicolor") m_themes.push_back(current);
        }
        m_themes.emplace_back("hicolor");
    }

    // The sized application-icon folders of one theme in every base folder.
    // Themes lay them out as "<size>/apps" (hicolor and most others) or
    // "apps/<size>"; both are recognised by their names, so no index.theme
    // is needed.
    const std::vector<IconFolder>& ThemeFolders(const std::string& theme) {
        const auto known = m_themeFolders.find(theme);
        if (known != m_themeFolders.end()) return known->second;
        std::vector<IconFolder> folders;
        for (const fs::path& base : IconBaseFolders()) {
            const fs::path themeFolder = base / theme;
            Watch(themeFolder);
            for (const fs::path& folder : SubFolders(themeFolder)) {
                const std::string folderName = folder.filename().string();
                if (const int size = FolderPixelSize(folderName); size > 0) {
                    Watch(folder);
                    Watch(folder / "apps");
                    folders.push_back(IconFolder{size, folder / "apps"});
                } else if (folderName == "apps") {
                    Watch(folder);
                    for (const fs::path& sized : SubFolders(folder)) {
                        const int appsSize = FolderPixelSize(sized.filename().string());
                        if (appsSize <= 0) continue;
                        Watch(sized);
                        folders.push_back(IconFolder{appsSize, sized});
                    }
                }
            }
        }
        return m_themeFolders.emplace(theme, std::move(folders)).first->second;
    }

    static std::optional<std::pair<IconImage, IconImage>> RenderBoth(const std::vector<IconFile>& files) {
        std::optional<IconImage> large = BestRendered(files, kLargeSize);
        std::optional<IconImage> small = BestRendered(files, kSmallSize);
        if (!large || !small) return std::nullopt;
        return std::pair{std::move(*large), std::move(*small)};
    }

    // PNG first, as themes are drawn for it; XPM for the older programs.
    static void AddIfPresent(std::vector<IconFile>& found, int size, const fs::path& folder,
                             const std::string& name) {
        for (const char* extension : {".png", ".xpm"}) {
            std::error_code error;
            const fs::path file = folder / (name + extension);
            if (fs::is_regular_file(file, error)) found.push_back(IconFile{size, file});
        }
    }

    // A named icon: the current theme, then hicolor (where every application
    // installs its icon), then the unthemed pixmaps folder.
    std::optional<std::pair<IconImage, IconImage>> RenderNamed(const std::string& name) {
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
            return std::nullopt;
        }
        for (const std::string& theme : m_themes) {
            std::vector<IconFile> files;
            for (const IconFolder& folder : ThemeFolders(theme)) AddIfPresent(files, folder.size, folder.path, name);
            if (files.empty()) continue;
            if (auto pictures = RenderBoth(files)) return pictures;
        }
        const fs::path pixmaps = "/usr/share/pixmaps";
        Watch(pixmaps);
        std::vector<IconFile> files;
        AddIfPresent(files, 0, pixmaps, name);
        if (files.empty()) return std::nullopt;
        return RenderBoth(files);
    }

    std::optional<std::pair<IconImage, IconImage>> RenderFile(const fs::path& file) {
        Watch(file.parent_path());
        Watch(file);
        const std::optional<Picture> picture = DecodeFile(file);
        if (!picture) return std::nullopt;
        return std::pair{ToIconImage(*picture, kLargeSize), ToIconImage(*picture, kSmallSize)};
    }

    int m_inotify = -1;
    bool m_bBuilt = false;
    std::string m_environment;
    std::set<std::string> m_watched;
    std::vector<fs::path> m_absent;
    std::unordered_map<std::string, std::string> m_iconByProgram;
    std::vector<std::string> m_themes;
    std::unordered_map<std::string, std::vector<IconFolder>> m_themeFolders;
    std::unordered_map<std::string, std::optional<std::pair<IconImage, IconImage>>> m_rendered;
};

FreedesktopIconSource::FreedesktopIconSource() : m_index(std::make_unique<Index>()) {}

FreedesktopIconSource::~FreedesktopIconSource() = default;

bool FreedesktopIconSource::LoadExecutableIcons(const std::u16string& executablePath,
                                                IconImage& large32, IconImage& small16) {
    large32 = IconImage{};
    small16 = IconImage{};
    const std::string executableName = BaseName(Utf16ToUtf8(executablePath));
    if (executableName.empty()) return false;
    m_index->Refresh();
    const std::string* icon = m_index->IconNameOf(executableName);
    if (icon == nullptr) return false;
    const std::optional<std::pair<IconImage, IconImage>>& pictures = m_index->Rendered(*icon);
    if (!pictures) return false;
    large32 = pictures->first;
    small16 = pictures->second;
    return true;
}

bool FreedesktopIconSource::LoadProgramIcons(IconImage& large32, IconImage& small16) {
    std::optional<IconImage> large =
        DecodeEmbedded(kProgramIcon32Png, kProgramIcon32PngSize, kLargeSize);
    std::optional<IconImage> small =
        DecodeEmbedded(kProgramIcon16Png, kProgramIcon16PngSize, kSmallSize);
    if (!large || !small) {
        large32 = IconImage{};
        small16 = IconImage{};
        return false;
    }
    large32 = std::move(*large);
    small16 = std::move(*small);
    return true;
}
