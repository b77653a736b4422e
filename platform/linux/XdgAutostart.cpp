#include "platform/linux/XdgAutostart.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <system_error>

namespace {

constexpr char kExecutableName[] = "telvanta";

// Relative folders in these variables are invalid and to be ignored.
std::optional<std::filesystem::path> AbsoluteFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

// The program path as one quoted argument: inside the quotes a double
// quote, backtick, dollar sign and backslash take a backslash, and a
// percent sign is doubled so it is not read as a field code.
std::string QuoteArgument(const std::string& argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
        if (c == '%') quoted.push_back('%');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

// Exec is a string value, whose own escapes are undone before the quoting
// above: every backslash is written twice, and line breaks and tabs as
// escapes, so a folder name cannot end the line.
std::string EscapeStringValue(const std::string& value) {
    std::string escaped;
    for (const char c : value) {
        switch (c) {
        case '\\': escaped += "\\\\"; break;
        case '\n': escaped += "\\n"; break;
        case '\r': escaped += "\\r"; break;
        case '\t': escaped += "\\t"; break;
        default: escaped.push_back(c);
        }
    }
    return escaped;
}

}  // namespace

std::optional<std::filesystem::path> XdgAutostart::AutostartFolder() {
    if (auto configHome = AbsoluteFromEnvironment("XDG_CONFIG_HOME")) return *configHome / "autostart";
    if (auto home = AbsoluteFromEnvironment("HOME")) return *home / ".config" / "autostart";
    return std::nullopt;
}

std::string XdgAutostart::ExecValue(const std::filesystem::path& programFolder) {
    return EscapeStringValue(QuoteArgument((programFolder / kExecutableName).string()) + " /tray");
}

std::string XdgAutostart::DesktopEntry(const std::filesystem::path& programFolder) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Telvanta\n"
           "Comment=Remote control from a mobile phone\n"
           "Exec=" + ExecValue(programFolder) + "\n"
           "Terminal=false\n";
}

bool XdgAutostart::SetAutostart(bool enabled, const std::filesystem::path& programFolder) {
    const std::optional<std::filesystem::path> folder = AutostartFolder();
    if (!folder) return false;
    const std::filesystem::path entry = *folder / kEntryFileName;
    std::error_code error;
    if (!enabled) {
        std::filesystem::remove(entry, error);
        return !error;
    }
    std::filesystem::create_directories(*folder, error);
    if (error) return false;
    const std::string text = DesktopEntry(std::filesystem::absolute(programFolder, error));
    if (error) return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    return m_writer.ReplaceFile(entry, std::span<const uint8_t>(bytes, text.size()));
}
