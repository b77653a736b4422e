#pragma once
// What a person needs to pair a phone's browser, as text: the address with
// a fresh pairing code, the code, how long it is good for, the
// certificate's fingerprint to compare with what the browser shows, and
// the QR code of the address.

#include <string>

#include "platform/IWebLink.h"

// The address a phone opens to pair: the page's address with "#pair=CODE".
std::string WebPairingUrl(const WebLinkAddress& address, const std::string& code);
// Makes a new code. With `bQr` the QR code follows, in block characters.
std::string WebPairingText(IWebLink& web, bool bQr);
