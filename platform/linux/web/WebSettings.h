#pragma once
// web.cfg in the program folder: whether the web phone is on, where it
// listens, and the phones paired with it (a hash of each one's token, its
// name and its last use). One "key=value" a line, "#" starts a comment.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

inline constexpr int kDefaultWebPort = 8443;
inline constexpr char kWebSettingsFile[] = "web.cfg";

struct WebDeviceRecord {
    // SHA-256 of the device's token, 64 lower-case hexadecimal digits.
    std::string tokenHash;
    std::string name;
    int64_t lastUse = 0;

    bool operator==(const WebDeviceRecord&) const = default;
};

struct WebSettings {
    bool enabled = false;
    // The address to listen on; empty for every interface.
    std::string address;
    int port = kDefaultWebPort;
    std::vector<WebDeviceRecord> devices;

    bool operator==(const WebSettings&) const = default;
};

// A missing file gives the defaults. Lines that make no sense are skipped,
// so a damaged file still gives every device that can be read.
WebSettings ParseWebSettings(const std::string& text);
std::string FormatWebSettings(const WebSettings& settings);

bool ReadWebSettings(const std::filesystem::path& file, WebSettings& settings, std::string& error);
// Through a temporary file and a rename, readable by the user alone.
bool WriteWebSettings(const std::filesystem::path& file, const WebSettings& settings, std::string& error);

// A device name as the page gave it, made safe for the file and for
// messages: no control characters, at most 40 bytes of whole UTF-8
// characters, "Phone" when nothing is left.
std::string CleanDeviceName(const std::string& name);
// The name, or the name with " (2)", " (3)", ... when a device has it already.
std::string UniqueDeviceName(const WebSettings& settings, const std::string& name);
