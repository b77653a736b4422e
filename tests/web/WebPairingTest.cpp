// Pairing codes, device tokens and web.cfg, with the time handed in.

#include <gtest/gtest.h>

#include "platform/linux/web/WebPairing.h"
#include "platform/linux/web/WebSettings.h"

namespace {

// Times are plain milliseconds passed to each call, so the expiry edges are tested without
// waiting.
TEST(WebPairingTest, CodeWorksOnceAndOnlyWithinTwoMinutes) {
    CWebPairing pairing;
    int pause = 0;
    const std::string code = pairing.NewCode(1000);
    ASSERT_EQ(code.size(), 6u);
    EXPECT_EQ(pairing.SecondsLeft(1000), 120);
    // The last valid millisecond still pairs and uses the code up, which is why the next try fails
    // although 2000 is well within the lifetime.
    EXPECT_EQ(pairing.TryCode(code, 1000 + CWebPairing::kCodeLifetimeMs - 1, pause), CWebPairing::Outcome::Paired);
    EXPECT_EQ(pairing.TryCode(code, 2000, pause), CWebPairing::Outcome::WrongCode);

    const std::string late = pairing.NewCode(0);
    // The end is exclusive: a code made at 0 is refused at exactly kCodeLifetimeMs, with the same
    // outcome as a mistyped one.
    EXPECT_EQ(pairing.TryCode(late, CWebPairing::kCodeLifetimeMs, pause), CWebPairing::Outcome::WrongCode);
    EXPECT_EQ(pairing.SecondsLeft(CWebPairing::kCodeLifetimeMs), 0);

    // A new code replaces the one before.
    const std::string first = pairing.NewCode(0);
    // Two draws can give the same code; the first would then still pair, so draw until they
    // differ.
    std::string second = pairing.NewCode(0);
    while (second == first) second = pairing.NewCode(0);
    EXPECT_EQ(pairing.TryCode(first, 10, pause), CWebPairing::Outcome::WrongCode);
    EXPECT_EQ(pairing.TryCode(second, 10, pause), CWebPairing::Outcome::Paired);
}

TEST(WebPairingTest, FiveWrongCodesPauseEveryTryForThirtySeconds) {
    CWebPairing pairing;
    int pause = 0;
    const std::string code = pairing.NewCode(0);
    // A fixed wrong code could happen to equal the drawn one and pair.
    const std::string wrong = code == "000000" ? "111111" : "000000";
    for (int i = 0; i < CWebPairing::kWrongCodesBeforePause; ++i) {
        // The try that reaches the limit still reports WrongCode; the pause shows from the next
        // try on.
        EXPECT_EQ(pairing.TryCode(wrong, 100, pause), CWebPairing::Outcome::WrongCode);
    }
    EXPECT_EQ(pairing.TryCode(code, 100, pause), CWebPairing::Outcome::Paused);
    EXPECT_EQ(pause, 30);
    EXPECT_EQ(pairing.TryCode(code, 100 + CWebPairing::kPauseMs - 1, pause), CWebPairing::Outcome::Paused);
    // The pause runs from the last wrong try at 100. Tries refused meanwhile neither extend it nor
    // use up the code.
    EXPECT_EQ(pairing.TryCode(code, 100 + CWebPairing::kPauseMs, pause), CWebPairing::Outcome::Paired);
}

TEST(WebPairingTest, TokensAreFoundByTheirHashAlone) {
    WebSettings settings;
    const std::string ann = AddWebDevice(settings, "Ann", 5);
    const std::string bob = AddWebDevice(settings, "Ann", 6);
    ASSERT_EQ(settings.devices.size(), 2u);
    EXPECT_EQ(settings.devices[1].name, "Ann (2)");
    EXPECT_EQ(FindWebDevice(settings, ann), 0);
    EXPECT_EQ(FindWebDevice(settings, bob), 1);
    // A token short of one character matches nothing, so the whole token counts.
    EXPECT_EQ(FindWebDevice(settings, ann.substr(1)), -1);
    EXPECT_EQ(FindWebDevice(settings, ""), -1);
    const std::string file = FormatWebSettings(settings);
    EXPECT_EQ(file.find(ann), std::string::npos);
    EXPECT_EQ(ParseWebSettings(file), settings);
}

TEST(WebPairingTest, DamagedSettingsKeepWhatCanBeRead) {
    const std::string hash(64, 'a');
    // Each bad value falls back alone: 70000 is above the highest port, 65535, and the address has
    // trailing text. Of four device lines, the 63-character hash and the time "x" are dropped; a
    // repeated hash is kept.
    const WebSettings settings = ParseWebSettings(
        "enabled=1\nport=70000\naddress=10.0.0.1 x\n"
        "device=" + hash + " 12 Kitchen tablet\n"
        "device=" + std::string(63, 'a') + " 12 short hash\n"
        "device=" + hash + " x bad time\n"
        "device=" + hash + " 13 Kitchen tablet\n"
        "nonsense\n");
    EXPECT_TRUE(settings.enabled);
    EXPECT_EQ(settings.port, kDefaultWebPort);
    EXPECT_EQ(settings.address, "");
    ASSERT_EQ(settings.devices.size(), 2u);
    EXPECT_EQ(settings.devices[0].name, "Kitchen tablet");
    EXPECT_EQ(settings.devices[0].lastUse, 12);
    EXPECT_EQ(settings.devices[1].name, "Kitchen tablet (2)");
}

TEST(WebPairingTest, DeviceNamesAreMadeSafe) {
    const struct {
        std::string given;
        std::string kept;
    } cases[] = {
        {"Ann's phone", "Ann's phone"},
        {"  \n\t ", "Phone"},
        {"line\nbreak", "line break"},
        {"bad \xff byte", "bad  byte"},
        {std::string(50, 'x'), std::string(40, 'x')},
        // Cut at a whole character: 13 three-byte characters fit in 40 bytes.
        {std::string(15 * 3, '\0'), "Phone"},
    };
    for (const auto& c : cases) EXPECT_EQ(CleanDeviceName(c.given), c.kept) << c.given;
    std::string wide;
    // 45 bytes in all; a cut at byte 40 would split the fourteenth character.
    for (int i = 0; i < 15; ++i) wide += "\xe2\x82\xac";
    EXPECT_EQ(CleanDeviceName(wide).size(), 39u);
}

}  // namespace
