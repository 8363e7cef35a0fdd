// Formatted input engine: a scanf-style reader of the library's own. Every %c, %s and %[
// destination comes with a size argument and nothing is written beyond it; floating fields are
// converted by the C library's strtod and strtold.
#include "util_bounded.h"
#include "util_format_internal.h"

#include <cctype>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace util_format {
namespace {

// Walks a format and a NUL-terminated text side by side, storing converted fields through a
// caller's variable argument list. The scan loop parses each directive into a spec, hands it to
// the text, integer, float or count converter, and turns the step that comes back into "go on",
// "return the count" or "return kInFailed". The converters share the text cursor, the argument
// list and the two progress fields, so they must take their arguments in the format's order. A
// second entry point empties the destination of a format's first directive without scanning any
// text.
static_assert(sizeof(wchar_t) == 4, "wide destinations hold 4-byte characters");

// Checked before another digit is appended: 21474836 may still grow to 214748369, but that value
// refuses a further digit, so the width cannot overflow.
constexpr long long kMaxBeforeDigit = 21474836;
constexpr uint32_t kMaxNarrowSize = 0x7FFFFFFF;
// Counted in 4-byte characters: 0x1FFFFFFF of them take 0x7FFFFFFC bytes, which keeps a wide
// destination within the narrow limit.
constexpr uint32_t kMaxWideSize = 0x1FFFFFFF;
constexpr size_t kNumberLocal = 350;
constexpr size_t kNumberLimit = 214748360;
constexpr size_t kMaxJoinedBytes = 6;

enum class IntSize { Char, Short, Int, Big };
enum class FloatSize { Float, Double, LongDouble };
// Unset is kept apart from Narrow so that an explicit modifier can overrule the case of the
// letter; see is_wide.
enum class Wide { Unset, Narrow, Wide };

// The defaults describe a directive without modifiers. Each modifier overwrites the fields it
// sets, so with several of them the last one wins field by field.
struct ScanSpec {
    bool suppress = false;
    bool widthGiven = false;
    long long width = 0;
    IntSize intSize = IntSize::Int;
    FloatSize floatSize = FloatSize::Float;
    Wide wide = Wide::Unset;
    char letter = '\0'; // as written
    char action = '\0'; // the letter in lower case
};

// Refused is a width that is too large, Incomplete a format that ends before its letter; the scan
// answers kInFailed for both.
enum class Parse { Ok, Refused, Incomplete };

// Reads the conversion directive after '%' and leaves fmt after its letter. An 'I' that starts no
// size prefix is itself the letter, and fmt then stays on the character after it.
Parse parse_spec(const char *&fmt, ScanSpec &sp)
{
    for (;;) {
        const char c = *fmt;
        if (c >= '0' && c <= '9') {
            if (sp.width > kMaxBeforeDigit) {
                return Parse::Refused;
            }
            sp.width = sp.width * 10 + (c - '0');
            ++fmt;
            continue;
        }
        switch (c) {
        case '\0':
            return Parse::Incomplete;
        case '*':
            sp.suppress = true;
            ++fmt;
            continue;
        case 'F':
        case 'N':
            ++fmt;
            continue;
        case 'h':
            // "hh" advances once here and once below, so both letters are consumed; "ll" works the
            // same way.
            if (fmt[1] == 'h') {
                sp.intSize = IntSize::Char;
                ++fmt;
            } else {
                sp.intSize = IntSize::Short;
            }
            sp.floatSize = FloatSize::Float;
            sp.wide = Wide::Narrow;
            ++fmt;
            continue;
        case 'l':
            sp.intSize = IntSize::Big;
            // "l" and "ll" both select 8-byte integers, but "ll" leaves wide alone: "%ls" stores
            // wide characters while "%lls" stores narrow ones.
            if (fmt[1] == 'l') {
                sp.floatSize = FloatSize::LongDouble;
                ++fmt;
            } else {
                sp.floatSize = FloatSize::Double;
                sp.wide = Wide::Wide;
            }
            ++fmt;
            continue;
        case 'L':
        case 'j':
        case 'q':
        case 't':
        case 'z':
            sp.intSize = IntSize::Big;
            sp.floatSize = FloatSize::LongDouble;
            ++fmt;
            continue;
        case 'w':
            sp.intSize = IntSize::Int;
            sp.floatSize = FloatSize::Float;
            sp.wide = Wide::Wide;
            ++fmt;
            continue;
        case 'I':
            if (fmt[1] == '3' && fmt[2] == '2') {
                sp.intSize = IntSize::Int;
                sp.floatSize = FloatSize::Float;
                fmt += 3;
                continue;
            }
            if (fmt[1] == '6' && fmt[2] == '4') {
                sp.intSize = IntSize::Big;
                fmt += 3;
                continue;
            }
            sp.intSize = IntSize::Big;
            // strchr also finds the terminator of its list, so without the NUL test a format
            // ending in 'I' would pass as a size prefix and the scan would go on behind its end.
            if (fmt[1] != '\0' && std::strchr("dioxX", fmt[1]) != nullptr) {
                ++fmt;
                continue;
            }
            sp.letter = 'I';
            sp.action = 'i';
            ++fmt;
            break;
        default:
            sp.letter = c;
            sp.action = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            ++fmt;
            break;
        }
        break;
    }
    // A width of zero counts as no width: "%0d" reads as many digits as there are.
    sp.widthGiven = sp.width > 0;
    return Parse::Ok;
}

// One bit for each of the 256 byte values: 'A' (65) is bit 1 of bits[8]. A negated set keeps its
// listed members here, and contains turns the answer round.
struct CharSet {
    uint8_t bits[32] = {};
    bool negate = false;

    void add(unsigned char c) { bits[c >> 3] = static_cast<uint8_t>(bits[c >> 3] | (1U << (c & 7))); }
    bool contains(unsigned char c) const { return ((bits[c >> 3] >> (c & 7)) & 1U) != (negate ? 1U : 0U); }
};

// Reads the set after '['; answers false when it has no closing ']' (fmt then at the format's end).
bool parse_set(const char *&fmt, CharSet &set)
{
    const char *f = fmt;
    if (*f == '^') {
        set.negate = true;
        ++f;
    }
    int prev = -1; // last single member, -1 at the start and after a range
    // A ']' right after '[' or "[^" is a member and does not close the set, so "[]a]" holds ']'
    // and 'a'.
    if (*f == ']') {
        set.add(']');
        prev = ']';
        ++f;
    }
    for (;;) {
        const auto c = static_cast<unsigned char>(*f);
        if (c == '\0') {
            fmt = f;
            return false;
        }
        if (c == ']') {
            fmt = f + 1;
            return true;
        }
        const auto next = static_cast<unsigned char>(f[1]);
        // A '-' makes a range only between two members. At the start, right after a range or
        // before the closing ']' it stands for itself: "a-c-e" gives a, b, c, '-' and e.
        if (c == '-' && prev >= 0 && next != ']' && next != '\0') {
            if (prev < next) {
                for (int b = prev; b <= next; ++b) {
                    set.add(static_cast<unsigned char>(b));
                }
            } else {
                // Ends that do not ascend form no range: "z-a" adds just 'z', '-' and 'a'.
                set.add(static_cast<unsigned char>(prev));
                set.add('-');
                set.add(next);
            }
            prev = -1;
            f += 2;
            continue;
        }
        set.add(c);
        prev = c;
        ++f;
    }
}

// An explicit modifier decides; without one, only the capital letters 'C' and 'S' mean wide
// characters, so "%hS" is narrow and a plain set is too.
bool is_wide(const ScanSpec &sp)
{
    return sp.wide == Wide::Wide || (sp.wide == Wide::Unset && (sp.letter == 'C' || sp.letter == 'S'));
}

void write_empty(void *dest, bool wide)
{
    std::memset(dest, 0, wide ? sizeof(wchar_t) : 1);
}

// va_list is an array type on some platforms and decays when passed as a parameter. Held in a
// struct it can be shared by reference, so that each va_arg advances the one list.
struct Args {
    va_list ap;
};

// How a step of the scan ended.
enum class Step { Next, End, Exhausted, Failed };

class Scanner {
public:
    Scanner(const char *text, Args &a) : text_(text), p_(text), a_(a) {}

    int run(const char *fmt);

private:
    void skip_space()
    {
        while (*p_ != '\0' && std::isspace(static_cast<unsigned char>(*p_))) {
            ++p_;
        }
    }

    Step match_literal(const char *&fmt);
    Step match_letter(char letter);
    Step convert(const ScanSpec &sp, const char *&fmt);
    Step convert_text(const ScanSpec &sp, const char *&fmt);
    Step convert_integer(const ScanSpec &sp);
    Step convert_float(const ScanSpec &sp);
    Step store_count(const ScanSpec &sp);
    size_t next_char(bool wide, wchar_t &wc) const;

    const char *text_;
    // A number moves the cursor only once its whole field is accepted, though leading blanks are
    // already skipped; a text field moves it character by character.
    const char *p_;
    Args &a_;
    int assigned_ = 0;
    // Set by suppressed conversions and %n too, which assigned_ does not count. "%*d %d" on "5"
    // therefore returns 0 and not kInFailed when the second field finds no text.
    bool completed_ = false;
};

int Scanner::run(const char *fmt)
{
    while (*fmt != '\0') {
        Step step;
        // A run of blanks in the format matches any run in the text, an empty one included, so it
        // cannot fail.
        if (std::isspace(static_cast<unsigned char>(*fmt))) {
            while (std::isspace(static_cast<unsigned char>(*fmt))) {
                ++fmt;
            }
            skip_space();
            continue;
        }
        if (*fmt != '%') {
            step = match_literal(fmt);
        } else {
            ++fmt;
            ScanSpec sp;
            const Parse parsed = parse_spec(fmt, sp);
            step = parsed == Parse::Ok ? convert(sp, fmt) : Step::Failed;
        }
        switch (step) {
        case Step::Next:
            continue;
        case Step::End:
            return assigned_;
        case Step::Exhausted:
            return completed_ ? assigned_ : kInFailed;
        case Step::Failed:
            return kInFailed;
        }
    }
    return assigned_;
}

// A byte with its high bit set is matched together with the bytes of its multibyte character.
Step Scanner::match_literal(const char *&fmt)
{
    const auto lead = static_cast<unsigned char>(fmt[0]);
    size_t n = 1;
    if ((lead & 0x80U) != 0 && fmt[1] != '\0') {
        n = 2;
        // Three bytes are compared at once only if the text decodes to a three-byte character
        // here; the checks for NUL keep mbrtowc inside the text.
        if (MB_CUR_MAX > 2 && lead > 0xDF && fmt[2] != '\0' && p_[0] != '\0' && p_[1] != '\0' &&
            p_[2] != '\0') {
            std::mbstate_t st{};
            if (std::mbrtowc(nullptr, p_, 3, &st) == 3) {
                n = 3;
            }
        }
    }
    for (size_t i = 0; i < n; ++i) {
        // None of the n format bytes is NUL, so the text's terminator counts as a mismatch and
        // ends the loop before anything behind it is read.
        if (p_[i] != fmt[i]) {
            return p_[i] == '\0' ? Step::Exhausted : Step::End;
        }
    }
    p_ += n;
    fmt += n;
    return Step::Next;
}

// Reached for letters that name no conversion, "%%" included. Unlike a literal it skips blanks
// first, and a mismatch fails the whole call and drops the count.
Step Scanner::match_letter(char letter)
{
    skip_space();
    if (*p_ == '\0') {
        return Step::Exhausted;
    }
    if (*p_ != letter) {
        return Step::Failed;
    }
    ++p_;
    return Step::Next;
}

Step Scanner::convert(const ScanSpec &sp, const char *&fmt)
{
    switch (sp.action) {
    case 'c':
    case 's':
    case '[':
        return convert_text(sp, fmt);
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'p':
        return convert_integer(sp);
    case 'e':
    case 'f':
    case 'g':
        return convert_float(sp);
    case 'n':
        return store_count(sp);
    // Ends the scan here with the count so far; no argument is taken and the rest of the format is
    // not looked at.
    case '{':
        return Step::End;
    default:
        return match_letter(sp.letter);
    }
}

// Length in bytes of the text character at the cursor and its wide value. An undecodable
// multibyte lead stands alone and reads as '?'.
size_t Scanner::next_char(bool wide, wchar_t &wc) const
{
    const auto b = static_cast<unsigned char>(*p_);
    wc = b;
    if (!wide || (b & 0x80U) == 0) {
        return 1;
    }
    size_t limit = static_cast<size_t>(MB_CUR_MAX);
    if (limit > kMaxJoinedBytes) {
        limit = kMaxJoinedBytes;
    }
    size_t avail = 0;
    // Stops at the terminator, so the decoder is not offered bytes behind the text even when the
    // last character is cut off.
    while (avail < limit && p_[avail] != '\0') {
        ++avail;
    }
    std::mbstate_t st{};
    wchar_t out = 0;
    const size_t n = std::mbrtowc(&out, p_, avail, &st);
    // mbrtowc reports an invalid or incomplete sequence as a huge size_t value, so the comparison
    // with avail catches both errors.
    if (n == 0 || n > avail) {
        wc = L'?';
        return 1;
    }
    wc = out;
    return n;
}

Step Scanner::convert_text(const ScanSpec &sp, const char *&fmt)
{
    const bool wide = is_wide(sp);
    CharSet set;
    // The set is parsed before any argument is taken, and for suppressed fields too, because fmt
    // must end up behind the ']' in either case.
    const bool closed = sp.action != '[' || parse_set(fmt, set);

    void *dest = nullptr;
    uint32_t size = 0;
    if (!sp.suppress) {
        dest = va_arg(a_.ap, void *);
        if (dest == nullptr) {
            return Step::Failed;
        }
        // The size follows its pointer in the argument list and counts characters, not bytes. Both
        // must be taken before any later directive reads its own argument.
        size = va_arg(a_.ap, unsigned int);
    }
    if (!closed) {
        if (!sp.suppress && size != 0) {
            write_empty(dest, wide);
        }
        return Step::End;
    }
    // A size of zero has to be turned away before room is computed, where size - 1 would wrap to a
    // huge limit.
    if (!sp.suppress && (size == 0 || size > (wide ? kMaxWideSize : kMaxNarrowSize))) {
        return Step::End;
    }

    if (sp.action == 's') {
        skip_space();
    }
    // The width counts characters: one wide character uses up one unit even when it spans several
    // bytes of text. Without a width, %c takes one character and the others run until a byte is
    // not accepted.
    long long width = sp.widthGiven ? sp.width : (sp.action == 'c' ? 1 : LLONG_MAX);
    // %c writes no terminator and may fill the whole destination; %s and sets keep one place for
    // it. A suppressed field does not use this value.
    const size_t room = sp.action == 'c' ? size : size - 1;
    auto *narrow = static_cast<char *>(dest);
    auto *wideOut = static_cast<unsigned char *>(dest);

    size_t chars = 0;
    while (width > 0 && *p_ != '\0') {
        const auto b = static_cast<unsigned char>(*p_);
        bool accept = true;
        if (sp.action == 's') {
            accept = !((b >= 9 && b <= 13) || b == 32);
        } else if (sp.action == '[') {
            // For a wide field too, just the first byte of a multibyte character is looked up in
            // the set.
            accept = set.contains(b);
        }
        if (!accept) {
            break;
        }
        wchar_t wc;
        const size_t len = next_char(wide, wc);
        if (!sp.suppress) {
            // A field that does not fit is not cut short: "%s" with size 4 on "abcd" stores three
            // characters, finds no room for the fourth, empties the destination and ends the scan
            // without counting the field.
            if (chars >= room) {
                write_empty(dest, wide);
                return Step::End;
            }
            if (wide) {
                std::memcpy(wideOut + chars * sizeof(wchar_t), &wc, sizeof(wchar_t));
            } else {
                narrow[chars] = static_cast<char>(b);
            }
        }
        p_ += len;
        ++chars;
        --width;
    }
    // Fewer characters than the width asks for still make a field: "%5c" on "abc" stores three and
    // counts.
    if (chars == 0) {
        return *p_ == '\0' ? Step::Exhausted : Step::End;
    }
    completed_ = true;
    if (!sp.suppress) {
        if (sp.action != 'c') {
            if (wide) {
                std::memset(wideOut + chars * sizeof(wchar_t), 0, sizeof(wchar_t));
            } else {
                narrow[chars] = '\0';
            }
        }
        ++assigned_;
    }
    return Step::Next;
}

// A digit too large for the base gives -1 like any other character and so ends the field: "18"
// read as octal stops before the '8'.
int digit_value(char c, unsigned base)
{
    int v;
    if (c >= '0' && c <= '9') {
        v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
        v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
        v = c - 'A' + 10;
    } else {
        return -1;
    }
    return v < static_cast<int>(base) ? v : -1;
}

// Keeps the low bytes of v, so 300 stored as Char becomes 44. Copying with memcpy asks no
// alignment of dest.
void store_integer(void *dest, IntSize size, uint64_t v)
{
    switch (size) {
    case IntSize::Char: {
        const auto x = static_cast<uint8_t>(v);
        std::memcpy(dest, &x, sizeof(x));
        break;
    }
    case IntSize::Short: {
        const auto x = static_cast<uint16_t>(v);
        std::memcpy(dest, &x, sizeof(x));
        break;
    }
    case IntSize::Int: {
        const auto x = static_cast<uint32_t>(v);
        std::memcpy(dest, &x, sizeof(x));
        break;
    }
    case IntSize::Big:
        std::memcpy(dest, &v, sizeof(v));
        break;
    }
}

// The value a field of magnitude mag stores, before it is cut to the target's width.
uint64_t integer_result(IntSize size, bool isSigned, bool negative, uint64_t mag, bool overflow)
{
    constexpr uint64_t kTop = uint64_t{1} << 63;
    constexpr uint64_t kAllOnes = ~uint64_t{0};
    if (size == IntSize::Big) {
        if (isSigned) {
            if (negative) {
                return (mag > kTop || overflow) ? kTop : 0 - mag;
            }
            return (mag >= kTop || overflow) ? kTop - 1 : mag;
        }
        if (overflow) {
            return kAllOnes;
        }
        // A negative field for an unsigned target wraps as in C: "-1" stores the largest value.
        return negative ? 0 - mag : mag;
    }
    if (isSigned) {
        if (negative) {
            return (mag > kTop || overflow) ? 0 : 0 - mag;
        }
        return (mag >= kTop || overflow) ? kAllOnes : mag;
    }
    if (negative) {
        const bool tooBig = overflow || (size == IntSize::Int && mag > (uint64_t{1} << 32));
        return tooBig ? kAllOnes : 0 - mag;
    }
    return overflow ? kAllOnes : mag;
}

Step Scanner::convert_integer(const ScanSpec &sp)
{
    void *dest = nullptr;
    if (!sp.suppress) {
        dest = va_arg(a_.ap, void *);
        if (dest == nullptr) {
            return Step::Failed;
        }
    }
    skip_space();
    if (*p_ == '\0') {
        return Step::Exhausted;
    }
    // Counts down the characters the field may still use. It is decreased only while positive, so
    // -1 stays "no limit" throughout.
    long long remaining = sp.widthGiven ? sp.width : -1; // -1: no limit
    const char *q = p_;
    bool negative = false;
    if (*q == '+' || *q == '-') {
        // The sign uses up part of the width; with a width of 1 no digit could follow.
        if (remaining == 1) {
            return Step::End;
        }
        negative = *q == '-';
        ++q;
        if (remaining > 0) {
            --remaining;
        }
    }
    unsigned base = 10;
    bool digits = false;
    if (sp.action == 'o') {
        base = 8;
    } else if (sp.action == 'x' || sp.action == 'p') {
        base = 16;
    }
    if ((sp.action == 'x' || sp.action == 'i') && q[0] == '0' && (q[1] == 'x' || q[1] == 'X')) {
        // A limited field must have room for the prefix and one digit: "%2i" on "0x1" ends the
        // scan.
        if (remaining >= 0 && remaining < 3) {
            return Step::End;
        }
        base = 16;
        digits = true; // the prefix's 0 reads as a value of its own
        q += 2;
        if (remaining > 0) {
            remaining -= 2;
        }
    } else if (sp.action == 'i' && q[0] == '0') {
        base = 8;
    }

    uint64_t mag = 0;
    bool overflow = false;
    while (remaining != 0) {
        const int d = digit_value(*q, base);
        if (d < 0) {
            break;
        }
        // Tests whether mag * base + d would pass 64 bits before computing it. Afterwards mag may
        // wrap, but the flag stays set and integer_result goes by it, while the remaining digits
        // are still consumed.
        if (!overflow && mag > (UINT64_MAX - static_cast<uint64_t>(d)) / base) {
            overflow = true;
        }
        mag = mag * base + static_cast<uint64_t>(d);
        digits = true;
        ++q;
        if (remaining > 0) {
            --remaining;
        }
    }
    if (!digits) {
        // A lone sign at the end of the text counts as running out of text; before any other
        // character it ends the scan.
        return *q == '\0' ? Step::Exhausted : Step::End;
    }
    p_ = q;
    completed_ = true;
    if (!sp.suppress) {
        const bool isSigned = sp.action == 'd' || sp.action == 'i';
        // %p stores eight bytes whatever size modifier stands before it.
        const IntSize size = sp.action == 'p' ? IntSize::Big : sp.intSize;
        store_integer(dest, size, integer_result(size, isSigned, negative, mag, overflow));
        ++assigned_;
    }
    return Step::Next;
}

// Converting a finite double outside float's range is undefined in C++, so it is turned into an
// infinity of the same sign first: 1e39 becomes +infinity. An infinity from strtod passes through
// the plain cast.
float to_float(double d)
{
    if (std::isfinite(d) && std::fabs(d) > static_cast<double>(FLT_MAX)) {
        return std::copysign(HUGE_VALF, static_cast<float>(d > 0 ? 1 : -1));
    }
    return static_cast<float>(d);
}

Step Scanner::convert_float(const ScanSpec &sp)
{
    void *dest = nullptr;
    if (!sp.suppress) {
        dest = va_arg(a_.ap, void *);
        if (dest == nullptr) {
            return Step::Failed;
        }
    }
    skip_space();
    if (*p_ == '\0') {
        return Step::Exhausted;
    }
    long long remaining = sp.widthGiven ? sp.width : -1;
    const char *q = p_;
    // Accepts the current character if it fits the grammar and the width allows it. Every
    // character of the field goes through here, so the width covers sign, point and exponent as
    // well.
    auto take = [&](bool ok) {
        if (!ok || remaining == 0) {
            return false;
        }
        ++q;
        if (remaining > 0) {
            --remaining;
        }
        return true;
    };
    auto is_digit = [&] { return *q >= '0' && *q <= '9'; };
    take(*q == '+' || *q == '-');
    size_t digits = 0;
    while (take(is_digit())) {
        ++digits;
    }
    if (take(*q == '.')) {
        while (take(is_digit())) {
            ++digits;
        }
    }
    // Digits on either side of the point are enough, so "5." and ".5" are numbers while "." is
    // not. Words such as "inf" are not recognized.
    if (digits == 0) {
        return *q == '\0' ? Step::Exhausted : Step::End;
    }
    // An exponent mark is consumed even when no digits follow: "1.5e" gives 1.5 and the cursor
    // ends behind the 'e'.
    if (take(*q == 'e' || *q == 'E')) {
        take(*q == '+' || *q == '-');
        while (take(is_digit())) {
        }
    }

    const size_t len = static_cast<size_t>(q - p_);
    char local[kNumberLocal];
    size_t capacity = kNumberLocal;
    // Room for the field and its terminator: up to 349 characters stay on the stack, 350 need 701
    // bytes from the heap.
    while (capacity < len + 1) {
        capacity = capacity * 2 + 1;
    }
    char *buf = local;
    if (capacity != kNumberLocal) {
        if (capacity >= kNumberLimit) {
            return Step::End;
        }
        buf = static_cast<char *>(std::malloc(capacity));
        if (buf == nullptr) {
            return Step::End;
        }
    }
    // strtod knows no width, so it gets a terminated copy of just the field: "%3f" on "12345"
    // converts "123".
    std::memcpy(buf, p_, len);
    buf[len] = '\0';
    long double lv = 0;
    double dv = 0;
    if (sp.floatSize == FloatSize::LongDouble) {
        lv = std::strtold(buf, nullptr);
    } else {
        dv = std::strtod(buf, nullptr);
    }
    (void)memset_s(buf, capacity, 0, capacity);
    if (buf != local) {
        std::free(buf);
    }

    p_ = q;
    completed_ = true;
    if (!sp.suppress) {
        switch (sp.floatSize) {
        case FloatSize::Float: {
            const float f = to_float(dv);
            std::memcpy(dest, &f, sizeof(f));
            break;
        }
        case FloatSize::Double:
            std::memcpy(dest, &dv, sizeof(dv));
            break;
        case FloatSize::LongDouble:
            std::memcpy(dest, &lv, sizeof(lv));
            break;
        }
        ++assigned_;
    }
    return Step::Next;
}

// Stores the bytes consumed since the start of the text: "%d%n" on "12 ab" stores 2. It reads no
// text and does not add to the returned count.
Step Scanner::store_count(const ScanSpec &sp)
{
    completed_ = true;
    if (sp.suppress) {
        return Step::Next;
    }
    void *dest = va_arg(a_.ap, void *);
    if (dest == nullptr) {
        return Step::Failed;
    }
    store_integer(dest, sp.intSize, static_cast<uint64_t>(p_ - text_));
    return Step::Next;
}

} // namespace

int input_engine(const char *text, const char *format, va_list ap)
{
    Args a;
    // Works on a copy, so the caller's list stays at its first argument and can be read again from
    // there.
    va_copy(a.ap, ap);
    Scanner scanner(text, a);
    const int result = scanner.run(format);
    va_end(a.ap);
    return result;
}

// Looks only at the first '%' of the format. Nothing is written when that directive is malformed,
// suppressed, an unclosed set or not a text conversion; with overLong set, only %s is emptied.
void input_clear_first(const char *format, bool overLong, va_list ap)
{
    const char *fmt = std::strchr(format, '%');
    if (fmt == nullptr) {
        return;
    }
    ++fmt;
    ScanSpec sp;
    if (parse_spec(fmt, sp) != Parse::Ok || sp.suppress) {
        return;
    }
    bool text = sp.action == 'c' || sp.action == 's';
    if (sp.action == '[') {
        CharSet set;
        text = parse_set(fmt, set);
    }
    if (!text || (overLong && sp.action != 's')) {
        return;
    }
    // The arguments are read only now that the directive is known to be text, because only those
    // pass a pointer followed by a size.
    Args a;
    va_copy(a.ap, ap);
    void *dest = va_arg(a.ap, void *);
    const unsigned int size = va_arg(a.ap, unsigned int);
    va_end(a.ap);
    if (dest != nullptr && size != 0) {
        write_empty(dest, is_wide(sp));
    }
}

} // namespace util_format
