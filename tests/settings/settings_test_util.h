// Small helpers shared by the settings tests.
#pragma once

#include <string>
#include <vector>

#include "source_error.h"
#include "test_paths.h"

// Names the serial-port list reads from: a private folder holding the given COM<n> entries
// (each a link to /dev/null), for the life of the object.
class FakeSerialPorts {
public:
    explicit FakeSerialPorts(const std::vector<std::string>& names);
    const std::string& folder() const { return m_dir.path(); }

private:
    TempDir m_dir;
    ScopedEnv m_env;
};
