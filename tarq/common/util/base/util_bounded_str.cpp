// Bounded string functions: strcpy_s, strncpy_s, strcat_s, strncat_s and strtok_s. A failure
// that touches the destination leaves it an empty string.
#include "util_bounded.h"
#include "util_bounded_inline.h"

#include <cstring>

using namespace util_bounded;

namespace {

// [a, a + alen) and [b, b + blen) where one start lies strictly inside the other region.
bool starts_inside(const char *a, size_t alen, const char *b, size_t blen)
{
    // Equal starts give false, so callers handle dest == src themselves. With both lengths 6,
    // starts 100 and 104 overlap, while 100 and 106 only touch.
    const uintptr_t x = addr(a);
    const uintptr_t y = addr(b);
    return (x > y && x - y < blen) || (y > x && y - x < alen);
}

// Counts the first eight characters inline; most sources are short.
size_t short_strnlen(const char *s, size_t max)
{
    size_t n = 0;
    while (n < max && n < 8) {
        if (s[n] == '\0') {
            return n;
        }
        ++n;
    }
    // Stopping at max must not read further; otherwise the count goes on from the ninth character,
    // so a length of 12 comes out as 8 + 4.
    return n == max ? n : n + strnlen(s + n, max - n);
}

// Shared by strcat_s and strncat_s once the NULL and range checks have passed; sl is the
// length of src as each function counts it.
int append(char *dest, size_t destMax, const char *src, size_t dl, size_t sl)
{
    const uintptr_t d = addr(dest);
    const uintptr_t s = addr(src);
    // The result takes dl + sl characters and a NUL, hence <=. With dl 3 and sl 2 a source at dest
    // + 5 would be hit by the NUL, one at dest + 6 would not.
    const bool overlapping = (d < s && s - d <= dl + sl) || (d > s && d - s <= sl);
    if (overlapping) {
        // With no NUL in dest and src starting at or behind its end, the missing terminator is
        // reported rather than the overlap.
        const bool unterminated = dl == destMax && s >= d + dl;
        dest[0] = '\0';
        return unterminated ? BOUNDED_EINVAL_AND_RESET : BOUNDED_EOVERLAP_AND_RESET;
    }
    // Strictly greater leaves room for the NUL: 3 + 4 characters need destMax 8. Appending a
    // string to itself passes the overlap test and is refused here.
    if (destMax > dl + sl && dest != src) {
        std::memcpy(dest + dl, src, sl);
        dest[dl + sl] = '\0';
        return EOK;
    }
    dest[0] = '\0';
    return dl == destMax ? BOUNDED_EINVAL_AND_RESET : BOUNDED_ERANGE_AND_RESET;
}

} // namespace

extern "C" {

int strcpy_s(char *dest, size_t destMax, const char *src)
{
    if (dest_max_ok(destMax) && dest != nullptr && src != nullptr && dest != src) {
        // Counts the NUL. For destMax 4, "abc" gives 4 and is copied, while "abcd" gives 5 and
        // drops to the error checks below.
        const size_t n = strnlen(src, destMax) + 1;
        if (n <= destMax) {
            if (starts_inside(dest, n, src, n)) {
                dest[0] = '\0';
                return BOUNDED_EOVERLAP_AND_RESET;
            }
            if (n <= kInlineStrCopyMax) {
                copy_short(dest, src, n);
            } else {
                std::memcpy(dest, src, n);
            }
            return EOK;
        }
    }
    // Only requests the fast path refused arrive here. The size is judged first, because no byte
    // of dest may be written until it is known to be in range.
    if (!dest_max_ok(destMax)) {
        return BOUNDED_ERANGE;
    }
    if (dest == nullptr) {
        return BOUNDED_EINVAL;
    }
    if (src == nullptr) {
        dest[0] = '\0';
        return BOUNDED_EINVAL_AND_RESET;
    }
    // Copying a string onto itself succeeds without a write, provided it ends within destMax.
    if (dest == src && strnlen(src, destMax) < destMax) {
        return EOK;
    }
    dest[0] = '\0';
    return BOUNDED_ERANGE_AND_RESET;
}

int strncpy_s(char *dest, size_t destMax, const char *src, size_t count)
{
    if (!dest_max_ok(destMax)) {
        return BOUNDED_ERANGE;
    }
    if (dest == nullptr) {
        return BOUNDED_EINVAL;
    }
    if (src == nullptr) {
        dest[0] = '\0';
        return BOUNDED_EINVAL_AND_RESET;
    }
    if (count > kMaxDest) {
        dest[0] = '\0';
        return BOUNDED_ERANGE_AND_RESET;
    }
    if (count == 0) {
        dest[0] = '\0';
        return EOK;
    }
    size_t len;
    // A count below destMax may cut the source: destMax 8 and count 3 make "abc" of "abcdef".
    // Otherwise the source must end within destMax, or dest is reset.
    if (count < destMax) {
        len = strnlen(src, count);
    } else {
        len = strnlen(src, destMax);
        if (len == destMax) {
            dest[0] = '\0';
            return BOUNDED_ERANGE_AND_RESET;
        }
    }
    const uintptr_t d = addr(dest);
    const uintptr_t s = addr(src);
    // Uses <= because dest[len] is written too; a source starting exactly there would lose its
    // first character.
    if ((d > s && d - s <= len) || (s > d && s - d <= len)) {
        dest[0] = '\0';
        return BOUNDED_EOVERLAP_AND_RESET;
    }
    // Equal pointers pass the overlap test; then only the NUL is written, which shortens the
    // string in place.
    if (dest != src) {
        std::memcpy(dest, src, len);
    }
    dest[len] = '\0';
    return EOK;
}

int strcat_s(char *dest, size_t destMax, const char *src)
{
    if (!dest_max_ok(destMax)) {
        return BOUNDED_ERANGE;
    }
    if (dest == nullptr) {
        return BOUNDED_EINVAL;
    }
    if (src == nullptr) {
        dest[0] = '\0';
        return BOUNDED_EINVAL_AND_RESET;
    }
    const size_t dl = strnlen(dest, destMax);
    // The cap is enough to detect a source that is too long: dl + sl then equals destMax, which
    // append refuses.
    const size_t sl = short_strnlen(src, destMax - dl);
    return append(dest, destMax, src, dl, sl);
}

int strncat_s(char *dest, size_t destMax, const char *src, size_t count)
{
    if (!dest_max_ok(destMax)) {
        return BOUNDED_ERANGE;
    }
    if (dest == nullptr) {
        return BOUNDED_EINVAL;
    }
    if (src == nullptr) {
        dest[0] = '\0';
        return BOUNDED_EINVAL_AND_RESET;
    }
    if (count > kMaxDest) {
        dest[0] = '\0';
        return BOUNDED_ERANGE_AND_RESET;
    }
    const size_t dl = strnlen(dest, destMax);
    // Limited by count alone, not by the room left; append compares the sum with destMax.
    const size_t sl = strnlen(src, count);
    return append(dest, destMax, src, dl, sl);
}

char *strtok_s(char *str, const char *delimiters, char **context)
{
    if (context == nullptr || delimiters == nullptr) {
        return nullptr;
    }
    // A string starts a new scan, and NULL resumes where *context was left.
    char *p = str != nullptr ? str : *context;
    if (p == nullptr) {
        return nullptr;
    }
    // Skipping the whole run means no empty tokens: "a,,b" split at "," gives "a", "b", then NULL.
    p += strspn(p, delimiters);
    if (*p == '\0') {
        *context = p;
        return nullptr;
    }
    char *token = p;
    p += strcspn(p, delimiters);
    // The delimiter is overwritten in the caller's string. At the end of the text p stays on the
    // NUL, so the next call finds nothing.
    if (*p != '\0') {
        *p++ = '\0';
    }
    *context = p;
    return token;
}

} // extern "C"
