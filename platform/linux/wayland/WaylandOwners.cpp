#include "platform/linux/wayland/WaylandOwners.h"

#include "base/Utf8.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr int kIpcTimeoutMs = 500;
constexpr std::size_t kMaxReply = 64u << 20;  // a tree larger than this is not a desktop's

// Just enough JSON for the compositors' replies: a value tree, with a depth
// bound so a hostile reply cannot exhaust the stack.
struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;
    // An object's members, names and values side by side (a pair could not
    // hold this type while it is still being declared).
    std::vector<std::string> memberNames;
    std::vector<JsonValue> memberValues;

    const JsonValue* Member(const std::string& name) const {
        for (std::size_t i = 0; i < memberNames.size(); ++i)
            if (memberNames[i] == name) return &memberValues[i];
        return nullptr;
    }
    std::string StringOf(const std::string& name) const {
        const JsonValue* value = Member(name);
        return value != nullptr && value->kind == Kind::String ? value->text : std::string();
    }
    uint32_t PidOf(const std::string& name) const {
        const JsonValue* value = Member(name);
        if (value == nullptr || value->kind != Kind::Number || value->number < 1 || value->number > 4194304) return 0;
        return static_cast<uint32_t>(value->number);
    }
};

class JsonParser {
public:
    explicit JsonParser(const std::string& text) : m_text(text) {}
    std::optional<JsonValue> Parse() {
        JsonValue value;
        if (!Value(value, 0)) return std::nullopt;
        Space();
        if (m_pos != m_text.size()) return std::nullopt;
        return value;
    }

private:
    static constexpr int kMaxDepth = 200;

    void Space() {
        while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos]))) ++m_pos;
    }
    bool Literal(const char* word) {
        const std::size_t length = std::strlen(word);
        if (m_text.compare(m_pos, length, word) != 0) return false;
        m_pos += length;
        return true;
    }
    bool Hex4(uint32_t& value) {
        if (m_pos + 4 > m_text.size()) return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_text[m_pos++];
            value <<= 4;
            if (c >= '0' && c <= '9') value |= static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') value |= static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') value |= static_cast<uint32_t>(c - 'A' + 10);
            else return false;
        }
        return true;
    }
    bool String(std::string& out) {
        if (m_pos >= m_text.size() || m_text[m_pos] != '"') return false;
        ++m_pos;
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos++];
            if (c == '"') return true;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (m_pos >= m_text.size()) return false;
            const char escape = m_text[m_pos++];
            switch (escape) {
            case 'n': out.push_back('\n'); break;
            case 't': out.push_back('\t'); break;
            case 'r': out.push_back('\r'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'u': {
                uint32_t c32 = 0;
                if (!Hex4(c32)) return false;
                if (c32 >= 0xD800 && c32 <= 0xDBFF && m_text.compare(m_pos, 2, "\\u") == 0) {
                    m_pos += 2;
                    uint32_t low = 0;
                    if (!Hex4(low)) return false;
                    c32 = low >= 0xDC00 && low <= 0xDFFF ? 0x10000 + ((c32 - 0xD800) << 10) + (low - 0xDC00) : 0xFFFD;
                } else if (c32 >= 0xD800 && c32 <= 0xDFFF) {
                    c32 = 0xFFFD;
                }
                AppendUtf8CodePoint(out, c32);
                break;
            }
            default: out.push_back(escape); break;
            }
        }
        return false;
    }
    bool Value(JsonValue& value, int depth) {
        if (depth > kMaxDepth) return false;
        Space();
        if (m_pos >= m_text.size()) return false;
        const char c = m_text[m_pos];
        if (c == '{') {
            value.kind = JsonValue::Kind::Object;
            ++m_pos;
            Space();
            if (m_pos < m_text.size() && m_text[m_pos] == '}') return ++m_pos, true;
            while (true) {
                Space();
                std::string key;
                if (!String(key)) return false;
                Space();
                if (m_pos >= m_text.size() || m_text[m_pos++] != ':') return false;
                JsonValue member;
                if (!Value(member, depth + 1)) return false;
                value.memberNames.push_back(std::move(key));
                value.memberValues.push_back(std::move(member));
                Space();
                if (m_pos >= m_text.size()) return false;
                if (m_text[m_pos] == ',') { ++m_pos; continue; }
                if (m_text[m_pos] == '}') return ++m_pos, true;
                return false;
            }
        }
        if (c == '[') {
            value.kind = JsonValue::Kind::Array;
            ++m_pos;
            Space();
            if (m_pos < m_text.size() && m_text[m_pos] == ']') return ++m_pos, true;
            while (true) {
                JsonValue item;
                if (!Value(item, depth + 1)) return false;
                value.items.push_back(std::move(item));
                Space();
                if (m_pos >= m_text.size()) return false;
                if (m_text[m_pos] == ',') { ++m_pos; continue; }
                if (m_text[m_pos] == ']') return ++m_pos, true;
                return false;
            }
        }
        if (c == '"') {
            value.kind = JsonValue::Kind::String;
            return String(value.text);
        }
        if (Literal("true") || Literal("false")) {
            value.kind = JsonValue::Kind::Bool;
            return true;
        }
        if (Literal("null")) return true;
        const char* begin = m_text.c_str() + m_pos;
        char* end = nullptr;
        value.number = std::strtod(begin, &end);
        if (end == begin) return false;
        value.kind = JsonValue::Kind::Number;
        m_pos += static_cast<std::size_t>(end - begin);
        return true;
    }

    const std::string& m_text;
    std::size_t m_pos = 0;
};

void CollectSwayNodes(const JsonValue& node, std::vector<WaylandOwners::IpcWindow>& windows, int depth) {
    if (depth > 100) return;
    const uint32_t pid = node.PidOf("pid");
    if (pid != 0) {
        std::string appId = node.StringOf("app_id");
        if (appId.empty())
            if (const JsonValue* properties = node.Member("window_properties")) appId = properties->StringOf("class");
        windows.push_back({pid, appId, node.StringOf("name")});
    }
    for (const char* children : {"nodes", "floating_nodes"})
        if (const JsonValue* list = node.Member(children))
            for (const JsonValue& child : list->items) CollectSwayNodes(child, windows, depth + 1);
}

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

int ConnectUnix(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads exactly `size` bytes, or until the peer closes when `size` is 0.
bool ReadBytes(int fd, std::string& out, std::size_t size) {
    char buffer[65536];
    while (size == 0 || out.size() < size) {
        pollfd in{fd, POLLIN, 0};
        const int ready = poll(&in, 1, kIpcTimeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;  // a compositor that does not answer is not waited for
        const std::size_t want = size == 0 ? sizeof buffer : std::min(sizeof buffer, size - out.size());
        const ssize_t n = read(fd, buffer, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return size == 0;
        out.append(buffer, static_cast<std::size_t>(n));
        if (out.size() > kMaxReply) return false;
    }
    return true;
}

std::optional<std::string> SwayRequest(const std::string& socketPath, uint32_t type) {
    Descriptor fd(ConnectUnix(socketPath));
    if (fd.Get() < 0) return std::nullopt;
    std::string header = "i3-ipc";
    const uint32_t fields[2] = {0, type};
    header.append(reinterpret_cast<const char*>(fields), sizeof fields);
    if (!WriteAll(fd.Get(), header)) return std::nullopt;
    std::string replyHeader;
    if (!ReadBytes(fd.Get(), replyHeader, 14) || replyHeader.compare(0, 6, "i3-ipc") != 0) return std::nullopt;
    uint32_t length = 0;
    std::memcpy(&length, replyHeader.data() + 6, sizeof length);
    if (length == 0 || length > kMaxReply) return std::nullopt;
    std::string payload;
    if (!ReadBytes(fd.Get(), payload, length)) return std::nullopt;
    return payload;
}

std::vector<std::string> SwaySockets() {
    std::vector<std::string> sockets;
    if (const char* named = std::getenv("SWAYSOCK"); named != nullptr && *named != '\0') sockets.emplace_back(named);
    // A program started outside the session (a user unit) does not inherit
    // SWAYSOCK; sway's sockets in the runtime folder are named after the user.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return sockets;
    const std::string prefix = "sway-ipc." + std::to_string(getuid()) + ".";
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(runtime, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && name.size() > 5 && name.compare(name.size() - 5, 5, ".sock") == 0)
            sockets.push_back(entry.path().string());
    }
    return sockets;
}

std::string Lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::vector<fs::path> DataFolders() {
    std::vector<fs::path> folders;
    const char* home = std::getenv("XDG_DATA_HOME");
    if (home != nullptr && *home == '/') {
        folders.emplace_back(home);
    } else if (const char* user = std::getenv("HOME"); user != nullptr && *user == '/') {
        folders.push_back(fs::path(user) / ".local/share");
    }
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::stringstream list(dirs != nullptr && *dirs != '\0' ? dirs : "/usr/local/share:/usr/share");
    for (std::string folder; std::getline(list, folder, ':');)
        if (!folder.empty() && folder[0] == '/') folders.emplace_back(folder);
    return folders;
}

}  // namespace

std::vector<WaylandOwners::IpcWindow> WaylandOwners::ParseSwayTree(const std::string& json) {
    std::vector<IpcWindow> windows;
    const std::optional<JsonValue> tree = JsonParser(json).Parse();
    if (tree && tree->kind == JsonValue::Kind::Object) CollectSwayNodes(*tree, windows, 0);
    return windows;
}

std::vector<WaylandOwners::IpcWindow> WaylandOwners::ParseHyprlandClients(const std::string& json) {
    std::vector<IpcWindow> windows;
    const std::optional<JsonValue> clients = JsonParser(json).Parse();
    if (!clients || clients->kind != JsonValue::Kind::Array) return windows;
    for (const JsonValue& client : clients->items) {
        const uint32_t pid = client.PidOf("pid");
        if (pid != 0) windows.push_back({pid, client.StringOf("class"), client.StringOf("title")});
    }
    return windows;
}

std::optional<std::vector<WaylandOwners::IpcWindow>> WaylandOwners::AskCompositor() {
    constexpr uint32_t kSwayGetTree = 4;
    for (const std::string& socket : SwaySockets())
        if (const std::optional<std::string> reply = SwayRequest(socket, kSwayGetTree)) return ParseSwayTree(*reply);
    const char* signature = std::getenv("HYPRLAND_INSTANCE_SIGNATURE");
    if (signature == nullptr || *signature == '\0' || std::strchr(signature, '/') != nullptr) return std::nullopt;
    // Newer Hyprland keeps its socket in the runtime folder, older in /tmp.
    std::vector<std::string> candidates;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/')
        candidates.push_back(std::string(runtime) + "/hypr/" + signature + "/.socket.sock");
    candidates.push_back(std::string("/tmp/hypr/") + signature + "/.socket.sock");
    for (const std::string& path : candidates) {
        Descriptor fd(ConnectUnix(path));
        std::string reply;
        if (fd.Get() >= 0 && WriteAll(fd.Get(), "j/clients") && ReadBytes(fd.Get(), reply, 0))
            return ParseHyprlandClients(reply);
    }
    return std::nullopt;
}

std::optional<std::string> WaylandOwners::DesktopEntryProgram(const std::string& appId,
                                                               const std::vector<fs::path>& dataFolders) {
    // An app_id is a name, never a path.
    if (appId.empty() || appId.find('/') != std::string::npos || appId[0] == '.') return std::nullopt;
    for (const fs::path& folder : dataFolders) {
        for (const std::string& name : {appId, Lowered(appId)}) {
            std::ifstream file(folder / "applications" / (name + ".desktop"));
            if (!file) continue;
            bool inEntry = false;
            for (std::string line; std::getline(file, line);) {
                if (!line.empty() && line[0] == '[') inEntry = line.rfind("[Desktop Entry]", 0) == 0;
                if (!inEntry || line.rfind("Exec=", 0) != 0) continue;
                std::string program = line.substr(5);
                // The first word, without quotes; env VAR=... prefixes skipped.
                std::stringstream words(program);
                std::string word;
                while (words >> word) {
                    if (!word.empty() && word.front() == '"') word = word.substr(1, word.find('"', 1) - 1);
                    if (word == "env" || word.find('=') != std::string::npos) continue;
                    break;
                }
                if (word.empty()) return std::nullopt;
                return fs::path(word).filename().string();
            }
        }
    }
    return std::nullopt;
}

uint32_t WaylandOwners::ProcessOfProgram(const std::string& program, const fs::path& procRoot) {
    if (program.empty()) return 0;
    uint32_t found = 0;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(procRoot, error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        struct stat info {};
        if (stat(entry.path().c_str(), &info) != 0 || info.st_uid != getuid()) continue;
        std::error_code linkError;
        std::string exe = fs::read_symlink(entry.path() / "exe", linkError).filename().string();
        if (exe != program) {
            std::ifstream cmdline(entry.path() / "cmdline");
            std::string first;
            std::getline(cmdline, first, '\0');
            if (fs::path(first).filename().string() != program) continue;
        }
        // The oldest: the lowest id, short of the ids wrapping round.
        const auto pid = static_cast<uint32_t>(std::strtoul(name.c_str(), nullptr, 10));
        if (found == 0 || pid < found) found = pid;
    }
    return found;
}

std::vector<uint32_t> WaylandOwners::FindOwners(const std::vector<Window>& windows) {
    std::vector<uint32_t> owners(windows.size(), 0);
    const std::optional<std::vector<IpcWindow>> listed = AskCompositor();
    std::vector<fs::path> folders;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const Window& window = windows[i];
        if (listed) {
            // The same app_id and title; else the app_id alone when all its
            // windows belong to one process.
            uint32_t byAppId = 0;
            bool ambiguous = false;
            for (const IpcWindow& candidate : *listed) {
                if (candidate.appId != window.appId) continue;
                if (candidate.title == window.title) {
                    owners[i] = candidate.pid;
                    break;
                }
                ambiguous = ambiguous || (byAppId != 0 && byAppId != candidate.pid);
                byAppId = candidate.pid;
            }
            if (owners[i] == 0 && !ambiguous) owners[i] = byAppId;
            if (owners[i] != 0) continue;
        }
        if (folders.empty()) folders = DataFolders();
        const std::string program = DesktopEntryProgram(window.appId, folders).value_or(window.appId);
        if (program.find('/') == std::string::npos) owners[i] = ProcessOfProgram(program);
    }
    return owners;
}
