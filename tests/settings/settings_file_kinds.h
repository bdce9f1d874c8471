// The kinds of settings file that a store must leave as they are, as the store tests and the plug-in
// tests over scanhost both make them, with what the store says about each.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct SettingsFileKind {
    const char* name;
    bool unprivileged;  // needs a user without root's rights (see unprivileged_user.h)
    // Turns the readable settings file at `file` into this kind.
    std::function<void(const std::string& file)> make;
    std::string readReason;  // why the file cannot be read; empty when it loads
    std::string saveReason;  // why the save leaves a file that loads as it is
};

// A FIFO, a directory, a link that never ends, a file the user may not read, a read-only file (by its
// permission bits, whoever runs the test).
std::vector<SettingsFileKind> SettingsFilesLeftAsTheyAre();

// The debugger output's lines about `file` of that kind from its load and its save at destruction.
std::vector<std::string> StoreLines(const std::string& file, const SettingsFileKind& kind);

// What a file is at a moment, to tell afterwards whether anything replaced or changed it.
struct FileState {
    mode_t mode = 0;
    ino_t inode = 0;
    std::string bytes;  // of a regular file

    static FileState Of(const std::string& path);  // fails the test when the name is gone
    bool operator==(const FileState& other) const;
};
