// Bounded memory functions: memcpy_s, memmove_s, memset_s and their inline variants for short
// counts. Every check happens before the destination is touched.
#include "util_bounded.h"
#include "util_bounded_inline.h"

#include <cstring>

using namespace util_bounded;

namespace {

// Neither region starts inside the other; equal pointers do not count as disjoint.
bool disjoint(const void *dest, const void *src, size_t count)
{
    const uintptr_t d = addr(dest);
    const uintptr_t s = addr(src);
    return (d > s && d - s >= count) || (s > d && s - d >= count);
}

bool overlap(const void *dest, const void *src, size_t count)
{
    const uintptr_t d = addr(dest);
    const uintptr_t s = addr(src);
    return (d > s && d - s < count) || (s > d && s - d < count);
}

// The first checks of the copy functions, in their order: a result code, or -1 to go on.
int copy_prechecks(void *dest, size_t destMax, const void *src, size_t count)
{
    if (!dest_max_ok(destMax)) {
        return BOUNDED_ERANGE;
    }
    if (dest == nullptr) {
        return BOUNDED_EINVAL;
    }
    if (src == nullptr) {
        std::memset(dest, 0, destMax);
        return BOUNDED_EINVAL_AND_RESET;
    }
    if (count > destMax) {
        std::memset(dest, 0, destMax);
        return BOUNDED_ERANGE_AND_RESET;
    }
    return -1;
}

// The slow path shared by memcpy_s and its fixed variants, taken only when the fast path
// refused the request.
int memcpy_error(void *dest, size_t destMax, const void *src, size_t count)
{
    if (int rc = copy_prechecks(dest, destMax, src, count); rc != -1) {
        return rc;
    }
    if (dest == src) {
        return EOK;
    }
    if (overlap(dest, src, count)) {
        std::memset(dest, 0, destMax);
        return BOUNDED_EOVERLAP_AND_RESET;
    }
    return EOK; // count 0
}

int memset_error(void *dest, size_t destMax, int c, size_t count)
{
    if (!dest_max_ok(destMax)) {
        return BOUNDED_ERANGE;
    }
    if (dest == nullptr) {
        return BOUNDED_EINVAL;
    }
    (void)count; // only count > destMax is left
    std::memset(dest, c, destMax);
    return BOUNDED_ERANGE_AND_RESET;
}

bool copy_fits(void *dest, size_t destMax, const void *src, size_t count)
{
    return count <= destMax && dest != nullptr && src != nullptr && count != 0 &&
           disjoint(dest, src, count);
}

int copy_fixed(void *dest, size_t destMax, const void *src, size_t count, size_t upper)
{
    if (destMax <= upper && copy_fits(dest, destMax, src, count)) {
        if (count <= kInlineCopyMax) {
            copy_short(dest, src, count);
        } else {
            std::memcpy(dest, src, count);
        }
        return EOK;
    }
    return memcpy_error(dest, destMax, src, count);
}

int fill_fixed(void *dest, size_t destMax, int c, size_t count, size_t upper)
{
    if (count <= destMax && dest != nullptr && destMax <= upper) {
        if (count <= kInlineFillMax) {
            fill_short(dest, c, count);
        } else {
            std::memset(dest, c, count);
        }
        return EOK;
    }
    return memset_error(dest, destMax, c, count);
}

} // namespace

extern "C" {

int memcpy_s(void *dest, size_t destMax, const void *src, size_t count)
{
    if (destMax <= kMaxDest && copy_fits(dest, destMax, src, count)) {
        std::memcpy(dest, src, count);
        return EOK;
    }
    return memcpy_error(dest, destMax, src, count);
}

int memmove_s(void *dest, size_t destMax, const void *src, size_t count)
{
    if (int rc = copy_prechecks(dest, destMax, src, count); rc != -1) {
        return rc;
    }
    if (dest != src && count != 0) {
        std::memmove(dest, src, count);
    }
    return EOK;
}

int memset_s(void *dest, size_t destMax, int c, size_t count)
{
    // A destMax of 0 with a count of 0 passes here and does nothing.
    if (count <= destMax && dest != nullptr && destMax <= kMaxDest) {
        std::memset(dest, c, count);
        return EOK;
    }
    return memset_error(dest, destMax, c, count);
}

int memcpy_s_fixed(void *dest, size_t destMax, const void *src, size_t count)
{
    return copy_fixed(dest, destMax, src, count, kMaxDest);
}

int memcpy_s_fixed_unchecked(void *dest, size_t destMax, const void *src, size_t count)
{
    return copy_fixed(dest, destMax, src, count, SIZE_MAX);
}

int memset_s_fixed(void *dest, size_t destMax, int c, size_t count)
{
    return fill_fixed(dest, destMax, c, count, kMaxDest);
}

int memset_s_fixed_unchecked(void *dest, size_t destMax, int c, size_t count)
{
    return fill_fixed(dest, destMax, c, count, SIZE_MAX);
}

} // extern "C"
