// Inline copies and fills of short counts for the bounded functions: 8-byte moves when the
// addresses allow it, single bytes otherwise, no library call.
#ifndef UTIL_BOUNDED_INLINE_H
#define UTIL_BOUNDED_INLINE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace util_bounded {

constexpr size_t kMaxDest = 0x7FFFFFFFUL;
constexpr size_t kInlineCopyMax = 64;
constexpr size_t kInlineFillMax = 32;
constexpr size_t kInlineStrCopyMax = 32;

inline bool dest_max_ok(size_t destMax)
{
    return destMax != 0 && destMax <= kMaxDest;
}

inline uintptr_t addr(const void *p)
{
    return reinterpret_cast<uintptr_t>(p);
}

inline bool both_aligned8(const void *a, const void *b)
{
    return ((addr(a) | addr(b)) & 7U) == 0;
}

// The caller has checked that the regions are disjoint.
inline void copy_short(void *dest, const void *src, size_t count)
{
    auto *d = static_cast<unsigned char *>(dest);
    const auto *s = static_cast<const unsigned char *>(src);
    if (both_aligned8(d, s)) {
        for (; count >= 8; count -= 8, d += 8, s += 8) {
            uint64_t w;
            __builtin_memcpy(&w, s, 8);
            __builtin_memcpy(d, &w, 8);
        }
    }
    for (; count != 0; --count) {
        *d++ = *s++;
    }
}

inline void fill_short(void *dest, int c, size_t count)
{
    auto *d = static_cast<unsigned char *>(dest);
    const auto byte = static_cast<unsigned char>(c);
    if ((byte == 0 || byte == 0xFF) && (addr(d) & 7U) == 0) {
        const uint64_t w = byte == 0 ? 0 : ~uint64_t{0};
        for (; count >= 8; count -= 8, d += 8) {
            __builtin_memcpy(d, &w, 8);
        }
    }
    for (; count != 0; --count) {
        *d++ = byte;
    }
}

} // namespace util_bounded

#endif
