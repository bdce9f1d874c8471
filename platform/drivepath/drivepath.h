// Windows drive paths ("C:\temp\debug.txt") mapped onto a directory of this machine.
//
// The directory that stands for "C:\" is the one the environment variable SCANNER_DRIVE_C names;
// unset, it is "$XDG_DATA_HOME/scanner-plugins/drive_c" ($HOME/.local/share when XDG_DATA_HOME is
// unset), a folder of the user's own.
#pragma once

#include <string>

// The directory that stands for "C:\".
std::string DriveCDirectory();
// "C:\a\b" (either slash, either case of the letter) as DriveCDirectory()/a/b; a path on another
// drive, or no drive path at all, comes back with its backslashes turned into slashes.
std::string MapWindowsPath(const std::string& windowsPath);
