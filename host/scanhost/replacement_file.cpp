// A new file that takes the place of an output file once it is complete, written only where the user
// named it.
#include "replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

const char* KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISLNK(mode))
        return "a symbolic link";
    return "something else";
}

std::runtime_error CannotWrite(const std::string& output, const std::string& reason)
{
    return std::runtime_error("cannot write " + output + ": " + reason);
}

std::runtime_error NotARegularFile(const std::string& output, bool link, mode_t mode)
{
    return CannotWrite(output, std::string(link ? "it is a symbolic link to " : "it is ") + KindOf(mode) +
                                   ", not a regular file");
}

std::string LinkText(const std::string& link)
{
    std::vector<char> text(PATH_MAX + 1);
    const ssize_t length = readlink(link.c_str(), text.data(), text.size() - 1);
    return length < 0 ? std::string() : std::string(text.data(), size_t(length));
}

// The regular file that the link `output` leads to, found by its real name, so that the temporary
// file goes beside it (a rename works only within one file system) and the link itself stays.
std::string FileBehindLink(const std::string& output)
{
    struct stat behind;
    if (stat(output.c_str(), &behind) != 0) {
        if (errno == ENOENT)
            throw CannotWrite(output, "it is a symbolic link to " + LinkText(output) + ", which does not exist");
        throw CannotWrite(output, std::strerror(errno));
    }
    if (!S_ISREG(behind.st_mode))
        throw NotARegularFile(output, true, behind.st_mode);
    std::unique_ptr<char, decltype(&std::free)> real(realpath(output.c_str(), nullptr), &std::free);
    if (!real)
        throw CannotWrite(output, std::strerror(errno));
    return real.get();
}

}  // namespace

ReplacementFile::ReplacementFile(const std::string& output, mode_t newFileMode)
    : m_output(output), m_target(output), m_fd(-1), m_newFileMode(newFileMode)
{
    // Whatever keeps lstat from looking (a missing folder, no permission) the creation below reports.
    struct stat found;
    if (lstat(output.c_str(), &found) == 0) {
        if (S_ISLNK(found.st_mode))
            m_target = FileBehindLink(output);
        else if (!S_ISREG(found.st_mode))
            throw NotARegularFile(output, false, found.st_mode);
    }
    const char suffix[] = ".part";
    // The random part is filled in place: nothing that could throw comes after the file exists.
    m_temporary = m_target + ".XXXXXX" + suffix;
    // O_CREAT | O_EXCL: never a file or link found under that name.
    m_fd = mkostemps(&m_temporary[0], int(sizeof suffix - 1), O_CLOEXEC);
    if (m_fd < 0)
        throw std::runtime_error("cannot create a temporary file beside " + m_target + ": " + std::strerror(errno));
}

ReplacementFile::~ReplacementFile()
{
    Discard();
}

void ReplacementFile::Discard()
{
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
    if (!m_temporary.empty()) {
        unlink(m_temporary.c_str());
        m_temporary.clear();
    }
}

void ReplacementFile::Commit()
{
    try {
        // Looked at again now: the scan took a while, and the rename must not replace what it may not.
        mode_t mode = m_newFileMode;
        struct stat replaced;
        if (lstat(m_target.c_str(), &replaced) == 0) {
            if (!S_ISREG(replaced.st_mode))
                throw NotARegularFile(m_output, false, replaced.st_mode);
            mode = replaced.st_mode & 0777;
            // Only root may give the file away; anyone else's new file stays theirs.
            (void)!fchown(m_fd, replaced.st_uid, replaced.st_gid);
        } else if (errno != ENOENT) {
            throw CannotWrite(m_output, std::strerror(errno));
        }
        if (fchmod(m_fd, mode) != 0)
            throw CannotWrite(m_output, std::strerror(errno));
        // The image is on the disk before it replaces the old one: a crash then leaves one or the other.
        if (fsync(m_fd) != 0)
            throw CannotWrite(m_output, std::strerror(errno));
        const int fd = m_fd;
        m_fd = -1;
        if (close(fd) != 0)
            throw CannotWrite(m_output, std::strerror(errno));
        if (rename(m_temporary.c_str(), m_target.c_str()) != 0)
            throw std::runtime_error("cannot rename " + m_temporary + " to " + m_target + ": " + std::strerror(errno));
        m_temporary.clear();
    } catch (...) {
        Discard();
        throw;
    }
}
