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

#include "core/TextCodec.h"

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

std::optional<Picture> DecodeFile(const fs::path& file) {
    const std::optional<std::string> bytes = ReadRegularFile(file, kMaxIconFileBytes);
    if (!bytes) return std::nullopt;
    return DecodePng(bytes->data(), bytes->size());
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
        if (inotify_add_watch(m_inotify, path.c_str(), kMask) < 0 && (errno == ENOENT || errno == ENOTDIR)) {
            m_absent.push_back(path);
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

    static void AddIfPresent(std::vector<IconFile>& found, int size, const fs::path& folder,
                             const std::string& name) {
        std::error_code error;
        const fs::path file = folder / (name + ".png");
        if (fs::is_regular_file(file, error)) found.push_back(IconFile{size, file});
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
