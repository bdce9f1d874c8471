// The kinds of settings file that a store must leave as they are.
#include "settings_file_kinds.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "test_paths.h"

namespace {

// Replaces the file by what `make` puts under its name.
std::function<void(const std::string&)> InPlaceOf(std::function<void(const std::string&)> make)
{
    // The name must be free first, because mkfifo, mkdir and symlink fail on an existing one.
    // `make` is captured by copy since the returned function outlives this call.
    return [make](const std::string& file) {
        ASSERT_EQ(::unlink(file.c_str()), 0);
        make(file);
    };
}

std::function<void(const std::string&)> WithMode(mode_t mode)
{
    return [mode](const std::string& file) { ASSERT_EQ(::chmod(file.c_str(), mode), 0); };
}

}  // namespace

std::vector<SettingsFileKind> SettingsFilesLeftAsTheyAre()
{
    // Mode 0 needs a user without root's rights because root reads past the permission bits. Mode
    // 0444 still loads, so it alone has a save reason and no read reason.
    return {
        {"a FIFO", false, InPlaceOf([](const std::string& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0); }),
         "it is a FIFO, not a regular file", ""},
        {"a directory", false, InPlaceOf([](const std::string& f) { ASSERT_EQ(::mkdir(f.c_str(), 0755), 0); }),
         "it is a directory, not a regular file", ""},
        {"a link that never ends", false,
         InPlaceOf([](const std::string& f) { ASSERT_EQ(::symlink(f.c_str(), f.c_str()), 0); }),
         std::strerror(ELOOP), ""},
        {"unreadable for the user", true, WithMode(0), std::strerror(EACCES), ""},
        {"read-only, whoever runs the test (root too)", false, WithMode(0444), "",
         "it is read-only (mode 0444), so it is left as it is"},
    };
}

std::vector<std::string> StoreLines(const std::string& file, const SettingsFileKind& kind)
{
    const std::string named = "settings file " + file;
    // A kind that loads gives one line, from the save; the others give two, the load's first.
    if (kind.readReason.empty())
        return {named + " not saved: " + kind.saveReason};
    return {named + " cannot be read (" + kind.readReason + "): defaults used",
            named + " not saved: it could not be read (" + kind.readReason + "), so it is left as it is"};
}

FileState FileState::Of(const std::string& path)
{
    FileState state;
    struct stat info;
    // lstat looks at the link itself; stat would fail with ELOOP on the link to itself.
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path << " is gone";
    state.mode = info.st_mode;
    state.inode = info.st_ino;
    // Opening a FIFO to read would wait for a writer, so only readable regular files have their
    // bytes taken.
    if (S_ISREG(info.st_mode) && ::access(path.c_str(), R_OK) == 0)
        state.bytes = ReadFile(path);
    return state;
}

bool FileState::operator==(const FileState& other) const
{
    // The inode shows a replacement even when the new file has the same mode and bytes.
    return mode == other.mode && inode == other.inode && bytes == other.bytes;
}
