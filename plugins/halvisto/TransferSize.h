// How many bytes one Halvisto transfer reads, and which line counts it accepts.
#pragma once

#include <cstddef>

#include "lattice/raster.h"

// The largest line count whose byte count (21888 bytes a line) still fits the image's 32-bit size.
const int kMaxLineCount = 98112;

// Line counts outside 0..kMaxLineCount are refused before anything connects: the 32-bit byte count
// would overflow, and a negative one would clear memory that is not there.
bool IsTransferableLineCount(int lines);

// The bytes of the image that descriptor describes (bits per line / 8 x height), in size_t, and never
// more than the width x 3 x height bytes that the image library guarantees its buffer holds.
std::size_t ImageByteCount(const raster_descriptor_t& descriptor);
