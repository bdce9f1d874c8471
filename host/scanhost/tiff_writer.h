// Writes a host raster to a TIFF file.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

#include "lattice/raster.h"
#include "replacement_file.h"

// The TIFF file that scans write their image to, always through a temporary file beside it (see
// ReplacementFile) that is renamed to the path once the image is complete. The temporary file is made
// before a scan starts, so a place that cannot be written fails before the scanner is opened or the
// stage moves rather than after a long scan. Host thread only.
class TiffOutput {
public:
    // Prepares the temporary file (see Prepare). `onTemporary` (may be empty) is told the temporary
    // file's name each time one is made, and null once it is gone. Construct it before any other
    // thread runs: it reads the process's umask, which can only be read by setting it.
    TiffOutput(const std::string& path, std::function<void(const char*)> onTemporary);
    // Removes a temporary file that holds no finished image.
    ~TiffOutput();
    TiffOutput(const TiffOutput&) = delete;
    TiffOutput& operator=(const TiffOutput&) = delete;

    // Creates the temporary file unless it is there already. Throws std::runtime_error as
    // ReplacementFile does ("cannot write <path>: it is a folder, not a regular file", "cannot create
    // a temporary file beside <path>: <reason>").
    void Prepare();
    // Writes the raster into the temporary file (prepared first if needed), then puts it in the path's
    // place. 8 or 16 bits per sample as the descriptor says, with its resolutions as TIFF resolution
    // tags. `abandon` is asked before every line: true removes the temporary file and returns false.
    // Throws std::runtime_error ("cannot write <path>: No space left on device"); no temporary file is
    // left behind then.
    bool Write(const raster_descriptor_t& raster, const std::function<bool()>& abandon);

    const std::string& path() const { return m_path; }

private:
    void Discard();

    std::string m_path;
    mode_t m_newFileMode;
    std::function<void(const char*)> m_onTemporary;
    std::unique_ptr<ReplacementFile> m_file;
};
