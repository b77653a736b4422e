// One web phone connection on arbitrary messages, before and after pairing:
// nothing reaches the link before the page has paired or shown its token,
// what a paired page sends reaches it byte for byte (within the bound on
// what may wait), every answer is one of the page's, and the stored devices
// survive being written and read back.
//
// Input: records of a flags byte (1 binary, 2 last piece of the message,
// 4 the program reads what is queued), a length byte and that many bytes.
// In a text message "@C" stands for the current pairing code and "@T" for
// the token of a device paired before.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/web/WebPhoneDevice.h"
#include "platform/linux/web/WebSession.h"

namespace {

std::string Expand(const std::string& text, const std::string& code, const std::string& token) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '@' && i + 1 < text.size() && (text[i + 1] == 'C' || text[i + 1] == 'T')) {
            out += text[i + 1] == 'C' ? code : token;
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool KnownReply(const std::string& reply) {
    for (const char* start : {"paired\n", "welcome\n", "refused\nwrong code", "refused\npaused\n",
                              "refused\nunknown device", "refused\nnot understood"}) {
        if (reply.rfind(start, 0) == 0) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    WebSettings settings;
    CWebPairing pairing;
    int64_t clock = 1000;
    const std::string token = AddWebDevice(settings, "Known", 1);
    const std::string code = pairing.NewCode(clock);
    int saves = 0;
    WebSessionShared shared{settings, pairing, [&saves] { ++saves; }, [&clock] { return clock; },
                            [&clock] { return clock / 1000; }};
    CWebSession session;
    std::vector<uint8_t> expected;  // what the program has yet to read
    std::vector<uint8_t> message;
    std::unique_ptr<CWebPhoneDevice> device;

    std::size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t flags = data[at];
        const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
        std::string piece(reinterpret_cast<const char*>(data + at + 2), length);
        at += 2 + length;
        clock += 700;
        const bool binary = (flags & 1) != 0;
        if (!binary) piece = Expand(piece, code, token);
        const bool wasAuthenticated = session.IsAuthenticated();
        message.insert(message.end(), piece.begin(), piece.end());
        const WebSessionOutcome outcome = session.Receive(
            shared, reinterpret_cast<const uint8_t*>(piece.data()), piece.size(), binary, (flags & 2) != 0);
        for (const std::string& reply : outcome.replies) {
            if (!KnownReply(reply)) std::abort();
        }
        if (!session.IsAuthenticated() && (session.Channel() || outcome.bBytesIn || outcome.bArrived)) std::abort();
        if (outcome.bArrived) {
            if (wasAuthenticated || !session.Channel()) std::abort();
            device = std::make_unique<CWebPhoneDevice>(session.Channel(), session.DeviceName());
        }
        if (outcome.bBytesIn) {
            if (!wasAuthenticated) std::abort();
            expected.insert(expected.end(), message.begin(), message.end());
        }
        if ((flags & 2) != 0 || outcome.closeCode != 0) message.clear();
        if (device && device->BytesQueued() != expected.size()) std::abort();
        if (device && device->BytesQueued() > WebPhoneChannel::kMaxInboundBytes) std::abort();
        if (device && (flags & 4) != 0) {
            uint8_t buffer[1023];
            const long got = device->ReadQueued(buffer, sizeof buffer);
            if (got < 0 || static_cast<std::size_t>(got) > expected.size()) std::abort();
            if (!std::equal(buffer, buffer + got, expected.begin())) std::abort();
            expected.erase(expected.begin(), expected.begin() + got);
        }
        if (outcome.closeCode != 0) break;
    }
    // What was paired is stored in a form that reads back the same.
    if (ParseWebSettings(FormatWebSettings(settings)) != settings) std::abort();
    if (FindWebDevice(settings, token) != 0) std::abort();
    return 0;
}
