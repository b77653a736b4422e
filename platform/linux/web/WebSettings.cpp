/*
 * Reads and writes the web phone's settings as lines of text and keeps device names fit for that
 * format. ReadWebSettings loads the file and hands its text to ParseWebSettings; WriteWebSettings
 * takes the text from FormatWebSettings and replaces the file in one step. Names go through
 * CleanDeviceName and UniqueDeviceName both when a device pairs and when the file is read, so a
 * file edited by hand keeps to the same rules.
 */
#include "platform/linux/web/WebSettings.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

// Bytes, not characters: a name of two-byte letters holds 20 of them.
constexpr std::size_t kMaxNameBytes = 40;
constexpr std::size_t kHashDigits = 64;

bool IsHash(const std::string& text) {
    if (text.size() != kHashDigits) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The whole text must be the number. "8443x" fails because from_chars stops before the end; an
// empty text, a leading space or a value too large for T fails as well.
template <typename T>
bool ParseNumber(const std::string& text, T& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

// "device=<hash> <last use> <name>"
bool ParseDevice(const std::string& value, WebDeviceRecord& device) {
    // Only the first two spaces separate fields, so the name may hold spaces of its own. Two
    // spaces in a row after the hash leave an empty number, and the line is refused.
    const std::size_t first = value.find(' ');
    if (first == std::string::npos) return false;
    const std::size_t second = value.find(' ', first + 1);
    if (second == std::string::npos) return false;
    device.tokenHash = value.substr(0, first);
    if (!IsHash(device.tokenHash)) return false;
    if (!ParseNumber(value.substr(first + 1, second - first - 1), device.lastUse)) return false;
    device.name = CleanDeviceName(value.substr(second + 1));
    return true;
}

}  // namespace

WebSettings ParseWebSettings(const std::string& text) {
    WebSettings settings;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // Splits at the first "=", so a value may contain more of them. Unknown keys are passed
        // over, and as FormatWebSettings does not know them, they are gone after the next write.
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (key == "enabled") {
            settings.enabled = value == "1";
        } else if (key == "address") {
            // An address is short and has no spaces; anything else is not one.
            if (value.size() <= 64 && value.find_first_of(" \t") == std::string::npos) settings.address = value;
        } else if (key == "port") {
            int port = 0;
            // 0 lets the system choose a free port (for tests).
            if (ParseNumber(value, port) && port >= 0 && port <= 65535) settings.port = port;
        } else if (key == "device") {
            WebDeviceRecord device;
            if (ParseDevice(value, device)) {
                // Compared with the devices read so far: two lines named "Phone" become "Phone"
                // and "Phone (2)".
                device.name = UniqueDeviceName(settings, device.name);
                settings.devices.push_back(std::move(device));
            }
        }
    }
    return settings;
}

std::string FormatWebSettings(const WebSettings& settings) {
    std::string text = "# The web phone. Written by the program; device lines are \"hash last-use name\".\n";
    text += "enabled=" + std::string(settings.enabled ? "1" : "0") + "\n";
    text += "address=" + settings.address + "\n";
    text += "port=" + std::to_string(settings.port) + "\n";
    for (const WebDeviceRecord& device : settings.devices) {
        // The name comes last because it may contain spaces. It cannot break the line, since
        // CleanDeviceName turns a newline into a space.
        text += "device=" + device.tokenHash + " " + std::to_string(device.lastUse) + " " + device.name + "\n";
    }
    return text;
}

bool ReadWebSettings(const std::filesystem::path& file, WebSettings& settings, std::string& error) {
    std::ifstream in(file, std::ios::binary);
    // The caller gets the defaults in either case. A file that does not exist is a normal first
    // start and counts as success; any other failure is reported.
    if (!in) {
        settings = WebSettings{};
        if (errno == ENOENT) return true;
        error = file.string() + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    settings = ParseWebSettings(text.str());
    return true;
}

bool WriteWebSettings(const std::filesystem::path& file, const WebSettings& settings, std::string& error) {
    const std::string text = FormatWebSettings(settings);
    // In the same folder as the target, so that rename stays within one file system and can
    // replace the old file in one step.
    const std::filesystem::path temporary = file.string() + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = temporary.string() + ": " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    // write may take only part of the text, so each round goes on from `done`. An interrupted call
    // is simply repeated.
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = temporary.string() + ": " + std::strerror(errno);
            close(fd);
            unlink(temporary.c_str());
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // Synced before the rename: otherwise a power cut could leave the real name pointing at a file
    // whose contents never reached the disk.
    const bool synced = fsync(fd) == 0;
    close(fd);
    if (!synced || rename(temporary.c_str(), file.c_str()) != 0) {
        error = file.string() + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::string CleanDeviceName(const std::string& name) {
    std::string clean;
    for (std::size_t i = 0; i < name.size();) {
        const auto lead = static_cast<unsigned char>(name[i]);
        // The length comes from the lead byte's top bits; 0 marks a byte that cannot start a
        // character. For 0xC3, shifting right by 5 gives 6, so two bytes, and the loop below wants
        // each further byte to look like 10xxxxxx.
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        bool valid = length != 0 && i + length <= name.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            valid = (static_cast<unsigned char>(name[i + k]) & 0xC0) == 0x80;
        }
        // Drops this one byte only, so a good character right after a broken one is kept.
        if (!valid) {
            ++i;
            continue;
        }
        const std::string piece = length == 1 && (lead < 0x20 || lead == 0x7F) ? std::string(" ") : name.substr(i, length);
        // Stops before a character that does not fit instead of cutting it: 39 bytes and a
        // two-byte letter would make 41.
        if (clean.size() + piece.size() > kMaxNameBytes) break;
        clean += piece;
        i += length;
    }
    // Trimmed after the limit is applied, so leading spaces use up part of the 40 bytes.
    const std::size_t start = clean.find_first_not_of(' ');
    if (start == std::string::npos) return "Phone";
    return clean.substr(start, clean.find_last_not_of(' ') - start + 1);
}

std::string UniqueDeviceName(const WebSettings& settings, const std::string& name) {
    auto taken = [&settings](const std::string& candidate) {
        for (const WebDeviceRecord& device : settings.devices) {
            if (device.name == candidate) return true;
        }
        return false;
    };
    if (!taken(name)) return name;
    // With "Phone" and "Phone (2)" taken, the result is "Phone (3)". The loop ends because the
    // list of devices is finite.
    for (int n = 2;; ++n) {
        const std::string candidate = name + " (" + std::to_string(n) + ")";
        if (!taken(candidate)) return candidate;
    }
}
