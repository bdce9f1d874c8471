// The host image library's raster record and helpers, as the plug-ins use them.
#pragma once

#include <cstddef>
#include <cstdint>

#define LATTICE_API __attribute__((visibility("default")))

namespace libutil {
// A two-int size: pixels per line, then lines.
template <typename T>
struct vector2t_t {
    T x;
    T y;
};
}  // namespace libutil

// An 80-byte plain record describing a raster; it owns nothing and is copied byte for byte.
struct LATTICE_API raster_descriptor_t {
    int32_t width;           //  0: pixels per line
    int32_t height;          //  4: lines
    double xResolution;      //  8: dpi along the line
    double yResolution;      // 16: dpi along the transport
    int32_t bitsPerPixel;    // 24
    int32_t bitsPerSample;   // 28
    int32_t bitsPerLine;     // 32
    int32_t channels;        // 36
    int32_t reserved40;      // 40
    int32_t reserved44;      // 44
    unsigned char* data;     // 48: the pixel buffer, owned elsewhere
    uint64_t reserved56;     // 56
    int32_t imageSize;       // 64: raster bytes
    uint8_t reserved68;      // 68
    uint8_t padding69[3];    // 69
    int32_t sampleFormat;    // 72: 2 for 16-bit samples, 4 for 8-bit
    int32_t padding76;       // 76

    // Describes no image: all 80 bytes zero.
    raster_descriptor_t();
    // 8-bit samples, lines of width x channels bytes without gaps, no buffer.
    raster_descriptor_t(const libutil::vector2t_t<int>& size, int channels);
};

static_assert(sizeof(raster_descriptor_t) == 80, "raster_descriptor_t is an 80-byte record");
static_assert(offsetof(raster_descriptor_t, width) == 0, "layout");
static_assert(offsetof(raster_descriptor_t, height) == 4, "layout");
static_assert(offsetof(raster_descriptor_t, xResolution) == 8, "layout");
static_assert(offsetof(raster_descriptor_t, yResolution) == 16, "layout");
static_assert(offsetof(raster_descriptor_t, bitsPerPixel) == 24, "layout");
static_assert(offsetof(raster_descriptor_t, bitsPerSample) == 28, "layout");
static_assert(offsetof(raster_descriptor_t, bitsPerLine) == 32, "layout");
static_assert(offsetof(raster_descriptor_t, channels) == 36, "layout");
static_assert(offsetof(raster_descriptor_t, reserved40) == 40, "layout");
static_assert(offsetof(raster_descriptor_t, reserved44) == 44, "layout");
static_assert(offsetof(raster_descriptor_t, data) == 48, "layout");
static_assert(offsetof(raster_descriptor_t, reserved56) == 56, "layout");
static_assert(offsetof(raster_descriptor_t, imageSize) == 64, "layout");
static_assert(offsetof(raster_descriptor_t, reserved68) == 68, "layout");
static_assert(offsetof(raster_descriptor_t, sampleFormat) == 72, "layout");

// Bits of one line (the bitsPerLine field as stored).
LATTICE_API unsigned int get_sl_size(const raster_descriptor_t& descriptor);
// Address of a line in the buffer at data; the offset is computed in 64 bits.
LATTICE_API unsigned char* get_sl_pointer(const raster_descriptor_t& descriptor, int line);

// An image that owns its pixel buffer. The buffer's contents start undefined: it may be new memory
// or the pages of the image destroyed last, when that had the same byte size. Any thread.
class LATTICE_API image_t {
public:
    explicit image_t(const raster_descriptor_t& descriptor);
    ~image_t();
    image_t(const image_t&) = delete;
    image_t& operator=(const image_t&) = delete;

    const raster_descriptor_t& get_descriptor() const { return m_descriptor; }

    static void* operator new(size_t size);
    static void operator delete(void* pointer, size_t size);

private:
    raster_descriptor_t m_descriptor;
    size_t m_bufferBytes;
};
