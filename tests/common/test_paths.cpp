// Paths and scratch folders shared by the tests.
#include "test_paths.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

std::string PluginPath(const std::string& name)
{
    return std::string(SCANNER_PLUGIN_DIR) + "/" + name + ".scanner";
}

std::string SourcePath(const std::string& relative)
{
    return std::string(SCANNER_SOURCE_DIR) + "/" + relative;
}

std::string ArtifactPath(const std::string& name)
{
    // Done at each request, so the caller can write the file straight away; an existing folder is
    // no error.
    std::filesystem::create_directories(SCANNER_ARTIFACT_DIR);
    return std::string(SCANNER_ARTIFACT_DIR) + "/" + name;
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "scannertest.XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name
    // afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    // With an error code remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

ScopedEnv::ScopedEnv(const std::string& name, const char* value) : m_name(name), m_had(false)
{
    // The old value is copied before setenv, which may invalidate getenv's pointer. m_had tells an
    // unset variable from an empty one. Objects for the same variable must end in reverse order to
    // restore it.
    if (const char* old = std::getenv(name.c_str())) {
        m_had = true;
        m_old = old;
    }
    if (value)
        setenv(name.c_str(), value, 1);
    else
        unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv()
{
    if (m_had)
        setenv(m_name.c_str(), m_old.c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened gives an empty string, not an exception.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}
