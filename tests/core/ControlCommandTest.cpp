/*
 * Checks the two ways a ControlRequest comes into being: parsed from what was typed after ctl, and
 * rebuilt from the words sent over the socket. Each accepted line is parsed, turned into words and
 * read back, so both directions must agree. Malformed word lists must be refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ControlCommand.h"

namespace {

using Words = std::vector<std::string>;

TEST(ControlCommandTest, ParsesOptionsThenTheCommandAndItsArguments) {
    struct Case {
        Words words;
        std::string command;
        Words arguments;
        bool json;
    };
    const Case cases[] = {
        {{"status"}, "status", {}, false},
        {{"--json", "apps"}, "apps", {}, true},
        {{"add-app", "/usr/bin/mpv"}, "add-app", {"/usr/bin/mpv"}, false},
        // After the command every word is an argument, dashes and all.
        {{"add-app", "/opt/x", "--json"}, "add-app", {"/opt/x", "--json"}, false},
        {{"import-keys", "2", "/home/ann/start.keys"}, "import-keys", {"2", "/home/ann/start.keys"},
         false},
    };
    for (const Case& c : cases) {
        const ControlParse parse = ParseControlArguments(c.words);
        EXPECT_EQ(parse.error, "");
        EXPECT_EQ(parse.request.command, c.command);
        EXPECT_EQ(parse.request.arguments, c.arguments);
        EXPECT_EQ(parse.request.json, c.json);

        // What goes over the socket comes back the same.
        ControlRequest back;
        ASSERT_TRUE(ControlRequestFromWords(ControlRequestWords(parse.request), back));
        EXPECT_EQ(back.command, c.command);
        EXPECT_EQ(back.arguments, c.arguments);
        EXPECT_EQ(back.json, c.json);
    }
    EXPECT_TRUE(ParseControlArguments({"--help"}).help);
    // -h is seen before the command, so the unknown word bogus does not matter.
    EXPECT_TRUE(ParseControlArguments({"--json", "-h", "bogus"}).help);
}

// The running program answers whoever reaches its socket: whatever the
// words, it takes only well-formed requests.
TEST(ControlCommandTest, MalformedRequestsAreNotTaken) {
    // A good request is ctl, then an output form, then a known command with the right number of
    // arguments. Each entry breaks this somewhere: remove-app fails with no argument and with two,
    // export-keys with one.
    const std::vector<Words> bad = {
        {},
        {"ctl"},
        {"ctl", "text"},
        {"ctl", "xml", "apps"},
        {"ctl", "text", "launch"},
        {"ctl", "text", "remove-app"},
        {"ctl", "text", "remove-app", "2", "3"},
        {"ctl", "text", "export-keys", "2"},
        {"show", "text", "apps"},
    };
    for (const Words& words : bad) {
        ControlRequest request;
        EXPECT_FALSE(ControlRequestFromWords(words, request)) << words.size();
    }
}

}  // namespace
