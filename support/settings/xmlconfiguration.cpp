// The settings store: reading and writing its XML settings file.
#include "xmlconfiguration.h"

#include <boost/filesystem/operations.hpp>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "GenericException.h"
#include "debug_output.h"

static const char* const kSource = "xmlconfiguration";

namespace {

// "a FIFO", "a directory", ...: what a name is when it is not a regular file.
std::string KindOfFile(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "no regular file";
}

std::string NotARegularFile(mode_t mode)
{
    return "it is " + KindOfFile(mode) + ", not a regular file";
}

// "0444"
std::string ModeText(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Opens without blocking on a FIFO and refuses anything but a regular file. On failure, `reason`
// says why, or stays empty when there is no such file.
FILE* OpenRegularFileForReading(const std::string& fileName, std::string& reason)
{
    reason.clear();
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            reason = std::strerror(errno);
        return nullptr;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        reason = std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        reason = NotARegularFile(info.st_mode);
        ::close(fd);
        return nullptr;
    }
    FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        reason = std::strerror(errno);
        ::close(fd);
    }
    return file;
}

std::string DocumentText(const std::map<std::string, std::string>& values)
{
    tinyxml2::XMLPrinter printer(nullptr, false);
    printer.PushHeader(false, true);
    printer.OpenElement("Configuration");
    for (const auto& entry : values) {
        printer.OpenElement("parameter");
        printer.PushAttribute("name", entry.first.c_str());
        printer.PushAttribute("value", entry.second.c_str());
        printer.CloseElement();
    }
    printer.CloseElement();
    return std::string(printer.CStr(), printer.CStrSize() - 1);
}

bool WriteAll(int fd, const std::string& text)
{
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

// A fresh file beside target, created exclusively so that nothing planted under its name is followed.
int CreateTemporaryBeside(const std::string& target, std::string& tempName)
{
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempName = target + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
        const int fd = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

// Copies the file at `path`, byte for byte and with its permissions, to the first free name of
// path.unreadable, path.unreadable.1, path.unreadable.2, ...; the name it got. Empty when the file is
// gone (nothing to keep), or when it could not be copied: `failed` then, and nothing may replace it.
std::string KeepBeside(const std::string& path, bool& failed)
{
    failed = false;
    std::string unreadable;
    FILE* source = OpenRegularFileForReading(path, unreadable);
    if (!source) {
        failed = !unreadable.empty();
        return std::string();
    }
    std::string bytes;
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, source)) > 0) {
        bytes.append(buffer, got);
    }
    struct stat info;
    const bool readWhole = !std::ferror(source) && ::fstat(::fileno(source), &info) == 0;
    std::fclose(source);
    if (!readWhole) {
        failed = true;
        return std::string();
    }
    for (int n = 0; n < 1000; ++n) {
        const std::string name = path + ".unreadable" + (n == 0 ? std::string() : "." + std::to_string(n));
        const int fd =
            ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, info.st_mode & 07777);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            break;
        }
        const bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0;
        if (::close(fd) == 0 && written) {
            return name;
        }
        ::unlink(name.c_str());
        break;
    }
    failed = true;
    return std::string();
}

// The file that a save replaces: fileName itself, or the file at the end of its chain of links (which
// need not exist yet), so that a settings file kept elsewhere through a link stays linked. Empty when
// the chain does not end.
std::string SaveTarget(const std::string& fileName)
{
    boost::filesystem::path current(fileName);
    for (int hops = 0; hops < 40; ++hops) {
        boost::system::error_code error;
        if (!boost::filesystem::is_symlink(boost::filesystem::symlink_status(current, error)))
            return current.string();
        const boost::filesystem::path link = boost::filesystem::read_symlink(current, error);
        if (error)
            return std::string();
        current = link.is_absolute() ? link : current.parent_path() / link;
    }
    return std::string();
}

}  // namespace

CXMLConfiguration::CXMLConfiguration() : m_path("C:\\"), m_keepUnreadable(false) {}

CXMLConfiguration::~CXMLConfiguration()
{
    // A store that was never loaded has no file to write.
    if (m_fileName.empty())
        return;
    try {
        const std::string reason = WriteFile(m_fileName);
        if (!reason.empty())
            OutputDebugStringA(("settings file " + m_fileName + " not saved: " + reason).c_str());
    } catch (...) {
        // Out of memory while saying why: nothing more can be told.
    }
}

void CXMLConfiguration::SetPath(const boost::filesystem::path& path) { m_path = path; }

boost::filesystem::path CXMLConfiguration::GetPath() { return m_path; }

void CXMLConfiguration::SetValue(const std::string& key, const std::string& value) { m_values[key] = value; }

const std::string& CXMLConfiguration::GetValue(const std::string& key, const std::string& defaultValue)
{
    const auto found = m_values.find(key);
    return found == m_values.end() ? defaultValue : found->second;
}

void CXMLConfiguration::Load(const std::string& fileName)
{
    m_fileName = fileName;
    m_keepUnreadable = false;
    m_unreadableReason.clear();
    m_fileKeys.clear();
    if (fileName.empty()) {
        return;
    }
    std::string reason;
    FILE* file = OpenRegularFileForReading(fileName, reason);
    tinyxml2::XMLDocument document;
    const tinyxml2::XMLError result = file ? document.LoadFile(file) : tinyxml2::XML_ERROR_FILE_NOT_FOUND;
    if (file) {
        std::fclose(file);
        if (result == tinyxml2::XML_ERROR_FILE_READ_ERROR)
            reason = "read error";
    }
    // A file that is there but cannot be read may hold the user's settings all the same: they are
    // not used, and the save must not replace them with these defaults.
    if (!reason.empty()) {
        m_unreadableReason = reason;
        OutputDebugStringA(("settings file " + fileName + " cannot be read (" + reason + "): defaults used").c_str());
        return;
    }
    if (!file) {
        return;  // no such file: defaults
    }
    // Whatever parsed before an error (the start of a truncated file, a first root before junk) is
    // not a trustworthy set of settings: all or nothing. The file itself may hold a user's values
    // with one slip of the pen: the next save keeps it beside itself before replacing it. An empty
    // file, or white space only, holds nothing to keep.
    if (result != tinyxml2::XML_SUCCESS) {
        if (result != tinyxml2::XML_ERROR_EMPTY_DOCUMENT) {
            m_keepUnreadable = true;
            const std::string line = "settings file " + fileName + " does not parse (" + document.ErrorStr() +
                                     "): its values are not used, and it is kept before settings are saved";
            OutputDebugStringA(line.c_str());
        }
        return;
    }
    // Read into a store of its own first, so that the keys the file holds are known.
    CXMLConfiguration fromFile;
    CConfigurationVisitor visitor(&fromFile);
    document.Accept(&visitor);
    for (const auto& entry : fromFile.m_values) {
        m_values[entry.first] = entry.second;
        m_fileKeys.push_back(entry.first);
    }
}

void CXMLConfiguration::Save(const std::string& fileName)
{
    const std::string reason = WriteFile(fileName);
    if (!reason.empty()) {
        throw CGenericException(
            ErrorText("Unable to write configuration to " + fileName + " (" + reason + ")", kSource, __LINE__).c_str());
    }
}

std::string CXMLConfiguration::WriteFile(const std::string& fileName)
{
    if (fileName.empty()) {
        return "no file name: the settings were never loaded";
    }
    // A file that could not be read may hold the user's settings: what this store holds instead are
    // defaults.
    if (fileName == m_fileName && !m_unreadableReason.empty()) {
        return "it could not be read (" + m_unreadableReason + "), so it is left as it is";
    }
    const std::string text = DocumentText(m_values);

    // Writing in place would follow a link and fail on a file the user may not write; the
    // replacement must do both too, or it would quietly undo what the user set up.
    const std::string target = SaveTarget(fileName);
    if (target.empty()) {
        return "its links do not end at a file (" + std::string(std::strerror(ELOOP)) + ")";
    }
    struct stat old;
    const bool exists = ::lstat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) {
        return std::strerror(errno);
    }
    if (exists) {
        // Only a regular file is replaced: a FIFO, a device or a folder under the settings file's
        // name is the user's doing. A file with no write permission for anyone is meant to stay as it
        // is, also for root, whom the kernel would let write it.
        if (!S_ISREG(old.st_mode)) {
            return NotARegularFile(old.st_mode) + ", so it is left as it is";
        }
        if ((old.st_mode & 0222) == 0) {
            return "it is read-only (mode " + ModeText(old.st_mode) + "), so it is left as it is";
        }
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
            return "it may not be written (" + std::string(std::strerror(errno)) + ")";
        }
    }

    std::string tempName;
    const int fd = CreateTemporaryBeside(target, tempName);
    if (fd < 0) {
        return "cannot create a file beside it (" + std::string(std::strerror(errno)) + ")";
    }
    // Keep the permissions someone gave the old file.
    if (exists) {
        ::fchmod(fd, old.st_mode & 07777);
    }
    const bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
    const int writeError = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        const int error = written ? errno : writeError;
        ::unlink(tempName.c_str());
        return "writing it failed (" + std::string(std::strerror(error)) + ")";
    }
    if (m_keepUnreadable) {
        bool failed = false;
        const std::string kept = KeepBeside(target, failed);
        if (failed) {
            ::unlink(tempName.c_str());
            return "it does not parse and cannot be kept beside itself, so it is left as it is";
        }
        if (!kept.empty()) {
            OutputDebugStringA(("settings file " + target + " did not parse: kept as " + kept).c_str());
        }
        m_keepUnreadable = false;
    }
    if (::rename(tempName.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(tempName.c_str());
        return "cannot replace it (" + std::string(std::strerror(error)) + ")";
    }
    return std::string();
}

bool CConfigurationVisitor::VisitEnter(const tinyxml2::XMLElement& element, const tinyxml2::XMLAttribute*)
{
    if (std::string(element.Name()) == "parameter") {
        const char* name = element.Attribute("name");
        const char* value = element.Attribute("value");
        if (name && value) {
            m_configuration->SetValue(name, value);
        }
    }
    return true;
}
