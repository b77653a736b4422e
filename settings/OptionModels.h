#pragma once
// The option values, held by the program object rather than by widgets: a
// dialog shows its model when it opens and writes it back on OK.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct GeneralOptions {
    bool runWithSystem = false;        // "R&un with system"
    bool startWithRun = false;         // "&Start with run"
    bool showShutdownMessage = false;  // "Sho&w shutdown message"
    bool fluidMouseMove = false;       // "&Fluidity mouse move"
    int mouseRate = 1;                 // slider, 1 to 8
    std::u16string languageFile = u"default.lng";
    std::u16string skinFolder;
};

// The choices of the Communications port options, as option indices.
struct PortOptions {
    std::u16string portNumberText;  // the dialog's port-number text, decimal
    int baudIndex = 12;
    int byteSizeIndex = 3;
    int parityIndex = 0;
    int stopBitsIndex = 0;
    int handshaking = 1;
    std::vector<int> comList;  // the COM numbers the dialog offers
};

// The number in a port-number text, read the way a user's edit field is
// read: leading blanks skipped, a sign, digits up to the first other
// character, 0 when there are none. A number too large for an int is capped
// rather than wrapped.
int PortNumberFromText(std::u16string_view text);
// The settings file keeps the COM number in one byte: a text whose number
// is outside 0 (no number) to 255 would be stored as another port.
inline constexpr int kMaxStoredPortNumber = 255;
bool IsStorablePortText(std::u16string_view text);
// The decimal text the dialog shows for a port number.
std::u16string PortNumberText(int number);

inline constexpr int kDefaultBaudIndex = 12;    // 115200
inline constexpr int kDefaultByteSizeIndex = 3; // 8 bits
inline constexpr int kDefaultParityIndex = 0;   // none
inline constexpr int kDefaultStopBitsIndex = 0; // one
inline constexpr int kDefaultHandshaking = 1;   // hardware
