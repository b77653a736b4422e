#pragma once
// The pairing address as a QR code (libqrencode): as modules for a picture,
// and as text drawn with block characters for a terminal.

#include <string>
#include <vector>

struct QrModules {
    int size = 0;
    // size * size values, row after row; true is dark.
    std::vector<bool> dark;

    bool At(int x, int y) const {
        return x >= 0 && y >= 0 && x < size && y < size && dark[static_cast<std::size_t>(y * size + x)];
    }
};

// Empty (size 0) when the text cannot be encoded.
QrModules EncodeQr(const std::string& text);
// Two rows of modules a line, with the four-module quiet zone around, dark
// drawn as the terminal's background and light as blocks, so that it reads
// on a dark terminal as on a light one ("\u2588", "\u2580", "\u2584", " ").
std::string QrTerminalText(const std::string& text);
