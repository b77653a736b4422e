#pragma once
// Where the program keeps the files that only live while it runs: the
// restart lock, and the socket and lock by which a second start finds the
// running instance. They are in $XDG_RUNTIME_DIR, which only this user can
// enter and which goes away when the user's session ends.

#include <filesystem>

// $XDG_RUNTIME_DIR, else the temporary folder.
std::filesystem::path RuntimeFolder();

// The restart lock's file: the same for every instance of the user, so a
// restarted instance finds its predecessor's lock whatever folder it uses.
std::filesystem::path RestartLockPath();

// The running instance's socket and the lock it holds for its whole life,
// one pair per program folder: two instances on two folders are two
// separate programs, while two starts of one program find each other. The
// user id is part of the names because the temporary folder, unlike
// $XDG_RUNTIME_DIR, is shared with other users.
std::filesystem::path InstanceSocketPath(const std::filesystem::path& programFolder);
std::filesystem::path InstanceLockPath(const std::filesystem::path& programFolder);
