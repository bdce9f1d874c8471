// Writes a host raster to a TIFF file, atomically through a ".part" file made before the scan.
#include "tiff_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {
struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
}  // namespace

TiffOutput::TiffOutput(const std::string& path) : m_path(path), m_partPath(path + ".part"), m_partMade(false)
{
    Prepare();
}

TiffOutput::~TiffOutput()
{
    RemovePart();
}

void TiffOutput::Prepare()
{
    if (m_partMade)
        return;
    // The rename at the end would fail on a folder, after the whole scan.
    struct stat target;
    if (stat(m_path.c_str(), &target) == 0 && S_ISDIR(target.st_mode))
        throw std::runtime_error("cannot write " + m_path + ": it is a folder");
    const int fd = open(m_partPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        throw std::runtime_error("cannot create " + m_partPath + ": " + std::strerror(errno));
    close(fd);
    m_partMade = true;
}

void TiffOutput::RemovePart()
{
    if (m_partMade) {
        std::remove(m_partPath.c_str());
        m_partMade = false;
    }
}

bool TiffOutput::Write(const raster_descriptor_t& raster, const std::function<bool()>& abandon)
{
    if (!raster.data || raster.width <= 0 || raster.height <= 0)
        throw std::runtime_error("the descriptor describes no image");
    const int channels = raster.channels > 0 ? raster.channels : 3;
    const int bitsPerSample = raster.bitsPerSample == 16 ? 16 : 8;
    const uint64_t lineBytes = get_sl_size(raster) >> 3;
    const uint64_t neededBytes = uint64_t(raster.width) * channels * (bitsPerSample / 8);
    if (lineBytes < neededBytes)
        throw std::runtime_error("the descriptor's line size is smaller than its width");

    Prepare();
    // Classic TIFF reads everywhere; only an image too large for its 32-bit offsets is written as BigTIFF.
    const uint64_t imageBytes = lineBytes * uint64_t(raster.height);
    const char* mode = imageBytes < (uint64_t(4000) << 20) ? "w" : "w8";
    {
        std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(m_partPath.c_str(), mode));
        if (!tiff) {
            RemovePart();
            throw std::runtime_error("cannot create " + m_partPath);
        }
        TIFF* t = tiff.get();
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(raster.width));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(raster.height));
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(channels));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(bitsPerSample));
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
        if (raster.xResolution > 0 && raster.yResolution > 0) {
            TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
            TIFFSetField(t, TIFFTAG_XRESOLUTION, float(raster.xResolution));
            TIFFSetField(t, TIFFTAG_YRESOLUTION, float(raster.yResolution));
        }
        for (int line = 0; line < raster.height; ++line) {
            if (abandon()) {
                tiff.reset();
                RemovePart();
                return false;
            }
            if (TIFFWriteScanline(t, get_sl_pointer(raster, line), uint32_t(line), 0) < 0) {
                tiff.reset();
                RemovePart();
                throw std::runtime_error("cannot write " + m_partPath);
            }
        }
        if (!TIFFFlush(t)) {
            tiff.reset();
            RemovePart();
            throw std::runtime_error("cannot write " + m_partPath);
        }
    }
    if (std::rename(m_partPath.c_str(), m_path.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        RemovePart();
        throw std::runtime_error("cannot rename " + m_partPath + " to " + m_path + ": " + reason);
    }
    m_partMade = false;
    return true;
}
