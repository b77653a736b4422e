/*
 * Turns text into a grid of QR modules with libqrencode, and that grid into lines of block
 * characters. The text form calls the encoder first and passes its failure on as an empty string.
 */
#include "platform/linux/web/QrCode.h"

#include <qrencode.h>

namespace {
constexpr int kQuietZone = 4;
}

QrModules EncodeQr(const std::string& text) {
    QrModules modules;
    // Version 0 lets the library pick the smallest symbol that fits, and the final 1 keeps upper
    // and lower case apart.
    QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (code == nullptr) return modules;
    modules.size = code->width;
    modules.dark.resize(static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width));
    // Only the lowest bit of each byte says dark; the others carry flags about the module's role.
    for (std::size_t i = 0; i < modules.dark.size(); ++i) modules.dark[i] = (code->data[i] & 1) != 0;
    QRcode_free(code);
    return modules;
}

std::string QrTerminalText(const std::string& text) {
    const QrModules modules = EncodeQr(text);
    if (modules.size == 0) return {};
    std::string out;
    const int from = -kQuietZone;
    const int to = modules.size + kQuietZone;
    // Light modules are drawn (as blocks); a scanner wants dark on light,
    // and a terminal's text is light on dark far more often than not.
    for (int y = from; y < to; y += 2) {
        for (int x = from; x < to; ++x) {
            const bool top = !modules.At(x, y);
            // `At` answers false outside the symbol, so the quiet zone comes out light. A
            // 21-module code spans -4 to 24, 29 rows, so the last line has no lower row and leaves
            // that half undrawn.
            const bool bottom = y + 1 < to ? !modules.At(x, y + 1) : false;
            if (top && bottom) {
                out += "\u2588";
            } else if (top) {
                out += "\u2580";
            } else if (bottom) {
                out += "\u2584";
            } else {
                out += " ";
            }
        }
        out += "\n";
    }
    return out;
}
