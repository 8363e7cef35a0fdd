// Bounded formatted reader: sscanf_s and vsscanf_s, the front of the library's own input engine.
#include "util_bounded.h"
#include "util_bounded_inline.h"
#include "util_format_internal.h"

#include <cstring>

extern "C" {

int vsscanf_s(const char *buffer, const char *format, va_list ap)
{
    if (buffer == nullptr || format == nullptr) {
        return -1;
    }
    const size_t len = strnlen(buffer, util_bounded::kMaxDest + 1);
    if (len == 0 || len > util_bounded::kMaxDest) {
        util_format::input_clear_first(format, len != 0, ap);
        return -1;
    }
    const int n = util_format::input_engine(buffer, format, ap);
    return n < 0 ? -1 : n;
}

int sscanf_s(const char *buffer, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int n = vsscanf_s(buffer, format, ap);
    va_end(ap);
    return n;
}

} // extern "C"
