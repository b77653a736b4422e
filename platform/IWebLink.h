#pragma once
// The web phone: a page served over the local network whose WebSocket
// carries the phone's bytes. To the program a paired page is one more
// serial device; everything else (the server, pairing, the device store)
// stays behind this interface.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ISerialPorts.h"

// A phone that paired once; only a hash of its token is kept.
struct WebPairedDevice {
    std::string name;
    // Seconds since 1970 of its last connection, 0 when never.
    int64_t lastUse = 0;
};

// What the user needs to reach the page.
struct WebLinkAddress {
    bool running = false;
    // https://<address>:<port>/ (http:// when plain).
    std::string url;
    // SHA-256 of the certificate, in colon-separated hexadecimal; empty when plain.
    std::string fingerprint;
    bool plain = false;
};

class IWebLink {
public:
    virtual ~IWebLink() = default;

    // The stored choice (check box, `ctl web on|off`).
    virtual bool IsEnabled() const = 0;
    virtual bool SetEnabled(bool enabled, std::string& error) = 0;

    // Starts listening with the stored address and port (a certificate is
    // made on the first start). True when it runs (also when it already
    // did); else the reason is in `error`. `plain` serves HTTP without TLS.
    virtual bool Start(bool plain, std::string& error) = 0;
    virtual void Stop() = 0;
    // The program is ending: a page whose link is closed from now on hears
    // that the program is going away (and waits for it to come back), not
    // that another phone took the link. Start clears it.
    virtual void BeginExit() = 0;
    virtual bool IsRunning() const = 0;
    virtual WebLinkAddress Address() const = 0;

    // A phone that has paired or come back with its token since the last
    // call: its device, to be read and written like a serial one, and its
    // name. Null when none came. Only phones past pairing are handed out.
    virtual std::unique_ptr<ISerialDevice> TakeArrivedPhone(std::string& deviceName) = 0;
    // A descriptor that becomes readable when a phone arrives or bytes come
    // in; -1 when not running. Reading is left to TakeArrivedPhone and the
    // device; the loop only waits on it.
    virtual int WakeDescriptor() const = 0;

    // A new pairing code, valid for two minutes; the previous one stops
    // working. `secondsLeft` is its lifetime.
    virtual std::string NewPairingCode(int& secondsLeft) = 0;
    virtual std::vector<WebPairedDevice> PairedDevices() const = 0;
    // Forgets the device; one that is connected is dropped. False when no
    // device has that name.
    virtual bool Revoke(const std::string& name) = 0;

    // `text` as a QR code drawn with block characters, for a terminal.
    virtual std::string QrCodeText(const std::string& text) const = 0;
};
