// Writes a host raster to a TIFF file.
#pragma once

#include <string>

#include "lattice/raster.h"

// Writes the raster to path + ".part", then renames it to path. 8 or 16 bits per sample as the
// descriptor says, with its resolutions as TIFF resolution tags. Throws std::runtime_error.
void WriteRasterTiff(const raster_descriptor_t& raster, const std::string& path);
