// The file name of the loaded module that holds an address, through the dynamic loader.
#include "modulepath.h"

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

std::string ModuleFileName(const void* addressInModule, int& errorNumber)
{
    errorNumber = 0;
    Dl_info info = {};
    if (!addressInModule || dladdr(addressInModule, &info) == 0 || !info.dli_fname || !*info.dli_fname) {
        errorNumber = ENOENT;
        return std::string();
    }
    std::string name = info.dli_fname;
    // The main program is reported by the name it was started with; make it a full path.
    char resolved[PATH_MAX];
    if (name.find('/') == std::string::npos) {
        const ssize_t length = readlink("/proc/self/exe", resolved, sizeof(resolved) - 1);
        if (length <= 0) {
            errorNumber = errno ? errno : ENOENT;
            return std::string();
        }
        resolved[length] = '\0';
        return resolved;
    }
    if (realpath(name.c_str(), resolved))
        return resolved;
    return name;
}
