// Bounded formatted writers: sprintf_s, snprintf_s, snprintf_trunc_s and their argument-list
// forms, all on the library's own output engine.
#include "util_bounded.h"
#include "util_bounded_inline.h"
#include "util_format_internal.h"

using util_bounded::dest_max_ok;
using util_bounded::kMaxDest;
using util_format::kOutRefused;
using util_format::kOutTruncated;
using util_format::output_front;

namespace {

// The checks every writer makes before formatting; true when the writer may go on.
bool writer_args_ok(char *dest, size_t destMax, const char *format)
{
    // A missing format still leaves an empty string, but only when destMax is in range; with a
    // size of 0 there is no byte that may be written.
    if (format == nullptr || dest == nullptr) {
        if (dest_max_ok(destMax) && dest != nullptr) {
            dest[0] = '\0';
        }
        return false;
    }
    return dest_max_ok(destMax);
}

} // namespace

extern "C" {

int vsprintf_s(char *dest, size_t destMax, const char *format, va_list ap)
{
    if (!writer_args_ok(dest, destMax, format)) {
        return -1;
    }
    // The cast keeps the value, since writer_args_ok has limited destMax to 0x7FFFFFFF.
    const int n = output_front(dest, static_cast<int>(destMax), format, ap);
    if (n >= 0) {
        return n;
    }
    // Text that does not fit is discarded whole here, unlike in the truncating writers.
    dest[0] = '\0';
    return -1;
}

int sprintf_s(char *dest, size_t destMax, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int n = vsprintf_s(dest, destMax, format, ap);
    va_end(ap);
    return n;
}

int vsnprintf_s(char *dest, size_t destMax, size_t count, const char *format, va_list ap)
{
    if (!writer_args_ok(dest, destMax, format)) {
        return -1;
    }
    // A count of (size_t)-1 is let through as "no limit of its own": it is never below destMax, so
    // the call takes the whole-buffer path further down.
    if (count >= kMaxDest && count != static_cast<size_t>(-1)) {
        dest[0] = '\0';
        return -1;
    }
    // Here count characters and the NUL fit. With destMax 10 and count 4 the engine gets 5 bytes,
    // so "abcdef" leaves "abcd" and returns -1.
    if (destMax > count) {
        const int n = output_front(dest, static_cast<int>(count + 1), format, ap);
        if (n >= 0) {
            return n;
        }
        if (n == kOutRefused) {
            dest[0] = '\0';
        }
        return -1; // truncated: the first count characters stay, terminated
    }
    // The buffer is the tighter limit, so running out of room is an error: destMax 4 and count 10
    // turn "abcdef" into an empty string and -1.
    const int n = output_front(dest, static_cast<int>(destMax), format, ap);
    if (n >= 0) {
        return n;
    }
    dest[0] = '\0';
    return -1;
}

int snprintf_s(char *dest, size_t destMax, size_t count, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int n = vsnprintf_s(dest, destMax, count, format, ap);
    va_end(ap);
    return n;
}

int vsnprintf_trunc_s(char *dest, size_t destMax, const char *format, va_list ap)
{
    if (!writer_args_ok(dest, destMax, format)) {
        return -1;
    }
    const int n = output_front(dest, static_cast<int>(destMax), format, ap);
    if (n >= 0) {
        return n;
    }
    // Truncation counts as success and returns the characters kept, not the length needed as C
    // snprintf does. A buffer of 8 returns 7 both for cut text and for text of exactly 7
    // characters.
    if (n == kOutTruncated) {
        return static_cast<int>(destMax - 1);
    }
    dest[0] = '\0';
    return -1;
}

int snprintf_trunc_s(char *dest, size_t destMax, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int n = vsnprintf_trunc_s(dest, destMax, format, ap);
    va_end(ap);
    return n;
}

} // extern "C"
