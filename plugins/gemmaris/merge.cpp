// The line merge of Gemmaris's camera: grabber 1's line left, grabber 2's line right, N camera
// lines summed into each 16-bit output line and scaled to span the 16-bit range.
//
// Written for the compiler to vectorise: plain counted loops over restrict pointers, one per sample
// type, with no branch inside.
#include <algorithm>
#include <cstring>

#include "camera.h"

namespace {

template <typename Sum>
void AddLine(Sum* __restrict sums, const unsigned char* __restrict line, int64_t samples)
{
    for (int64_t j = 0; j < samples; ++j)
        sums[j] = static_cast<Sum>(sums[j] + line[j]);
}

template <typename Sum>
void AddFourLines(Sum* __restrict sums, const unsigned char* __restrict l0, const unsigned char* __restrict l1,
                  const unsigned char* __restrict l2, const unsigned char* __restrict l3, int64_t samples)
{
    for (int64_t j = 0; j < samples; ++j)
        sums[j] = static_cast<Sum>(sums[j] + ((l0[j] + l1[j]) + (l2[j] + l3[j])));
}

template <typename Sum>
void AddEightLines(Sum* __restrict sums, const unsigned char* const* lines, int64_t samples)
{
    const unsigned char* __restrict l0 = lines[0];
    const unsigned char* __restrict l1 = lines[1];
    const unsigned char* __restrict l2 = lines[2];
    const unsigned char* __restrict l3 = lines[3];
    const unsigned char* __restrict l4 = lines[4];
    const unsigned char* __restrict l5 = lines[5];
    const unsigned char* __restrict l6 = lines[6];
    const unsigned char* __restrict l7 = lines[7];
    for (int64_t j = 0; j < samples; ++j)
        sums[j] = static_cast<Sum>(sums[j] + (((l0[j] + l1[j]) + (l2[j] + l3[j])) + ((l4[j] + l5[j]) + (l6[j] + l7[j]))));
}

// Adds lines first .. first + count - 1 of a block to the sums, eight (then four) lines a pass, so that
// the sums are read and written once for a group of lines rather than once for every line.
template <typename Sum>
void AddLines(Sum* sums, const raster_descriptor_t& block, int first, int count, int64_t samples)
{
    int i = first;
    for (; i + 8 <= first + count; i += 8) {
        const unsigned char* lines[8];
        for (int k = 0; k < 8; ++k)
            lines[k] = get_sl_pointer(block, i + k);
        AddEightLines(sums, lines, samples);
    }
    for (; i + 4 <= first + count; i += 4)
        AddFourLines(sums, get_sl_pointer(block, i), get_sl_pointer(block, i + 1), get_sl_pointer(block, i + 2),
                     get_sl_pointer(block, i + 3), samples);
    for (; i < first + count; ++i)
        AddLine(sums, get_sl_pointer(block, i), samples);
}

// Each sum s becomes the truncation of the single-precision product s x f, stored modulo 65536.
template <typename Sum>
void ScaleLine(uint16_t* __restrict out, const Sum* __restrict sums, int64_t samples, float f)
{
    for (int64_t j = 0; j < samples; ++j)
        out[j] = static_cast<uint16_t>(static_cast<int32_t>(static_cast<float>(sums[j]) * f));
}

// The same in place, for sums kept in the output line itself.
void ScaleLineInPlace(uint16_t* line, int64_t samples, float f)
{
    for (int64_t j = 0; j < samples; ++j)
        line[j] = static_cast<uint16_t>(static_cast<int32_t>(static_cast<float>(line[j]) * f));
}

}  // namespace

bool CCamera::PairFitsOutput(const raster_descriptor_t& block1, const raster_descriptor_t& block2,
                             int64_t outputSamples)
{
    if (block1.width != block2.width || block1.height != block2.height || block1.width <= 0 || block1.height <= 0)
        return false;
    if (block1.bitsPerPixel != 24 || block2.bitsPerPixel != 24 || block1.channels != 3 || block2.channels != 3)
        return false;
    const int64_t lineBytes = static_cast<int64_t>(block1.width) * 3;
    if (block1.bitsPerLine / 8 < lineBytes || block2.bitsPerLine / 8 < lineBytes)
        return false;
    if (!block1.data || !block2.data)
        return false;
    return 2 * lineBytes <= outputSamples;
}

bool CCamera::MergeLines(const raster_descriptor_t& block1, const raster_descriptor_t& block2, int64_t frame)
{
    // The pair goes to the output lines its frame number gives; the lines of pairs that did not come
    // before it are cleared, and its own lines that belong to one of those stay out.
    const FramePlacement::Place place = m_capture.Placement().Deliver(frame, block1.height);
    const raster_descriptor_t& raster = m_capture.Raster();
    ClearMissingLines(place);
    const int n = m_linesPerOutputLine;
    const int64_t height = raster.height;
    const int64_t samples = static_cast<int64_t>(block1.width) * block1.channels;  // L
    const size_t outputBytes = get_sl_size(raster) / 8;
    const float f = static_cast<float>(256.0 / n);
    const bool wide = !m_wideLine.empty();
    if (place.lines > 0)
        m_cameraLineCount = place.firstCameraLine;
    int i = place.skip;
    const int end = place.skip + place.lines;
    while (i < end) {
        if (!m_outputLine) {
            const int line = static_cast<int>(m_cameraLineCount / n);
            m_outputLine = reinterpret_cast<uint16_t*>(get_sl_pointer(raster, line));
            std::memset(m_outputLine, 0, outputBytes);
            if (wide)
                std::memset(m_wideLine.data(), 0, m_wideLine.size() * sizeof(uint32_t));
        }
        // The lines of this block that belong to the open output line, summed in one go.
        const int run = static_cast<int>(std::min<int64_t>(end - i, n - m_cameraLineCount % n));
        if (wide) {
            AddLines(m_wideLine.data(), block1, i, run, samples);
            AddLines(m_wideLine.data() + samples, block2, i, run, samples);
        } else {
            AddLines(m_outputLine, block1, i, run, samples);
            AddLines(m_outputLine + samples, block2, i, run, samples);
        }
        i += run;
        m_cameraLineCount += run;
        if (m_cameraLineCount % n == 0) {
            if (wide)
                ScaleLine(m_outputLine, m_wideLine.data(), 2 * samples, f);
            else
                ScaleLineInPlace(m_outputLine, 2 * samples, f);
            m_outputLine = nullptr;
        }
        // Whole output lines done, so the figure reaches 100 only with the last one.
        const int64_t done = m_cameraLineCount / n;
        m_capture.SetProgress(static_cast<double>(done) * 100.0 / static_cast<double>(height));
    }
    return place.complete;
}
