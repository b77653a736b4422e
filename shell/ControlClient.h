#pragma once
// `telvanta ctl`: sends the command to the instance running on the program
// folder and prints its answer; with no instance, carries it out on the
// folder's settings itself.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The usage, or the refusal of words that are not understood, answered
// before any program folder is chosen; nothing when the words are a
// command, which RunControl then carries out.
std::optional<int> AnswerControlWithoutFolder(const std::vector<std::string>& words);

// `words`: what followed "ctl". The process's exit status.
int RunControl(const std::vector<std::string>& words, const std::filesystem::path& folder);
