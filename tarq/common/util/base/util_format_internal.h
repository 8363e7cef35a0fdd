// Entry points of the library's own formatting engines, shared by the bounded writers and readers.
#ifndef UTIL_FORMAT_INTERNAL_H
#define UTIL_FORMAT_INTERNAL_H

#include <cstdarg>
#include <cstddef>

namespace util_format {

// Answers of the output front.
constexpr int kOutRefused = -1;  // format refused; buffer[0] is NUL
constexpr int kOutTruncated = -2; // did not fit; the first size - 1 bytes kept, buffer[size - 1] NUL

// Formats into buffer[0, size) (size 1 to 0x7FFFFFFF) and answers the count written without the
// terminator, kOutRefused or kOutTruncated. The output is always terminated.
int output_front(char *buffer, int size, const char *format, va_list ap);

// Answers of the input engine besides a count of assigned fields.
constexpr int kInFailed = -1;

// Reads fields from text (terminated, length 1 to 0x7FFFFFFF) by format: the number of fields
// assigned, or kInFailed.
int input_engine(const char *text, const char *format, va_list ap);

// Empties the destination of the format's first conversion when it is a c, s or [ field (for
// overLong: an s field only), as the reader does before refusing an empty or over-long text.
void input_clear_first(const char *format, bool overLong, va_list ap);

} // namespace util_format

#endif
