#pragma once
// Opens the help page in the user's browser, at a topic's anchor.

#include <QString>
#include <filesystem>
#include <functional>

// `anchor` may be empty (the whole page). A missing page, or a desktop that
// cannot open it, is told through `report`; false then.
bool OpenHelpPage(const std::filesystem::path& programFolder, const QString& anchor,
                  const std::function<void(const QString&)>& report);
