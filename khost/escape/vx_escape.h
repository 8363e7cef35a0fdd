// A caller's text made safe for one log line: every byte that could end the line, start another
// or steer a terminal is written as an escape. Shared by khost (the kernel offers it to modules,
// as printk's "%pE"), the modules and the programs, so that every log tells such text the same way.
//
// What is written for each byte of the text:
//   printable ASCII (0x20..0x7e) except '\'   itself
//   '\'                                       "\\"
//   0x07 0x0c 0x0a 0x0d 0x09 0x0b 0x1b        "\a" "\f" "\n" "\r" "\t" "\v" "\e"
//   any other byte (controls, 0x7f, 0x80..0xff) '\' and three octal digits ("\001", "\303")
// so the result holds printable ASCII only, and reading it back is unambiguous. A text in UTF-8
// shows its bytes outside ASCII as octal escapes. The text ends at its first NUL or after its
// given number of bytes, whichever comes first (a fixed field of a record need not be terminated).
#ifndef VX_ESCAPE_H
#define VX_ESCAPE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Room of one escaped text for one log statement: as much as one driver log line holds. */
#define VX_ESCAPED_TEXT_LEN 512
/* A text length for "up to its NUL". */
#define VX_ESCAPE_TO_NUL ((size_t)-1)

/* Writes the escaped text into out (outSize bytes, terminated whenever outSize > 0). A text whose
 * escapes do not all fit is cut before the first escape that does not fit whole. NULL text
 * writes "(null)". Returns the number of characters written, without the terminator. */
size_t VX_EscapeText(char *out, size_t outSize, const char *text, size_t textLen);

/* One escaped text, returned by value so that it can stand as the argument of a "%s". */
typedef struct {
    char acText[VX_ESCAPED_TEXT_LEN];
} VX_ESCAPED_T;

VX_ESCAPED_T VX_Escaped(const char *text, size_t textLen);

#ifdef __cplusplus
}

// The argument of a "%s" of a log statement: VX_ESC(pcName) for a terminated text, VX_ESCN(field)
// for a fixed character field of a record (up to its NUL or its size), VX_ESCL(pcText, n) for at
// most n bytes of a text (in place of a "%.*s" or "%.ns" precision). The escaped copy lives
// until the end of the statement; where a statement is filtered or rate-limited before its
// arguments are evaluated, nothing is escaped for a line that is not written.
template <typename T, size_t N>
constexpr size_t VX_FieldBytes(const T (&)[N])
{
    static_assert(sizeof(T) == 1, "a text field holds bytes");
    return N;
}
#define VX_ESC(text) (VX_Escaped((text), VX_ESCAPE_TO_NUL).acText)
#define VX_ESCL(text, len) (VX_Escaped((text), static_cast<size_t>(len)).acText)
#define VX_ESCN(field) \
    (VX_Escaped(reinterpret_cast<const char *>(&(field)[0]), VX_FieldBytes(field)).acText)
#endif

#endif
