#include "shell/desktop/HelpTopics.h"

std::string HelpTopicAnchor(std::string_view topic) {
    // The page name follows the last "/" (or "::/" in the old form) and
    // ends at ".html"; anything after it (the closing ">") is not part of it.
    const std::size_t slash = topic.find_last_of("/\\");
    std::string_view page = slash == std::string_view::npos ? topic : topic.substr(slash + 1);
    const std::size_t html = page.find(".html");
    if (html != std::string_view::npos) page = page.substr(0, html);
    return std::string(page);
}

std::filesystem::path HelpFilePath(const std::filesystem::path& programFolder) {
    return programFolder / kHelpFile;
}
