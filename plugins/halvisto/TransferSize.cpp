// How many bytes one Halvisto transfer reads, and which line counts it accepts.
#include "TransferSize.h"

#include <algorithm>

bool IsTransferableLineCount(int lines)
{
    return lines >= 0 && lines <= kMaxLineCount;
}

std::size_t ImageByteCount(const raster_descriptor_t& descriptor)
{
    const std::size_t guaranteedLine = static_cast<std::size_t>(std::max(descriptor.width, 0)) * 3;
    const std::size_t lineBytes = std::min<std::size_t>(get_sl_size(descriptor) >> 3, guaranteedLine);
    return lineBytes * static_cast<std::size_t>(std::max(descriptor.height, 0));
}
