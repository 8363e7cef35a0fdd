// Formatted output engine: a printf-style interpreter driven by its own state table, writing into
// a bounded stream that never passes the caller's buffer. Only floating-point conversions reach
// the C library, one at a time.
#include "util_format_internal.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>

namespace util_format {
namespace {

// Also the stack limit for convert_float, which takes a longer buffer from the heap.
constexpr int kWorkSize = 512;
// Equal to the work buffer, so a number padded to the largest precision fills it exactly.
constexpr int kMaxIntPrecision = 512;
constexpr long long kMaxStarValue = 214748360;
// Checked before another digit is appended: 21474836 * 10 + 9 = 214748369 still fits an int.
constexpr int kMaxBeforeDigit = 21474836;
// With the 351 extra bytes convert_float adds, this comes to 214748362; the long double limit plus
// its 4974 gives the same sum.
constexpr long long kMaxFloatPrecision = 214748011;
constexpr long long kMaxLongFloatPrecision = 214743388;
constexpr size_t kInlineBlockMax = 11;

// Index 16 holds the letter of the hex prefix, so the digit table also settles the case of 0x or
// 0X.
constexpr char kLowerDigits[] = "0123456789abcdefx";
constexpr char kUpperDigits[] = "0123456789ABCDEFX";

// Bounded output: room is what may still be written; a byte that does not fit makes room and
// count -1, and formatting stops.
struct Stream {
    // Starts at the full buffer size, terminator included. Exactly 0 means every byte is used and
    // none is left for the NUL; below 0 means a write was cut short.
    int room;
    char *cur;
    int count;
};

// Copies all n bytes, or as many as fit and then marks the stream as overflowed. Room must be 0 or
// more on entry, since a negative value would turn into a huge size_t; callers therefore stop at
// the first false.
bool put_block(Stream &s, const char *p, size_t n)
{
    if (n <= static_cast<size_t>(s.room)) {
        if (n > kInlineBlockMax) {
            std::memcpy(s.cur, p, n);
        } else {
            for (size_t i = 0; i < n; ++i) {
                s.cur[i] = p[i];
            }
        }
        s.cur += n;
        s.room -= static_cast<int>(n);
        s.count += static_cast<int>(n);
        return true;
    }
    std::memcpy(s.cur, p, static_cast<size_t>(s.room));
    s.cur += s.room;
    s.room = -1;
    s.count = -1;
    return false;
}

// A zero or negative n succeeds without writing, so callers can pass width minus length without
// checking whether the text is already wider than the field.
bool put_repeat(Stream &s, char c, long long n)
{
    if (n <= 0) {
        return true;
    }
    if (n <= s.room) {
        std::memset(s.cur, c, static_cast<size_t>(n));
        s.cur += n;
        s.room -= static_cast<int>(n);
        s.count += static_cast<int>(n);
        return true;
    }
    std::memset(s.cur, c, static_cast<size_t>(s.room));
    s.cur += s.room;
    s.room = -1;
    s.count = -1;
    return false;
}

// The struct lets the list be passed by reference even where va_list is an array type, so each
// conversion continues from the argument where the last one stopped.
struct Args {
    va_list ap;
};

// Character classes of the format and the state table over them.
enum Class : uint8_t { kOther, kPercent, kDot, kStar, kZero, kDigit, kFlag, kLength, kConv, kClasses };
// The order matters: the states up to kDone are the column numbers of kNext, and engine tests
// kAfterPercent to kLengthMod as one range for an unfinished conversion. kRefused has no column
// because engine returns as soon as it is reached.
enum State : uint8_t { kText, kAfterPercent, kFlags, kWidth, kAfterDot, kPrecision, kLengthMod, kDone, kRefused };

// The row is the class of the current character, the column the state before it. For "%-5d" the
// states are kAfterPercent, kFlags, kWidth, kDone. The kDone column equals the kText column, so
// plain text resumes after a conversion, and a second percent sign straight after the first goes
// to kText and is printed.
constexpr uint8_t kNext[kClasses][8] = {
    /* other   */ {kText, kRefused, kRefused, kRefused, kRefused, kRefused, kRefused, kText},
    /* percent */ {kAfterPercent, kText, kRefused, kRefused, kRefused, kRefused, kRefused, kAfterPercent},
    /* dot     */ {kText, kAfterDot, kAfterDot, kAfterDot, kRefused, kRefused, kRefused, kText},
    /* star    */ {kText, kWidth, kWidth, kRefused, kPrecision, kRefused, kRefused, kText},
    /* zero    */ {kText, kFlags, kFlags, kWidth, kPrecision, kPrecision, kRefused, kText},
    /* digit   */ {kText, kWidth, kWidth, kWidth, kPrecision, kPrecision, kRefused, kText},
    /* flag    */ {kText, kFlags, kFlags, kFlags, kRefused, kRefused, kRefused, kText},
    /* length  */ {kText, kLengthMod, kLengthMod, kLengthMod, kLengthMod, kLengthMod, kLengthMod, kText},
    /* conv    */ {kText, kDone, kDone, kDone, kDone, kDone, kDone, kText},
};

// Built at compile time. A letter not listed stays kOther and is refused inside a conversion; that
// covers n, so no conversion writes through a caller's pointer.
constexpr std::array<uint8_t, 256> make_classes()
{
    std::array<uint8_t, 256> t{};
    for (auto &c : t) {
        c = kOther;
    }
    t['%'] = kPercent;
    t['.'] = kDot;
    t['*'] = kStar;
    t['0'] = kZero;
    for (unsigned char c = '1'; c <= '9'; ++c) {
        t[c] = kDigit;
    }
    for (unsigned char c : {' ', '#', '+', '-'}) {
        t[c] = kFlag;
    }
    for (unsigned char c : {'I', 'L', 'N', 'Z', 'h', 'j', 'l', 'q', 't', 'w', 'z'}) {
        t[c] = kLength;
    }
    // A letter added here also needs a case in convert, whose default treats it as an integer.
    for (unsigned char c : {'C', 'E', 'F', 'G', 'S', 'X', 'c', 'd', 'e', 'f', 'g', 'i', 'o', 'p', 's',
                            'u', 'x'}) {
        t[c] = kConv;
    }
    return t;
}
constexpr std::array<uint8_t, 256> kClassOf = make_classes();

enum Flag : unsigned { kSpace = 1, kAlt = 2, kPlus = 4, kLeft = 8, kZeroPad = 16 };

enum class Len { None, HH, H, L, LL, LongDouble, Big, W, I32 };

struct ConvSpec {
    unsigned flags = 0;
    int width = 0;
    int precision = 0;
    bool hasPrecision = false;
    Len len = Len::None;
};

// Tells how wide an integer argument is to be fetched. A single l counts as 64 bits, which relies
// on long having that size; L and q do too when they precede an integer letter.
bool is_64bit(Len len)
{
    return len == Len::L || len == Len::LL || len == Len::LongDouble || len == Len::Big;
}

// Writes text of `chars` characters padded to the width with blanks; the zero flag is ignored.
bool put_padded(Stream &s, const ConvSpec &sp, const char *text, size_t bytes, size_t chars)
{
    // Padding counts characters, not bytes: a wide character that becomes three bytes in a field
    // of width 5 still gets four blanks.
    const long long pad = static_cast<long long>(sp.width) - static_cast<long long>(chars);
    if ((sp.flags & kLeft) == 0 && !put_repeat(s, ' ', pad)) {
        return false;
    }
    if (!put_block(s, text, bytes)) {
        return false;
    }
    return (sp.flags & kLeft) == 0 || put_repeat(s, ' ', pad);
}

// Digits are built backwards in a work buffer, then written as blanks, prefix, zeros, digits,
// blanks, with padding in just one of those places. The spec is taken by value because its zero
// flag may be cleared here.
bool convert_integer(Stream &s, ConvSpec sp, char letter, Args &a)
{
    const bool isSigned = letter == 'd' || letter == 'i';
    uint64_t mag = 0;
    bool negative = false;
    if (letter == 'p') {
        mag = reinterpret_cast<uintptr_t>(va_arg(a.ap, void *));
    } else if (is_64bit(sp.len)) {
        if (isSigned) {
            const long long v = va_arg(a.ap, long long);
            negative = v < 0;
            // Negating in unsigned arithmetic keeps the smallest long long valid; its magnitude
            // 2^63 does not fit the signed type.
            mag = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        } else {
            mag = va_arg(a.ap, unsigned long long);
        }
    } else {
        // Short and char arguments arrive promoted to int, so they are fetched as int and narrowed
        // afterwards: 300 under hhd becomes 44.
        const int v = va_arg(a.ap, int);
        if (isSigned) {
            long long sv = v;
            if (sp.len == Len::H) {
                sv = static_cast<short>(v);
            } else if (sp.len == Len::HH) {
                sv = static_cast<signed char>(v);
            }
            negative = sv < 0;
            mag = static_cast<uint64_t>(negative ? -sv : sv);
        } else if (sp.len == Len::H) {
            mag = static_cast<unsigned short>(v);
        } else if (sp.len == Len::HH) {
            mag = static_cast<unsigned char>(v);
        } else {
            mag = static_cast<unsigned int>(v);
        }
        mag &= 0xFFFFFFFFULL;
    }

    // One digit at least makes zero print as "0"; an explicit precision of 0 prints no digits for
    // it. Pointers use 0 so that a null one leaves the buffer empty and can be recognised below.
    int precision = 1;
    if (letter == 'p') {
        precision = 0;
    } else if (sp.hasPrecision) {
        precision = sp.precision < kMaxIntPrecision ? sp.precision : kMaxIntPrecision;
        // An explicit precision overrides zero padding: "%05.3d" with 7 gives two blanks and 007.
        sp.flags &= ~static_cast<unsigned>(kZeroPad);
    }
    const unsigned base = letter == 'o' ? 8 : (letter == 'x' || letter == 'X' || letter == 'p') ? 16 : 10;
    const char *digits = letter == 'X' ? kUpperDigits : kLowerDigits;

    char work[kWorkSize];
    char *const end = work + kWorkSize;
    char *t = end;
    while (mag != 0) {
        *--t = digits[mag % base];
        mag /= base;
    }
    // Taken before the zero fill, which would hide that the value was 0. A zero gets no hex
    // prefix, so "%#x" prints just 0.
    const bool hasDigits = t != end;
    while (end - t < precision) {
        *--t = '0';
    }
    // The alternate octal form needs one leading zero, so 8 prints as 010. A number already filled
    // by precision starts with 0 and gets no more, which also keeps a full work buffer from
    // growing by a byte.
    if (letter == 'o' && (sp.flags & kAlt) != 0 && (t == end || *t != '0')) {
        *--t = '0';
    }

    char prefix[2];
    size_t prefixLen = 0;
    // Only signed conversions get a sign; minus comes before plus, and plus before blank.
    if (isSigned) {
        if (negative) {
            prefix[prefixLen++] = '-';
        } else if ((sp.flags & kPlus) != 0) {
            prefix[prefixLen++] = '+';
        } else if ((sp.flags & kSpace) != 0) {
            prefix[prefixLen++] = ' ';
        }
    } else if (hasDigits && (letter == 'p' || ((letter == 'x' || letter == 'X') && (sp.flags & kAlt) != 0))) {
        prefix[prefixLen++] = '0';
        prefix[prefixLen++] = digits[16];
    }

    const char *text = t;
    size_t len = static_cast<size_t>(end - t);
    if (letter == 'p' && !hasDigits) {
        text = "(nil)";
        len = 5;
        // The null text is padded with blanks, never zeros.
        sp.flags &= ~static_cast<unsigned>(kZeroPad);
    }

    const long long pad = static_cast<long long>(sp.width) - static_cast<long long>(len + prefixLen);
    const bool left = (sp.flags & kLeft) != 0;
    const bool zero = (sp.flags & kZeroPad) != 0;
    if (!left && !zero && !put_repeat(s, ' ', pad)) {
        return false;
    }
    if (!put_block(s, prefix, prefixLen)) {
        return false;
    }
    // Zeros go between prefix and digits: "%08d" with -42 writes the minus, five zeros, then 42.
    // Left alignment wins over the zero flag.
    if (zero && !left && !put_repeat(s, '0', pad)) {
        return false;
    }
    if (!put_block(s, text, len)) {
        return false;
    }
    return !left || put_repeat(s, ' ', pad);
}

// Decides the type fetched from the argument list, so it must match what the caller passed. An l
// or w makes any character or string wide; capital C and S are wide unless h narrows them.
bool wide_argument(const ConvSpec &sp, char letter)
{
    if (sp.len == Len::L || sp.len == Len::W) {
        return true;
    }
    if (letter == 'C' || letter == 'S') {
        return sp.len != Len::H && sp.len != Len::HH;
    }
    return false;
}

// Precision plays no part here. The byte count is passed on explicitly, so a NUL character is
// written like any other.
bool convert_char(Stream &s, const ConvSpec &sp, char letter, Args &a)
{
    char work[kWorkSize];
    size_t bytes = 1;
    if (wide_argument(sp, letter)) {
        const wint_t wc = va_arg(a.ap, wint_t);
        std::mbstate_t st{};
        bytes = std::wcrtomb(work, static_cast<wchar_t>(wc), &st);
        if (bytes == static_cast<size_t>(-1)) {
            return true; // an unconvertible character writes nothing
        }
    } else {
        work[0] = static_cast<char>(va_arg(a.ap, int));
    }
    return put_padded(s, sp, work, bytes, 1);
}

// Answers false on overflow and on a wide character the locale cannot write; `refused` tells
// the two apart for the caller's result.
bool convert_string(Stream &s, const ConvSpec &sp, char letter, Args &a)
{
    static constexpr char kNull[] = "(null)";
    if (!wide_argument(sp, letter)) {
        const char *str = va_arg(a.ap, const char *);
        if (str == nullptr) {
            str = kNull;
        }
        // With a precision, at most that many bytes are examined, so such a string needs no
        // terminator within them.
        const size_t len = sp.hasPrecision ? strnlen(str, static_cast<size_t>(sp.precision)) : strlen(str);
        return put_padded(s, sp, str, len, len);
    }
    const wchar_t *ws = va_arg(a.ap, const wchar_t *);
    if (ws == nullptr) {
        const size_t len = sp.hasPrecision ? strnlen(kNull, static_cast<size_t>(sp.precision)) : strlen(kNull);
        return put_padded(s, sp, kNull, len, len);
    }
    size_t chars = 0;
    // Precision limits wide characters here, not output bytes, and is tested first so that nothing
    // beyond it is read.
    while ((!sp.hasPrecision || chars < static_cast<size_t>(sp.precision)) && ws[chars] != L'\0') {
        ++chars;
    }
    const long long pad = static_cast<long long>(sp.width) - static_cast<long long>(chars);
    if ((sp.flags & kLeft) == 0 && !put_repeat(s, ' ', pad)) {
        return false;
    }
    // One conversion state serves the whole string, as encodings with shift states need.
    std::mbstate_t st{};
    for (size_t i = 0; i < chars; ++i) {
        char mb[MB_LEN_MAX];
        const size_t n = std::wcrtomb(mb, ws[i], &st);
        if (n == static_cast<size_t>(-1)) {
            return false; // refused: room stays >= 0
        }
        if (!put_block(s, mb, n)) {
            return false;
        }
    }
    return (sp.flags & kLeft) == 0 || put_repeat(s, ' ', pad);
}

// The C library sees only a format built here from the parsed conversion, never the
// caller's text: modifiers it reads differently (I64, w, N) cannot change its output.
bool convert_float(Stream &s, const ConvSpec &sp, char letter, Args &a)
{
    const bool longDouble = sp.len == Len::LongDouble;
    long double lv = 0;
    double dv = 0;
    if (longDouble) {
        // The argument is fetched before anything can fail, so a field that is dropped below still
        // leaves the next conversion at its own argument.
        lv = va_arg(a.ap, long double);
    } else {
        dv = va_arg(a.ap, double);
    }

    size_t size;
    if (!sp.hasPrecision) {
        // These are the sizes for the default precision of 6: 351 + 6 and 4974 + 6. The fixed part
        // leaves space for the integer digits of the largest values, over 300 for a double and
        // over 4900 for an extended long double.
        size = longDouble ? 4980 : 357;
    } else {
        long long p = sp.precision;
        if (p == 0 && (letter == 'g' || letter == 'G')) {
            // Affects the size only; the C library itself reads a g precision of 0 as 1.
            p = 1;
        }
        if (p > (longDouble ? kMaxLongFloatPrecision : kMaxFloatPrecision)) {
            // Answering true leaves the field out and lets formatting go on with the rest of the
            // format.
            return true;
        }
        size = static_cast<size_t>(p) + (longDouble ? 4974 : 351);
    }
    if (size < static_cast<size_t>(sp.width)) {
        size = static_cast<size_t>(sp.width) + 2;
    }

    char local[kWorkSize];
    std::unique_ptr<char, decltype(&std::free)> heap(nullptr, &std::free);
    char *buf = local;
    if (size > kWorkSize) {
        heap.reset(static_cast<char *>(std::malloc(size)));
        if (!heap) {
            return true;
        }
        buf = heap.get();
    }

    // The longest result is a percent sign, five flags, three characters for width and precision
    // star, L, the letter and the NUL: 12 bytes.
    char cfmt[16];
    size_t k = 0;
    cfmt[k++] = '%';
    if ((sp.flags & kLeft) != 0) {
        cfmt[k++] = '-';
    }
    if ((sp.flags & kPlus) != 0) {
        cfmt[k++] = '+';
    }
    if ((sp.flags & kSpace) != 0) {
        cfmt[k++] = ' ';
    }
    if ((sp.flags & kAlt) != 0) {
        cfmt[k++] = '#';
    }
    if ((sp.flags & kZeroPad) != 0) {
        cfmt[k++] = '0';
    }
    // Width and precision travel as arguments, so no digits are needed in the format. The width is
    // never negative, as engine has turned a negative one into the left flag.
    cfmt[k++] = '*';
    if (sp.hasPrecision) {
        cfmt[k++] = '.';
        cfmt[k++] = '*';
    }
    if (longDouble) {
        cfmt[k++] = 'L';
    }
    cfmt[k++] = letter;
    cfmt[k] = '\0';

    int n;
    if (longDouble) {
        n = sp.hasPrecision ? std::snprintf(buf, size, cfmt, sp.width, sp.precision, lv)
                            : std::snprintf(buf, size, cfmt, sp.width, lv);
    } else {
        n = sp.hasPrecision ? std::snprintf(buf, size, cfmt, sp.width, sp.precision, dv)
                            : std::snprintf(buf, size, cfmt, sp.width, dv);
    }
    if (n < 0 || static_cast<size_t>(n) >= size) {
        return true;
    }
    return put_block(s, buf, static_cast<size_t>(n));
}

bool convert(Stream &s, const ConvSpec &sp, char letter, Args &a)
{
    switch (letter) {
    case 'c':
    case 'C':
        return convert_char(s, sp, letter, a);
    case 's':
    case 'S':
        return convert_string(s, sp, letter, a);
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
        return convert_float(s, sp, letter, a);
    // The state table lets only conversion letters through, which leaves d, i, o, p, u, x and X
    // here.
    default:
        return convert_integer(s, sp, letter, a);
    }
}

void set_flag(ConvSpec &sp, char ch)
{
    switch (ch) {
    case ' ':
        sp.flags |= kSpace;
        break;
    case '#':
        sp.flags |= kAlt;
        break;
    case '+':
        sp.flags |= kPlus;
        break;
    case '-':
        sp.flags |= kLeft;
        break;
    // Only 0 remains, since the table sends no other character to kFlags.
    default:
        sp.flags |= kZeroPad;
        break;
    }
}

// Records a length modifier; answers false when an 'I' does not start one (fmt then points
// after the I).
bool set_length(ConvSpec &sp, char ch, const char *&fmt)
{
    switch (ch) {
    case 'h':
        // A second h narrows from short to char; l below widens in the same way. Otherwise a later
        // modifier replaces an earlier one.
        sp.len = sp.len == Len::H ? Len::HH : Len::H;
        return true;
    case 'l':
        sp.len = sp.len == Len::L ? Len::LL : Len::L;
        return true;
    case 'L':
    case 'q':
        sp.len = Len::LongDouble;
        return true;
    case 'j':
    case 'z':
    case 'Z':
    case 't':
        sp.len = Len::Big;
        return true;
    case 'w':
        sp.len = Len::W;
        return true;
    case 'N':
        // Accepted without effect; a length already recorded stays.
        return true;
    default: // 'I'
        // Engine has already stepped past the I, so fmt[0] is the character after it. For I32 and
        // I64 the two digits are consumed here, or the table would refuse them after a length
        // modifier.
        if (fmt[0] == '3' && fmt[1] == '2') {
            sp.len = Len::I32;
            fmt += 2;
            return true;
        }
        if (fmt[0] == '6' && fmt[1] == '4') {
            sp.len = Len::Big;
            fmt += 2;
            return true;
        }
        if (fmt[0] != '\0' && std::strchr("diouxX", fmt[0]) != nullptr) {
            sp.len = Len::Big;
            return true;
        }
        return false;
    }
}

// Runs the format one character at a time through kNext and acts on the state reached. It answers
// the count, or -1 for both overflow and refusal; output_front tells those apart by the sign of
// room.
int engine(Stream &s, const char *fmt, Args &a)
{
    int state = kText;
    ConvSpec sp;
    while (*fmt != '\0') {
        const char ch = *fmt++;
        const int prev = state;
        state = kNext[kClassOf[static_cast<unsigned char>(ch)]][prev];
        switch (state) {
        case kText:
            if (!put_block(s, &ch, 1)) {
                return -1;
            }
            break;
        case kAfterPercent:
            // Starts each conversion clean, so flags, width and precision of the previous one do
            // not carry over.
            sp = ConvSpec{};
            break;
        case kFlags:
            set_flag(sp, ch);
            break;
        case kWidth:
            if (ch == '*') {
                // Held as long long so that even the smallest int can be negated. A negative width
                // means left alignment: -6 acts as the flag - with width 6.
                long long w = va_arg(a.ap, int);
                if (w < 0) {
                    sp.flags |= kLeft;
                    w = -w;
                }
                if (w > kMaxStarValue) {
                    return -1;
                }
                sp.width = static_cast<int>(w);
            } else if (prev == kWidth) {
                // Only a digit that follows another width character extends the number; one that
                // follows the percent sign or a flag starts it below.
                if (sp.width > kMaxBeforeDigit) {
                    return -1;
                }
                sp.width = sp.width * 10 + (ch - '0');
            } else {
                sp.width = ch - '0';
            }
            break;
        case kAfterDot:
            // A dot without digits means precision 0, and digits that follow build up from there.
            sp.precision = 0;
            sp.hasPrecision = true;
            break;
        case kPrecision:
            if (ch == '*') {
                const int p = va_arg(a.ap, int);
                if (p < 0) {
                    // A negative precision argument counts as none given, so the conversion's
                    // default applies.
                    sp.precision = 0;
                    sp.hasPrecision = false;
                } else if (p > kMaxStarValue) {
                    return -1;
                } else {
                    sp.precision = p;
                    sp.hasPrecision = true;
                }
            } else {
                if (sp.precision > kMaxBeforeDigit) {
                    return -1;
                }
                sp.precision = sp.precision * 10 + (ch - '0');
                sp.hasPrecision = true;
            }
            break;
        case kLengthMod:
            if (!set_length(sp, ch, fmt)) {
                // Not a modifier after all: the I is plain text and the conversion so far is dropped.
                if (!put_block(s, &ch, 1)) {
                    return -1;
                }
                // Without this the following characters would still be read as part of the
                // conversion. "%5Is" prints Is and fetches no argument.
                state = kText;
            }
            break;
        case kDone:
            if (!convert(s, sp, ch, a)) {
                return -1;
            }
            break;
        default:
            return -1;
        }
    }
    // The format ended inside a conversion, as in "%5" or a lone percent sign at the end. A
    // finished conversion leaves kDone, which lies outside the range.
    if (state >= kAfterPercent && state <= kLengthMod) {
        return -1;
    }
    return s.count;
}

} // namespace

int output_front(char *buffer, int size, const char *format, va_list ap)
{
    // Room covers the whole buffer, so the engine may fill the terminator's place too; that case
    // is sorted out below.
    Stream s{size, buffer, 0};
    Args a;
    // Works on a copy, so the caller's list is not advanced.
    va_copy(a.ap, ap);
    const int result = engine(s, format, a);
    va_end(a.ap);
    if (result >= 0) {
        // With size 4, "abc" leaves room 1 for the NUL and answers 3. "abcd" leaves room 0, so its
        // last byte is overwritten and the answer is kOutTruncated.
        if (s.room >= 1) {
            *s.cur = '\0';
            return result;
        }
        buffer[size - 1] = '\0';
        return kOutTruncated;
    }
    // Only a write that did not fit makes room negative, so this separates overflow from a refused
    // format.
    if (s.room < 0) {
        buffer[size - 1] = '\0';
        return kOutTruncated;
    }
    // Text written before the refusal is given up: for "abc%" the caller sees an empty string.
    buffer[0] = '\0';
    return kOutRefused;
}

} // namespace util_format
