#pragma once
// Where the help pages are and how a dialog's topic becomes a place in them.

#include <filesystem>
#include <string>
#include <string_view>

// The page in the user's language; start-up copies the right one into place.
inline constexpr const char* kHelpFile = "Help/Telvanta.html";

// The anchor a topic name opens: "Help/Telvanta.chm::/410_opcje_ogolne.html>"
// (or the bare "410_opcje_ogolne.html") becomes "410_opcje_ogolne". Empty for
// a topic that names no page.
std::string HelpTopicAnchor(std::string_view topic);

std::filesystem::path HelpFilePath(const std::filesystem::path& programFolder);
