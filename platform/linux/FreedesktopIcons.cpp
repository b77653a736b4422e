#include "platform/linux/FreedesktopIcons.h"

#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QList>
#include <QString>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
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
constexpr std::uintmax_t kMaxDesktopFileBytes = 1 << 20;
// A picture this large is no icon; decoding it would only cost time and memory.
constexpr int kMaxPictureSide = 4096;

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
std::optional<DesktopEntry> ReadDesktopEntry(const fs::path& file) {
    std::error_code error;
    const std::uintmax_t bytes = fs::file_size(file, error);
    if (error || bytes > kMaxDesktopFileBytes) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;

    DesktopEntry entry;
    bool bInMainGroup = false;
    bool bSawMainGroup = false;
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

bool StartsExecutable(const DesktopEntry& entry, const std::string& executableName) {
    if (entry.bHidden || (!entry.type.empty() && entry.type != "Application")) return false;
    const std::string execName = BaseName(ExecProgram(entry.exec));
    if (!execName.empty() && execName == executableName) return true;
    const std::string tryExecName = BaseName(entry.tryExec);
    return !tryExecName.empty() && tryExecName == executableName;
}

// The .desktop files below one applications folder, in a fixed order, each
// with its desktop-file ID (the relative path with "/" turned into "-").
std::vector<std::pair<std::string, fs::path>> DesktopFilesIn(const fs::path& folder) {
    std::vector<std::pair<std::string, fs::path>> files;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                        error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const fs::path& path = it->path();
        std::error_code kindError;
        if (path.extension() != ".desktop" || !it->is_regular_file(kindError)) continue;
        std::string id = path.lexically_relative(folder).string();
        std::replace(id.begin(), id.end(), '/', '-');
        files.emplace_back(std::move(id), path);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The Icon value of the first entry that starts the executable. An entry in
// an earlier data folder hides one with the same ID in a later folder, even
// when it is hidden or starts something else.
std::optional<std::string> FindIconName(const std::string& executableName) {
    std::set<std::string> seenIds;
    for (const fs::path& dataFolder : DataFolders()) {
        for (const auto& [id, file] : DesktopFilesIn(dataFolder / "applications")) {
            if (!seenIds.insert(id).second) continue;
            const std::optional<DesktopEntry> entry = ReadDesktopEntry(file);
            if (entry && StartsExecutable(*entry, executableName) && !entry->icon.empty()) {
                return entry->icon;
            }
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Pictures

// Straight (not premultiplied) colours of the picture, scaled smoothly to fit
// a square of `size` and centred on transparency when it is not square.
IconImage ToIconImage(const QImage& picture, int size) {
    QImage scaled = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (scaled.width() != size || scaled.height() != size) {
        scaled = scaled.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    scaled = scaled.convertToFormat(QImage::Format_ARGB32);
    const int left = (size - scaled.width()) / 2;
    const int top = (size - scaled.height()) / 2;

    IconImage icon;
    icon.size = size;
    icon.bgra.assign(static_cast<std::size_t>(size * size * 4), 0);
    for (int y = 0; y < scaled.height(); ++y) {
        for (int x = 0; x < scaled.width(); ++x) {
            const QRgb pixel = scaled.pixel(x, y);
            const auto at = static_cast<std::size_t>(((top + y) * size + left + x) * 4);
            icon.bgra[at] = static_cast<uint8_t>(qBlue(pixel));
            icon.bgra[at + 1] = static_cast<uint8_t>(qGreen(pixel));
            icon.bgra[at + 2] = static_cast<uint8_t>(qRed(pixel));
            icon.bgra[at + 3] = static_cast<uint8_t>(qAlpha(pixel));
        }
    }
    return icon;
}

std::optional<QImage> DecodeFile(const fs::path& file) {
    // An entry may name anything; a pipe or a device would never end the read.
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return std::nullopt;
    QImageReader reader(QString::fromStdString(file.string()));
    const QSize size = reader.size();
    if (size.width() > kMaxPictureSide || size.height() > kMaxPictureSide) return std::nullopt;
    QImage picture = reader.read();
    if (picture.isNull() || picture.width() > kMaxPictureSide ||
        picture.height() > kMaxPictureSide) {
        return std::nullopt;
    }
    return picture;
}

std::optional<IconImage> DecodeEmbedded(const unsigned char* bytes, std::size_t count, int size) {
    const QImage picture = QImage::fromData(bytes, static_cast<int>(count), "PNG");
    if (picture.isNull()) return std::nullopt;
    return ToIconImage(picture, size);
}

// The picture kinds QImage can read here: PNG and XPM always, SVG only when
// an image-format plug-in for it is installed.
std::vector<std::string> IconExtensions() {
    std::vector<std::string> extensions{".png", ".xpm"};
    if (QImageReader::supportedImageFormats().contains(QByteArray("svg"))) {
        extensions.emplace_back(".svg");
    }
    return extensions;
}

// ---------------------------------------------------------------------------
// Icon themes

struct IconFile {
    int size;  // the nominal size of its theme folder, in pixels
    fs::path path;
};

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

// "32", "32x32" or "32x32@2" as a size in pixels; 0 for anything else.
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

void AddIfPresent(std::vector<IconFile>& found, int size, const fs::path& folder,
                  const std::string& name, const std::vector<std::string>& extensions) {
    for (const std::string& extension : extensions) {
        std::error_code error;
        const fs::path file = folder / (name + extension);
        if (fs::is_regular_file(file, error)) found.push_back(IconFile{size, file});
    }
}

// The application icons of one theme in one base folder. Themes lay their
// folders out as "<size>/apps" (hicolor and most others) or "apps/<size>";
// both are recognised by their names, so no index.theme is needed.
void CollectThemeIcons(const fs::path& themeFolder, const std::string& name,
                       const std::vector<std::string>& extensions, std::vector<IconFile>& found) {
    for (const fs::path& folder : SubFolders(themeFolder)) {
        const std::string folderName = folder.filename().string();
        if (const int size = FolderPixelSize(folderName); size > 0) {
            AddIfPresent(found, size, folder / "apps", name, extensions);
        } else if (folderName == "apps") {
            for (const fs::path& sized : SubFolders(folder)) {
                const int appsSize = FolderPixelSize(sized.filename().string());
                if (appsSize > 0) AddIfPresent(found, appsSize, sized, name, extensions);
            }
        }
    }
}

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
        if (const std::optional<QImage> picture = DecodeFile(file.path)) {
            return ToIconImage(*picture, wanted);
        }
    }
    return std::nullopt;
}

// The icon theme the desktop is set to, where it says so in a place that
// can be read without a session (the GTK settings file); empty otherwise.
std::string CurrentThemeName() {
    const fs::path config = ConfigFolder();
    if (config.empty()) return {};
    std::ifstream in(config / "gtk-3.0" / "settings.ini");
    for (std::string line; std::getline(in, line);) {
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        if (TrimmedRight(line.substr(0, equals)) != "gtk-icon-theme-name") continue;
        std::string theme = TrimmedRight(TrimmedLeft(line.substr(equals + 1)));
        if (theme.size() >= 2 && theme.front() == '"' && theme.back() == '"') {
            theme = theme.substr(1, theme.size() - 2);
        }
        if (theme.empty() || theme == "." || theme == ".." ||
            theme.find('/') != std::string::npos) {
            return {};
        }
        return theme;
    }
    return {};
}

bool RenderBoth(const std::vector<IconFile>& files, IconImage& large32, IconImage& small16) {
    std::optional<IconImage> large = BestRendered(files, kLargeSize);
    std::optional<IconImage> small = BestRendered(files, kSmallSize);
    if (!large || !small) return false;
    large32 = std::move(*large);
    small16 = std::move(*small);
    return true;
}

// A named icon: the current theme, then hicolor (where every application
// installs its icon), then the unthemed pixmaps folder.
bool LoadNamedIcon(std::string name, IconImage& large32, IconImage& small16) {
    const std::vector<std::string> extensions = IconExtensions();
    // Old entries name the file ("app.png") instead of the icon.
    for (const std::string_view extension : {".png", ".xpm", ".svg"}) {
        if (EndsWith(name, extension)) name.resize(name.size() - extension.size());
    }
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        return false;
    }

    std::vector<std::string> themes;
    if (const std::string current = CurrentThemeName(); !current.empty() && current != "hicolor") {
        themes.push_back(current);
    }
    themes.emplace_back("hicolor");
    for (const std::string& theme : themes) {
        std::vector<IconFile> files;
        for (const fs::path& base : IconBaseFolders()) {
            CollectThemeIcons(base / theme, name, extensions, files);
        }
        if (!files.empty() && RenderBoth(files, large32, small16)) return true;
    }
    std::vector<IconFile> pixmaps;
    AddIfPresent(pixmaps, 0, "/usr/share/pixmaps", name, extensions);
    return !pixmaps.empty() && RenderBoth(pixmaps, large32, small16);
}

bool LoadIconFile(const fs::path& file, IconImage& large32, IconImage& small16) {
    const std::optional<QImage> picture = DecodeFile(file);
    if (!picture) return false;
    large32 = ToIconImage(*picture, kLargeSize);
    small16 = ToIconImage(*picture, kSmallSize);
    return true;
}

}  // namespace

bool FreedesktopIconSource::LoadExecutableIcons(const std::u16string& executablePath,
                                                IconImage& large32, IconImage& small16) {
    large32 = IconImage{};
    small16 = IconImage{};
    const std::string executableName = BaseName(Utf16ToUtf8(executablePath));
    if (executableName.empty()) return false;
    const std::optional<std::string> icon = FindIconName(executableName);
    if (!icon) return false;
    const bool bLoaded = icon->front() == '/' ? LoadIconFile(*icon, large32, small16)
                                              : LoadNamedIcon(*icon, large32, small16);
    if (!bLoaded) {
        large32 = IconImage{};
        small16 = IconImage{};
    }
    return bLoaded;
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
