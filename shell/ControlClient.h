#pragma once
// `telvanta ctl`: sends the command to the instance running on the program
// folder and prints its answer; with no instance, carries it out on the
// folder's settings itself.

#include <filesystem>
#include <string>
#include <vector>

// `words`: what followed "ctl". The process's exit status.
int RunControl(const std::vector<std::string>& words, const std::filesystem::path& folder);
