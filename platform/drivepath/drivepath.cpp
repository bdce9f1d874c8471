// Windows drive paths mapped onto the directory that stands for drive C.
#include "drivepath.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

std::string DriveCDirectory()
{
    if (const char* drive = getenv("SCANNER_DRIVE_C"); drive && *drive)
        return drive;
    if (const char* data = getenv("XDG_DATA_HOME"); data && *data)
        return std::string(data) + "/scanner-plugins/drive_c";
    std::string home;
    if (const char* env = getenv("HOME"); env && *env)
        home = env;
    else if (const passwd* user = getpwuid(getuid()); user && user->pw_dir)
        home = user->pw_dir;
    else
        home = ".";
    return home + "/.local/share/scanner-plugins/drive_c";
}

std::string MapWindowsPath(const std::string& windowsPath)
{
    std::string path = windowsPath;
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.size() >= 2 && (path[0] == 'C' || path[0] == 'c') && path[1] == ':') {
        // "C:\\kelmaris" (a root followed by a separator) is the folder kelmaris in the root.
        std::string rest = path.substr(2);
        rest.erase(0, rest.find_first_not_of('/'));
        return DriveCDirectory() + "/" + rest;
    }
    return path;
}
