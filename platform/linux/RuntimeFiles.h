#pragma once
// Where the program keeps the files that only live while it runs: the
// restart lock, and the socket and lock by which a second start finds the
// running instance. They are in a folder only this user can enter, so that
// no other local user can take their names or hold their locks: the
// session's $XDG_RUNTIME_DIR when it is one (a folder of ours that nobody
// else may enter), else a folder of our own in the temporary folder,
// "telvanta-<uid>", made with mode 700.

#include <filesystem>
#include <string>

// The folder, whether or not it has been made yet.
std::filesystem::path RuntimeFolder();

// Makes the folder when it is ours to make and checks that it is a folder
// (not a link) of our own user that nobody else may enter. False with one
// line in `error` saying what is wrong and what to do when it is not: the
// program must not start on a folder another user controls.
bool PrepareRuntimeFolder(std::string& error);

// The restart lock's file: the same for every instance of the user, so a
// restarted instance finds its predecessor's lock whatever folder it uses.
std::filesystem::path RestartLockPath();

// The running instance's socket and the lock it holds for its whole life,
// one pair per program folder: two instances on two folders are two
// separate programs, while two starts of one program find each other.
std::filesystem::path InstanceSocketPath(const std::filesystem::path& programFolder);
std::filesystem::path InstanceLockPath(const std::filesystem::path& programFolder);

// Whether the file open on `fd` belongs to our own user; else `error` says
// whose it is, naming `path`.
bool IsOwnFile(int fd, const std::filesystem::path& path, std::string& error);
