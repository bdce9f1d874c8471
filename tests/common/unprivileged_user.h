// A user without root's rights for the tests that need one (a file it may not read or write).
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

// The test's own user when it is not root; otherwise "nobody", when the system has that user and
// the setpriv tool (util-linux) is there to run a program as it.
struct UnprivilegedUser {
    bool available = false;
    bool isSelf = false;  // the test itself runs without root's rights
    uid_t uid = 0;
    gid_t gid = 0;
    std::string whyNot;   // when not available: why, for the test's skip message
};
UnprivilegedUser FindUnprivilegedUser();

// Makes the user unavailable, saying why, when it may not run the program at `path`: a checkout in a
// folder closed to other users (root's home, a folder of mktemp -d) keeps "nobody" out of the build.
void RequireUserCanRun(UnprivilegedUser& user, const std::string& path);

// For a child process (after fork): gives up root's rights for the user's, or does nothing when the
// test runs as that user already. False when that failed.
bool BecomeUnprivilegedUser(const UnprivilegedUser& user);

// argv as that user runs it: unchanged when it is the test's own user, else through setpriv.
std::vector<std::string> RunAsUnprivilegedUser(const UnprivilegedUser& user, const std::vector<std::string>& argv);
