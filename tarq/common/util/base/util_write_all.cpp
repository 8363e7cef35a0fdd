// Writes of a whole buffer to a descriptor.
#include "util_write_all.h"

#include <unistd.h>

#include <cerrno>

// Advances past the bytes each write took; EINTR repeats the call, a zero or other negative result
// gives false, and length 0 succeeds.
bool UTIL_WriteAll(int fd, const void *data, size_t len)
{
    const char *p = static_cast<const char *>(data);
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}
