// A new file that takes the place of an output file once it is complete, written only where the user
// named it.
#pragma once

#include <sys/types.h>

#include <string>

// The output's new content, written to a temporary file "<output>.XXXXXX.part" (XXXXXX random) that
// is created with O_EXCL beside the output, so that nothing already there, a planted link included,
// is ever opened; renamed over the output when complete. Only a regular file is replaced. An output
// that is a link to a regular file is kept as a link: the file it leads to is replaced, with the
// temporary file beside that one. A replaced file keeps its permission bits, and its owner and group
// where the user may give them (root). Host thread only.
class ReplacementFile {
public:
    // Checks what is at `output` and creates the temporary file (mode 0600 while it is written).
    // `newFileMode` is the mode of an output that did not exist. Throws std::runtime_error:
    // "cannot write <output>: it is a folder, not a regular file" (or a character device, a block
    // device, a FIFO, a socket; "it is a symbolic link to a folder, not a regular file" and so on),
    // "cannot write <output>: it is a symbolic link to <target>, which does not exist",
    // "cannot write <output>: <reason>", "cannot create a temporary file beside <file>: <reason>".
    ReplacementFile(const std::string& output, mode_t newFileMode);
    // Removes the temporary file unless it was committed.
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // The temporary file, open for reading and writing.
    int fd() const { return m_fd; }
    const std::string& temporaryPath() const { return m_temporary; }
    // Gives the written file the output's mode (owner, group), makes it durable, and renames it over
    // the output, which must still be a regular file or absent. Throws std::runtime_error
    // "cannot write <output>: <reason>" or "cannot rename <temporary> to <file>: <reason>"; the
    // temporary file is removed then.
    void Commit();

private:
    void Discard();

    std::string m_output;     // as the user named it, for the messages
    std::string m_target;     // the name replaced: the output, or the file a link there leads to
    std::string m_temporary;  // empty once removed or committed
    int m_fd;
    mode_t m_newFileMode;
};
