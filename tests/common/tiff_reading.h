// Reading back the TIFF files that scanhost writes: the file opened for reading, closed on scope exit,
// and the fields that say how its pixels are laid out. The test program links libtiff.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <memory>
#include <string>

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffFile = std::unique_ptr<TIFF, TiffCloser>;

// Empty when the file cannot be read as a TIFF.
inline TiffFile OpenTiff(const std::string& path)
{
    return TiffFile(TIFFOpen(path.c_str(), "r"));
}

struct TiffLayout {
    uint32_t width = 0, height = 0;
    uint16_t samples = 0, bits = 0;  // per pixel, per sample
};

// Fields that are missing stay 0.
inline TiffLayout ReadTiffLayout(TIFF* tiff)
{
    TiffLayout layout;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.height);
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout.samples);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &layout.bits);
    return layout;
}
