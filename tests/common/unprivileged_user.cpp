// A user without root's rights for the tests that need one.
#include "unprivileged_user.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

UnprivilegedUser FindUnprivilegedUser()
{
    UnprivilegedUser user;
    if (::geteuid() != 0) {
        user.available = true;
        user.isSelf = true;
        user.uid = ::geteuid();
        user.gid = ::getegid();
        return user;
    }
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) {
        user.whyNot = "the test runs as root and the system has no user \"nobody\" to run as";
        return user;
    }
    if (::access("/usr/bin/setpriv", X_OK) != 0) {
        user.whyNot = "the test runs as root and /usr/bin/setpriv (util-linux) is missing";
        return user;
    }
    user.available = true;
    // getpwnam's record is in storage that a later call may overwrite, so the ids are copied out.
    user.uid = nobody->pw_uid;
    user.gid = nobody->pw_gid;
    return user;
}

// This only ever takes availability away; an earlier whyNot is kept.
void RequireUserCanRun(UnprivilegedUser& user, const std::string& path)
{
    if (!user.available || user.isSelf)
        return;
    // Root's rights cannot be regained once dropped, so a child tries it. access judges by the
    // real user id, which setuid has changed there too.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(BecomeUnprivilegedUser(user) && ::access(path.c_str(), X_OK) == 0 ? 0 : 1);
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return;
    user.available = false;
    user.whyNot = "the user \"nobody\" cannot run " + path + " (a folder above it is closed to other users)";
}

bool BecomeUnprivilegedUser(const UnprivilegedUser& user)
{
    if (user.isSelf)
        return true;
    // The order matters: after setuid the process may no longer change its groups. The last test
    // refuses a user whose id is 0.
    return ::setgroups(0, nullptr) == 0 && ::setgid(user.gid) == 0 && ::setuid(user.uid) == 0 && ::geteuid() != 0;
}

std::vector<std::string> RunAsUnprivilegedUser(const UnprivilegedUser& user, const std::vector<std::string>& argv)
{
    if (user.isSelf)
        return argv;
    // setpriv replaces itself with the program, so the pid and exit status that the caller sees
    // are the program's own.
    std::vector<std::string> wrapped = {"/usr/bin/setpriv", "--reuid=" + std::to_string(user.uid),
                                        "--regid=" + std::to_string(user.gid), "--clear-groups"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}
