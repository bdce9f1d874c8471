// Writes a host raster to a TIFF file.
#pragma once

#include <functional>
#include <string>

#include "lattice/raster.h"

// The TIFF file that scans write their image to, always through path + ".part", renamed to the path
// once the image is complete. The ".part" file is made before a scan starts, so a place that cannot
// be written fails before the scanner is opened or the stage moves rather than after a long scan.
// Host thread only.
class TiffOutput {
public:
    // Prepares the ".part" file (see Prepare).
    explicit TiffOutput(const std::string& path);
    // Removes a ".part" file that holds no finished image.
    ~TiffOutput();
    TiffOutput(const TiffOutput&) = delete;
    TiffOutput& operator=(const TiffOutput&) = delete;

    // Creates the empty ".part" file unless it is there already. Throws std::runtime_error
    // "cannot create <path>.part: <reason>", or "cannot write <path>: it is a folder".
    void Prepare();
    // Writes the raster into the ".part" file (prepared first if needed), then renames it to the path.
    // 8 or 16 bits per sample as the descriptor says, with its resolutions as TIFF resolution tags.
    // `abandon` is asked before every line: true removes the ".part" file and returns false.
    // Throws std::runtime_error; no ".part" file is left behind then.
    bool Write(const raster_descriptor_t& raster, const std::function<bool()>& abandon);

    const std::string& path() const { return m_path; }
    const std::string& partPath() const { return m_partPath; }

private:
    void RemovePart();

    std::string m_path;
    std::string m_partPath;
    bool m_partMade;
};
