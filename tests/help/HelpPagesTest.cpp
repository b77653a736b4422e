// The help pages as the build installs them: every topic a dialog opens must
// be an anchor of both language pages, and no link inside a page may point
// at an anchor that is not there.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string ReadPage(const std::string& name) {
    std::ifstream in(fs::path(TELVANTA_PROGRAM_DIR) / "Help" / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::set<std::string> Matches(const std::string& page, const std::regex& pattern) {
    std::set<std::string> found;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), pattern); it != std::sregex_iterator();
         ++it) {
        found.insert((*it)[1]);
    }
    return found;
}

std::set<std::string> Anchors(const std::string& page) {
    return Matches(page, std::regex(R"re(id="([^"]+)")re"));
}

// The topics the dialogs' Help buttons and the shell open, and the chapters
// every topic of the program needs.
const char* const kTopics[] = {
    "410_opcje_ogolne",            // General options
    "430_konfiguracja_klawiszy",   // Keys options
    "360_dodawanie_aplikacji_do_zdalnej_kontroli",  // Add/Remove application
    "200_okno_glowne",             "210_klawisze_okna_glownego", "220_ikona_w_zasobniku",
    "420_port_komunikacyjny",      "440_wybor_zdarzenia",        "450_pliki_klawiszy",
    "460_wtyczki",                 "470_wylaczanie_komputera",
};

}  // namespace

TEST(HelpPages, BothLanguagesAndTheOpenedPageAreInstalledWithEveryTopic) {
    for (const char* name : {"Telvanta.html", "Telvanta_en.html", "Telvanta_pl.html"}) {
        SCOPED_TRACE(name);
        const std::string page = ReadPage(name);
        ASSERT_FALSE(page.empty());
        const std::set<std::string> anchors = Anchors(page);
        for (const char* topic : kTopics) EXPECT_TRUE(anchors.count(topic)) << topic;
        // Links inside the page land on an anchor that exists.
        for (const std::string& target : Matches(page, std::regex(R"re(href="#([^"]+)")re"))) {
            EXPECT_TRUE(anchors.count(target)) << "dangling link #" << target;
        }
    }
    // The same chapters in both languages, so a topic opens the same place.
    EXPECT_EQ(Anchors(ReadPage("Telvanta_en.html")), Anchors(ReadPage("Telvanta_pl.html")));
}
