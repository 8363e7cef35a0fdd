// The two line formats of the key-event copy, read strictly: a key-event record of the driver's
// log and a row of "event_log". A line that is not whole and well formed is no record, whatever
// it holds: another line's text cannot pass for one.
#include <cstring>

#include "uil_key_event.h"

namespace {

constexpr const char *kLogCodeOfEvents = "000053421d"; /* the driver's code mark and module 29 */
constexpr size_t kLogCodeLen = 16;
constexpr size_t kArraySnMax = 20;
constexpr size_t kDigitsMax = 20;

/* A cursor over the bytes of one line. */
struct Cursor {
    const char *at;
    const char *end;

    bool Take(char c)
    {
        if (at < end && *at == c) {
            ++at;
            return true;
        }
        return false;
    }
    bool TakeText(const char *text)
    {
        const size_t n = strlen(text);
        if (static_cast<size_t>(end - at) < n || memcmp(at, text, n) != 0) {
            return false;
        }
        at += n;
        return true;
    }
};

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsLowerHex(char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'f');
}

/* A character of a record's text: no control character, which no record holds. */
bool IsTextChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u != 0x7f;
}

/* "[" then between min and max characters that pass ok, then "]": the field's text. */
bool Field(Cursor *cur, size_t min, size_t max, bool (*ok)(char), const char **text, size_t *len)
{
    Cursor c = *cur;
    if (!c.Take('[')) {
        return false;
    }
    const char *start = c.at;
    while (c.at < c.end && *c.at != ']' && static_cast<size_t>(c.at - start) <= max && ok(*c.at)) {
        ++c.at;
    }
    const auto n = static_cast<size_t>(c.at - start);
    if (n < min || n > max || !c.Take(']')) {
        return false;
    }
    *cur = c;
    if (text != nullptr) {
        *text = start;
        *len = n;
    }
    return true;
}

bool DigitsField(Cursor *cur, size_t max, const char **text = nullptr, size_t *len = nullptr)
{
    return Field(cur, 1, max, IsDigit, text, len);
}

/* "YYYY-MM-DD hh:mm:ss:uuuuuu". */
bool IsTimeText(const char *text, size_t len)
{
    static const char kShape[] = "dddd-dd-dd dd:dd:dd:dddddd";
    if (len != UIL_KEY_TIME_TEXT_LEN) {
        return false;
    }
    for (size_t i = 0; i < len; ++i) {
        if (kShape[i] == 'd' ? !IsDigit(text[i]) : text[i] != kShape[i]) {
            return false;
        }
    }
    return true;
}

bool TimeField(Cursor *cur, const char **text, size_t *len)
{
    Cursor c = *cur;
    if (!Field(&c, UIL_KEY_TIME_TEXT_LEN, UIL_KEY_TIME_TEXT_LEN, IsTextChar, text, len) ||
        !IsTimeText(*text, *len)) {
        return false;
    }
    *cur = c;
    return true;
}

bool IsSnChar(char c)
{
    return IsTextChar(c) && c != '[' && c != ']';
}

bool IsNameChar(char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

/* Whether text starts as every line of the driver does: "[transaction][time][". */
bool LineStartAt(const char *at, const char *end)
{
    Cursor c{at, end};
    const char *time = nullptr;
    size_t len = 0;
    return DigitsField(&c, kDigitsMax) && TimeField(&c, &time, &len) && c.Take('[');
}

/* The log code of a key event written at source line `line`: the mark, module 29, any file
 * number, and the line's low 16 bits. */
bool LogCodeMatches(const char *code, const char *line, size_t lineLen)
{
    const size_t markLen = strlen(kLogCodeOfEvents);
    if (memcmp(code, kLogCodeOfEvents, markLen) != 0) {
        return false;
    }
    for (size_t i = markLen; i < kLogCodeLen; ++i) {
        if (!IsLowerHex(code[i])) {
            return false;
        }
    }
    unsigned long number = 0;
    for (size_t i = 0; i < lineLen; ++i) {
        number = number * 10 + static_cast<unsigned long>(line[i] - '0');
    }
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < 4; ++i) {
        if (code[kLogCodeLen - 1 - i] != kHex[(number >> (4 * i)) & 0xfu]) {
            return false;
        }
    }
    return true;
}

/* The description: printable text to the line end, holding no other driver line's start. */
bool Description(const char *at, const char *end)
{
    for (const char *p = at; p < end; ++p) {
        if (!IsTextChar(*p) || (*p == '[' && LineStartAt(p, end))) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool UIL_ParseKeyEventLine(const char *line, size_t len, UIL_KEY_EVENT_REC_T *rec)
{
    if (line == nullptr || len < 2 || len > UIL_KEY_LINE_LEN - 1 || line[len - 1] != '\n') {
        return false;
    }
    Cursor c{line, line + len - 1};
    const char *time = nullptr;
    size_t timeLen = 0;
    const char *code = nullptr;
    size_t codeLen = 0;
    const char *number = nullptr;
    size_t numberLen = 0;
    if (!DigitsField(&c, kDigitsMax) || !TimeField(&c, &time, &timeLen) ||
        !Field(&c, kLogCodeLen, kLogCodeLen, IsLowerHex, &code, &codeLen) || !c.TakeText("[INFO]") ||
        !c.TakeText("[EVENT]") || !Field(&c, 1, UIL_KEY_LINE_LEN, IsNameChar, nullptr, nullptr) ||
        !DigitsField(&c, kDigitsMax, &number, &numberLen) || !LogCodeMatches(code, number, numberLen)) {
        return false;
    }
    const char *content = c.at;
    const char *serial = nullptr;
    size_t serialLen = 0;
    if (!DigitsField(&c, kDigitsMax) || !Field(&c, 0, kArraySnMax, IsSnChar, nullptr, nullptr) ||
        !DigitsField(&c, kDigitsMax) || !DigitsField(&c, UIL_KEY_SERIAL_LEN - 1, &serial, &serialLen) ||
        !Description(c.at, c.end)) {
        return false;
    }
    if (rec != nullptr) {
        rec->time = time;
        rec->timeLen = static_cast<uint32_t>(timeLen);
        rec->serial = serial;
        rec->serialLen = static_cast<uint32_t>(serialLen);
        rec->content = content;
        rec->contentLen = static_cast<uint32_t>(c.end - content);
    }
    return true;
}

bool UIL_ParseEventLogRow(const char *line, size_t len, char *time, char *serial)
{
    if (line == nullptr || time == nullptr || serial == nullptr || len > UIL_KEY_LINE_LEN - 1) {
        return false;
    }
    Cursor c{line, line + len};
    const char *timeText = nullptr;
    size_t timeLen = 0;
    const char *serialText = nullptr;
    size_t serialLen = 0;
    if (!TimeField(&c, &timeText, &timeLen) || !DigitsField(&c, kDigitsMax) ||
        !Field(&c, 0, kArraySnMax, IsSnChar, nullptr, nullptr) || !DigitsField(&c, kDigitsMax) ||
        !DigitsField(&c, UIL_KEY_SERIAL_LEN - 1, &serialText, &serialLen) || !Description(c.at, c.end)) {
        return false;
    }
    memcpy(time, timeText, timeLen);
    time[timeLen] = '\0';
    memcpy(serial, serialText, serialLen);
    serial[serialLen] = '\0';
    return true;
}

bool UIL_IsKeyEventLine(const char *line)
{
    /* Only the module field marks a key event: "[EVENT]" inside a name or a description of
     * another line does not. */
    char module[sizeof("EVENT")] = {0};
    return UIL_GetStrStr(line, 5, module, sizeof(module)) == MPI_RET_OK && strcmp(module, "EVENT") == 0;
}
