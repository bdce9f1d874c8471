// Paths and scratch folders shared by the tests.
#pragma once

#include <string>

// build/plugins/<Name>.scanner
std::string PluginPath(const std::string& name);
// A file or folder of the source tree, e.g. SourcePath("sim/motor_sim.py").
std::string SourcePath(const std::string& relative);
// build/artifacts/<name>: files a person may look at after the run.
std::string ArtifactPath(const std::string& name);

// A fresh temporary folder, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Sets an environment variable for the life of the object, restoring the old value after.
class ScopedEnv {
public:
    ScopedEnv(const std::string& name, const char* value);  // null value unsets
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    bool m_had;
    std::string m_old;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
