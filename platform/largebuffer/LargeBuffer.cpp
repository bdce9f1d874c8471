// Large uninitialised buffers mapped from the kernel, aligned and advised for huge pages.
#include "LargeBuffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <string>
#include <new>
#include <utility>

namespace {

// Under AddressSanitizer the buffers come from its heap, so that a write past a raster's end is
// reported instead of landing silently in the rest of a page-rounded mapping.
#if defined(__SANITIZE_ADDRESS__)
const bool kSanitizerHeap = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
const bool kSanitizerHeap = true;
#else
const bool kSanitizerHeap = false;
#endif
#else
const bool kSanitizerHeap = false;
#endif

const std::size_t kDefaultHugePageSize = std::size_t(2) << 20;

std::size_t PageSize()
{
    static const std::size_t size = [] {
        const long reported = sysconf(_SC_PAGESIZE);
        return reported > 0 ? static_cast<std::size_t>(reported) : std::size_t(4096);
    }();
    return size;
}

bool IsPowerOfTwo(std::size_t value)
{
    return value != 0 && (value & (value - 1)) == 0;
}

// Rounds up to a multiple of a power of two; bad_alloc when the result would not fit.
std::size_t RoundUp(std::size_t value, std::size_t alignment)
{
    if (value > SIZE_MAX - (alignment - 1))
        throw std::bad_alloc();
    return (value + alignment - 1) & ~(alignment - 1);
}

// The bytes actually mapped for a buffer of the given size: whole pages, and whole huge pages when the
// buffer is backed by them (so that its last part is a huge page too).
std::size_t MappedBytes(std::size_t bytes)
{
    const std::size_t unit = LargeBuffer::UsesHugePages(bytes) ? LargeBuffer::HugePageSize() : PageSize();
    return RoundUp(bytes == 0 ? 1 : bytes, unit);
}

unsigned char* Allocate(std::size_t bytes)
{
    if (kSanitizerHeap) {
        void* memory = std::malloc(bytes == 0 ? 1 : bytes);
        if (!memory)
            throw std::bad_alloc();
        return static_cast<unsigned char*>(memory);
    }
    const std::size_t mapped = MappedBytes(bytes);
    if (!LargeBuffer::UsesHugePages(bytes)) {
        void* memory = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            throw std::bad_alloc();
        return static_cast<unsigned char*>(memory);
    }
    // Over-map by one huge page, then give back the unaligned head and the tail: the kernel backs
    // only huge-page-aligned ranges with huge pages.
    const std::size_t huge = LargeBuffer::HugePageSize();
    const std::size_t reserved = RoundUp(mapped + huge, PageSize());
    void* memory = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        throw std::bad_alloc();
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t aligned = (start + huge - 1) & ~(static_cast<std::uintptr_t>(huge) - 1);
    const std::size_t head = aligned - start;
    const std::size_t tail = reserved - head - mapped;
    if (head > 0)
        munmap(memory, head);
    if (tail > 0)
        munmap(reinterpret_cast<void*>(aligned + mapped), tail);
    // Refused where the kernel has no transparent huge pages: ordinary pages serve as well.
    madvise(reinterpret_cast<void*>(aligned), mapped, MADV_HUGEPAGE);
    return reinterpret_cast<unsigned char*>(aligned);
}

void Free(unsigned char* data, std::size_t bytes) noexcept
{
    if (!data)
        return;
    if (kSanitizerHeap)
        std::free(data);
    else
        munmap(data, MappedBytes(bytes));
}

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels refuse it and the pages are written instead
#endif

// Slices of the prefault. The kernel keeps the process's memory map locked for the whole of a slice,
// and every other thread that maps or unmaps memory meanwhile (a request buffer, a thread's stack, a
// heap that grows) waits for it: two huge pages keep that wait, and the time until a stop is seen,
// to about a millisecond, for a few percent of the prefault's throughput.
const std::size_t kPrefaultSlice = std::size_t(4) << 20;

// One write into every page, which makes the kernel map it (and clear it) now.
void TouchPages(unsigned char* begin, std::size_t length) noexcept
{
    volatile unsigned char* const bytes = begin;
    for (std::size_t offset = 0; offset < length; offset += PageSize())
        bytes[offset] = 0;
    if (length > 0)
        bytes[length - 1] = 0;
}

// Whether the page at `address` may hold anything but zeros: it is in memory or swapped out. A page
// that was never used (or was given back) is neither, and reads as zero; but even a read would bring
// it in (a huge page's worth, where the buffer is advised for huge pages), so it is not looked at.
// Where the kernel does not tell, the page counts as used.
bool PageInUse(const void* address) noexcept
{
    const int pagemap = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (pagemap < 0)
        return true;
    std::uint64_t entry = 0;
    const off_t at = static_cast<off_t>(reinterpret_cast<std::uintptr_t>(address) / PageSize() * sizeof entry);
    const bool known = pread(pagemap, &entry, sizeof entry, at) == static_cast<ssize_t>(sizeof entry);
    close(pagemap);
    const std::uint64_t presentOrSwapped = (std::uint64_t(1) << 63) | (std::uint64_t(1) << 62);
    return !known || (entry & presentOrSwapped) != 0;
}

// Writes zeros over a part of one page, unless the page was never used or the part reads zero already.
void ClearInPage(unsigned char* begin, std::size_t length) noexcept
{
    if (length == 0 || !PageInUse(begin))
        return;
    for (std::size_t offset = 0; offset < length; ++offset) {
        if (begin[offset] != 0) {
            std::memset(begin + offset, 0, length - offset);
            return;
        }
    }
}

}  // namespace

LargeBuffer::LargeBuffer(std::size_t bytes) : m_data(Allocate(bytes)), m_size(bytes)
{
}

LargeBuffer::~LargeBuffer()
{
    Reset();
}

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0))
{
}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept
{
    if (this != &other) {
        Reset();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

void LargeBuffer::Reset() noexcept
{
    Free(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
}

unsigned char* LargeBuffer::Release() noexcept
{
    m_size = 0;
    return std::exchange(m_data, nullptr);
}

LargeBuffer LargeBuffer::Adopt(unsigned char* data, std::size_t bytes) noexcept
{
    LargeBuffer buffer;
    buffer.m_data = data;
    buffer.m_size = data ? bytes : 0;
    return buffer;
}

bool LargeBuffer::Prefault(const std::function<bool()>& stop) noexcept
{
    for (std::size_t offset = 0; offset < m_size; offset += kPrefaultSlice) {
        if (stop && stop())
            return false;
        const std::size_t length = std::min(kPrefaultSlice, m_size - offset);
        unsigned char* const begin = m_data + offset;
        // The sanitizer's heap is not page-aligned: its buffers are written instead.
        if (kSanitizerHeap || madvise(begin, RoundUp(length, PageSize()), MADV_POPULATE_WRITE) != 0)
            TouchPages(begin, length);
    }
    return true;
}

void LargeBuffer::DiscardContents() noexcept
{
    if (m_data && !kSanitizerHeap)
        madvise(m_data, MappedBytes(m_size), MADV_FREE);
}

void LargeBuffer::ClearRange(unsigned char* begin, std::size_t length) noexcept
{
    if (length == 0)
        return;
    // The sanitizer's heap is no mapping of our own to give pages back from.
    if (kSanitizerHeap) {
        std::memset(begin, 0, length);
        return;
    }
    const std::uintptr_t page = PageSize();
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(begin);
    const std::uintptr_t end = start + length;
    const std::uintptr_t wholeBegin = (start + page - 1) & ~(page - 1);
    const std::uintptr_t wholeEnd = end & ~(page - 1);
    if (wholeBegin >= wholeEnd) {
        // Inside one page, or across the boundary of two.
        const std::uintptr_t boundary = std::min(wholeBegin, end);
        ClearInPage(begin, boundary - start);
        ClearInPage(reinterpret_cast<unsigned char*>(boundary), end - boundary);
        return;
    }
    ClearInPage(begin, wholeBegin - start);
    ClearInPage(reinterpret_cast<unsigned char*>(wholeEnd), end - wholeEnd);
    void* const whole = reinterpret_cast<void*>(wholeBegin);
    if (madvise(whole, wholeEnd - wholeBegin, MADV_DONTNEED) != 0)
        std::memset(whole, 0, wholeEnd - wholeBegin);
}

bool LargeBuffer::UsesHugePages(std::size_t bytes) noexcept
{
    return !kSanitizerHeap && bytes >= HugePageSize();
}

std::size_t LargeBuffer::HugePageSize() noexcept
{
    static const std::size_t size = [] {
        std::size_t reported = 0;
        std::ifstream file("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size");
        if (!(file >> reported) || !IsPowerOfTwo(reported) || reported < PageSize())
            reported = kDefaultHugePageSize;
        return reported;
    }();
    return size;
}

std::size_t LargeBuffer::AvailableMemory() noexcept
{
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    const std::string field = "MemAvailable:";
    while (std::getline(meminfo, line))
        if (line.rfind(field, 0) == 0)
            return static_cast<std::size_t>(std::strtoull(line.c_str() + field.size(), nullptr, 10)) * 1024;
    return 0;
}
