// Large uninitialised buffers (rasters, images) that fault in huge pages where the kernel allows it.
#pragma once

#include <cstddef>
#include <functional>

// A page-aligned buffer of uninitialised bytes, mapped straight from the kernel. Buffers of a huge
// page or more are aligned to the huge-page size and advised to be backed by huge pages, so the first
// write into them costs one fault per huge page instead of one per 4 KiB page; where the kernel
// refuses the advice they fall back to ordinary pages without a word. Nothing is written into the
// buffer here: the first write of each page is its caller's. Any thread; one owner at a time.
class LargeBuffer {
public:
    LargeBuffer() noexcept = default;
    // Throws std::bad_alloc when the memory cannot be had. A size of 0 still gives a valid address.
    explicit LargeBuffer(std::size_t bytes);
    ~LargeBuffer();
    LargeBuffer(LargeBuffer&& other) noexcept;
    LargeBuffer& operator=(LargeBuffer&& other) noexcept;
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;

    unsigned char* Data() const noexcept { return m_data; }
    // The size asked for (the mapping may be rounded up to whole pages).
    std::size_t Size() const noexcept { return m_size; }
    explicit operator bool() const noexcept { return m_data != nullptr; }

    // Frees the memory now; the buffer is then empty.
    void Reset() noexcept;
    // Hands the memory to the caller, who gives it back with Adopt; the buffer is then empty.
    unsigned char* Release() noexcept;
    // Takes back memory that Release handed out, with the size it had.
    static LargeBuffer Adopt(unsigned char* data, std::size_t bytes) noexcept;

    // Has the kernel back every page now (huge pages where it can), a slice of a few MB at a time,
    // asking stop between slices; false when stop ended it early. Another thread of the process that
    // maps memory meanwhile waits for one slice at most. For a buffer that is filled later on a clock
    // of its own (a raster while the stage travels): its first writes then cost no faults.
    bool Prefault(const std::function<bool()>& stop = nullptr) noexcept;

    // Tells the kernel that the contents are no longer needed: it may take the pages back when memory
    // runs short, and pages it took read as zero. Writing a page makes it the buffer's again.
    void DiscardContents() noexcept;

    // Makes [begin, begin + length) read zero without bringing in pages the buffer never used: the
    // whole pages inside the range are given back to the kernel (a private anonymous mapping reads
    // them as zero from then on), and only the partial pages at its two edges are written, and those
    // only where they hold something. So clearing the unused part of a large image costs neither
    // memory nor a pass over it. The range lies inside memory a LargeBuffer handed out (Data(),
    // Release()), which is what the host image library's images are. Any thread that may write the
    // range.
    static void ClearRange(unsigned char* begin, std::size_t length) noexcept;

    // Whether buffers of this size are aligned and advised for huge pages in this process.
    static bool UsesHugePages(std::size_t bytes) noexcept;
    // The huge-page size the kernel reports (2 MiB where it says nothing).
    static std::size_t HugePageSize() noexcept;
    // The memory the kernel could hand out now without swapping (MemAvailable); 0 when it cannot tell.
    static std::size_t AvailableMemory() noexcept;

private:
    unsigned char* m_data = nullptr;
    std::size_t m_size = 0;
};
