/*
 * Reads the address once and makes one code, so the link, the code line and the optional QR code
 * agree.
 */
#include "core/WebPairing.h"

std::string WebPairingUrl(const WebLinkAddress& address, const std::string& code) {
    return address.url + "#pair=" + code;
}

std::string WebPairingText(IWebLink& web, bool bQr) {
    const WebLinkAddress address = web.Address();
    // Returns before NewPairingCode, so asking while the link is off makes no code.
    if (!address.running) return "the web phone is off (telvanta ctl web on)\n";
    int seconds = 0;
    const std::string code = web.NewPairingCode(seconds);
    const std::string url = WebPairingUrl(address, code);
    std::string text = "web phone: open " + url + " on the phone\n";
    // Rounded up to whole minutes: 60 seconds gives 1, 61 gives 2.
    text += "pairing code: " + code + " (good for " + std::to_string((seconds + 59) / 60) +
            " minutes, for one phone)\n";
    if (!address.plain) text += "certificate fingerprint: " + address.fingerprint + "\n";
    if (bQr) text += web.QrCodeText(url);
    return text;
}
