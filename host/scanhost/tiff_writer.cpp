// Writes a host raster to a TIFF file, atomically through a temporary file made before the scan.
#include "tiff_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// Closes through TIFFClose, which also closes the duplicated descriptor that the TIFF was opened
// on.
struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

struct TiffOptionsFree {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// libtiff's first error while one file is written, with the system's reason when there was one, for
// the exception's text instead of libtiff's own line on standard error.
class TiffErrors {
public:
    // Called by libtiff through the open options, with the `self` pointer registered there. Keeps
    // the first error only, since later ones are often just its consequences.
    static int Handler(TIFF*, void* self, const char* module, const char* format, va_list arguments)
    {
        auto& errors = *static_cast<TiffErrors*>(self);
        // Read before formatting and string allocation, which may change errno.
        const int systemError = errno;
        if (errors.m_text.empty()) {
            char text[512];
            std::vsnprintf(text, sizeof text, format, arguments);
            errors.m_text = std::string(module ? module : "libtiff") + ": " + text;
            errors.m_systemError = systemError;
        }
        return 1;  // handled: libtiff prints nothing itself
    }

    // The reason of a failed call, after which `systemError` is errno.
    std::string Reason(int systemError) const
    {
        // The errno seen at libtiff's first error wins, then the caller's, and libtiff's own text
        // serves only when both are 0. A full disk thus reads "No space left on device".
        if (m_systemError != 0 || systemError != 0)
            return std::strerror(m_systemError != 0 ? m_systemError : systemError);
        return m_text.empty() ? "libtiff failed without saying why" : m_text;
    }

private:
    std::string m_text;
    int m_systemError = 0;
};

}  // namespace

TiffOutput::TiffOutput(const std::string& path, std::function<void(const char*)> onTemporary)
    : m_path(path), m_newFileMode(0666), m_onTemporary(std::move(onTemporary))
{
    const mode_t mask = umask(0);
    umask(mask);
    // With a umask of 022 this gives 0644, the mode an ordinarily created file would get.
    m_newFileMode = 0666 & ~mask;
    Prepare();
}

TiffOutput::~TiffOutput()
{
    Discard();
}

void TiffOutput::Prepare()
{
    if (m_file)
        return;
    // Write ends by dropping the file, so a second Write on the same object gets a fresh temporary
    // file here.
    m_file = std::make_unique<ReplacementFile>(m_path, m_newFileMode);
    if (m_onTemporary)
        m_onTemporary(m_file->temporaryPath().c_str());
}

void TiffOutput::Discard()
{
    if (!m_file)
        return;
    // Destroyed before the callback hears null, so the name stays announced for as long as the
    // file may exist.
    m_file.reset();
    if (m_onTemporary)
        m_onTemporary(nullptr);
}

// Checks the descriptor, writes all lines through libtiff on a duplicate descriptor, closes
// libtiff, and only then commits the temporary file to its path.
bool TiffOutput::Write(const raster_descriptor_t& raster, const std::function<bool()>& abandon)
{
    if (!raster.data || raster.width <= 0 || raster.height <= 0)
        throw std::runtime_error("the descriptor describes no image");
    const int channels = raster.channels > 0 ? raster.channels : 3;
    const int bitsPerSample = raster.bitsPerSample == 16 ? 16 : 8;
    const uint64_t lineBytes = get_sl_size(raster) >> 3;
    // Widened to 64 bits before multiplying. A line of 10000 pixels with 3 channels of 16 bits
    // needs 10000 * 3 * 2 = 60000 bytes; a longer descriptor line is padding.
    const uint64_t neededBytes = uint64_t(raster.width) * channels * (bitsPerSample / 8);
    if (lineBytes < neededBytes)
        throw std::runtime_error("the descriptor's line size is smaller than its width");

    Prepare();
    // Classic TIFF reads everywhere; only an image too large for its 32-bit offsets is written as BigTIFF.
    const uint64_t imageBytes = lineBytes * uint64_t(raster.height);
    // The limit of 4000 MiB lies 96 MiB below the 4096 MiB that 32-bit offsets reach, which leaves
    // room for the header, tags and strip tables.
    const char* mode = imageBytes < (uint64_t(4000) << 20) ? "w" : "w8";
    {
        // Declared before the options and the TIFF, so it outlives both: closing the TIFF may
        // still call the handler.
        TiffErrors errors;
        // Removes the temporary file and builds the exception for the caller to throw. Callers
        // save errno before any cleanup that could overwrite it.
        const auto fail = [&](int systemError) {
            Discard();
            return std::runtime_error("cannot write " + m_path + ": " + errors.Reason(systemError));
        };
        std::unique_ptr<TIFFOpenOptions, TiffOptionsFree> options(TIFFOpenOptionsAlloc());
        if (!options)
            throw fail(ENOMEM);
        TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &TiffErrors::Handler, &errors);
        // libtiff closes its own descriptor; the temporary file's stays open to be made durable.
        const int fd = fcntl(m_file->fd(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            throw fail(errno);
        // Cleared so that a stale value is not reported as the reason when libtiff fails without a
        // system error.
        errno = 0;
        std::unique_ptr<TIFF, TiffCloser> tiff(TIFFFdOpenExt(fd, m_file->temporaryPath().c_str(), mode, options.get()));
        if (!tiff) {
            const int systemError = errno;
            // No TIFF took ownership of the duplicate, so it is closed by hand.
            close(fd);
            throw fail(systemError);
        }
        TIFF* t = tiff.get();
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(raster.width));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(raster.height));
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(channels));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(bitsPerSample));
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        // Must follow the size, sample and layout tags, from which libtiff works out the bytes per
        // line and so the rows per strip.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
        if (raster.xResolution > 0 && raster.yResolution > 0) {
            TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
            TIFFSetField(t, TIFFTAG_XRESOLUTION, float(raster.xResolution));
            TIFFSetField(t, TIFFTAG_YRESOLUTION, float(raster.yResolution));
        }
        for (int line = 0; line < raster.height; ++line) {
            if (abandon()) {
                // libtiff is closed first, as closing may still write to the file that Discard
                // then removes.
                tiff.reset();
                Discard();
                return false;
            }
            errno = 0;
            // libtiff takes only the line's pixel bytes, so padding never reaches the file.
            if (TIFFWriteScanline(t, get_sl_pointer(raster, line), uint32_t(line), 0) < 0) {
                const int systemError = errno;
                tiff.reset();
                throw fail(systemError);
            }
        }
        errno = 0;
        // Flushed explicitly because TIFFClose returns nothing and could not report a failed last
        // write.
        if (!TIFFFlush(t)) {
            const int systemError = errno;
            tiff.reset();
            throw fail(systemError);
        }
    }
    try {
        // The block above has closed libtiff by now, so nothing more is written through it once
        // the file is renamed.
        m_file->Commit();
    } catch (...) {
        Discard();
        throw;
    }
    Discard();
    return true;
}
