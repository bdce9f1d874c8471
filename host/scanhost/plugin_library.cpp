// Loads one scanner plug-in with dlopen and creates its scanner object.
#include "plugin_library.h"

#include <dlfcn.h>

#include <stdexcept>

namespace {

// dlopen looks a name without a slash up on the library search path, never in the current folder;
// a plug-in is always named by its file.
std::string AsFilePath(const std::string& path)
{
    return path.find('/') == std::string::npos ? "./" + path : path;
}

}  // namespace

PluginLibrary::PluginLibrary(const std::string& path, bool global) : m_handle(nullptr), m_create(nullptr)
{
    m_handle = dlopen(AsFilePath(path).c_str(), RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL));
    if (!m_handle)
        throw std::runtime_error("cannot load plug-in " + path + ": " + dlerror());
    dlerror();
    void* symbol = dlsym(m_handle, SCANNER_CREATE_SYMBOL);
    if (!symbol) {
        const char* error = dlerror();
        std::string text = "plug-in " + path + " lacks the export " SCANNER_CREATE_SYMBOL ": " +
                           (error ? error : "null symbol");
        dlclose(m_handle);
        throw std::runtime_error(text);
    }
    m_create = reinterpret_cast<ScannerCreateFunction>(symbol);
}

PluginLibrary::~PluginLibrary()
{
    dlclose(m_handle);
}

std::unique_ptr<IScanner01> PluginLibrary::CreateScanner() const
{
    return std::unique_ptr<IScanner01>(m_create());
}
