#include "platform/linux/XdgAutostart.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <system_error>

namespace {

// Relative folders in these variables are invalid and to be ignored.
std::optional<std::filesystem::path> AbsoluteFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

// An argument of nothing but these characters needs no quotes.
bool NeedsQuotes(const std::string& argument) {
    if (argument.empty()) return true;
    for (const char c : argument) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_' || c == '/' || c == '.' || c == ',' || c == '+' || c == ':' ||
                           c == '@' || c == '=';
        if (!plain) return true;
    }
    return false;
}

// An argument as one quoted word: inside the quotes a double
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

std::vector<std::string> XdgAutostart::Arguments(const std::filesystem::path& programFolder) const {
    std::vector<std::string> arguments;
    if (m_bHeadless) arguments.emplace_back("--headless");
    if (m_bNamesFolder) {
        arguments.emplace_back("--folder");
        arguments.push_back(programFolder.string());
    }
    arguments.emplace_back("/tray");
    return arguments;
}

std::string XdgAutostart::ExecValue(const std::filesystem::path& executable,
                                    const std::vector<std::string>& arguments) {
    // The program is always quoted; a plain switch needs nothing, a path
    // with a space or any other reserved character is quoted.
    std::string exec = QuoteArgument(executable.string());
    for (const std::string& argument : arguments) {
        exec += ' ';
        exec += NeedsQuotes(argument) ? QuoteArgument(argument) : argument;
    }
    return EscapeStringValue(exec);
}

std::string XdgAutostart::DesktopEntry(const std::filesystem::path& executable,
                                       const std::vector<std::string>& arguments) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Telvanta\n"
           "Comment=Remote control from a mobile phone\n"
           "Exec=" + ExecValue(executable, arguments) + "\n"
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
    // The file that runs now, links resolved: what the session is to start.
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return false;
    const std::filesystem::path absoluteFolder = std::filesystem::absolute(programFolder, error);
    if (error) return false;
    std::filesystem::create_directories(*folder, error);
    if (error) return false;
    const std::string text = DesktopEntry(executable, Arguments(absoluteFolder));
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    return m_writer.ReplaceFile(entry, std::span<const uint8_t>(bytes, text.size()));
}
