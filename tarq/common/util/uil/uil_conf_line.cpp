// Cleaning, splitting, trimming and line reading for the main configuration file.
#include "uil_conf_line.h"

#include "uil_conf_keys.h"
#include "util_bounded.h"

#include <string.h>

namespace {

bool KeepChar(char c, int32_t mode)
{
    // Rule lines need their quotes and blanks for the later split and trim. A tab is still dropped
    // in both modes, since it falls to the test below.
    if (mode == UIL_CFG_FILTER_RULE && (c == ' ' || c == '"')) {
        return true;
    }
    // The signed cast turns bytes of 0x80 and above negative, so the single lower bound of 0x21
    // drops them along with blanks and control bytes.
    const signed char s = static_cast<signed char>(c);
    return c != '\n' && c != ';' && c != '"' && s >= 0x21 && c != 0x7F;
}

/* Skips to the end of the current line; in a logical line a backslash (seen before, or on the
 * way) also swallows the next line feed. */
void SkipRestOfLine(FILE *file, bool logical, bool joined)
{
    int c;
    // The line feed that ends the line is consumed as well, so the next read starts on a fresh
    // line. End of file also ends the skip.
    while ((c = fgetc(file)) != EOF) {
        if (logical && c == '\\') {
            joined = true;
        } else if (c == '\n') {
            if (!joined) {
                return;
            }
            joined = false;
        }
    }
}

}  // namespace

MPI_RESULT_E UIL_CfgLineFilter(char *line, int32_t mode)
{
    if (line == nullptr) {
        return MPI_RET_FAIL;
    }
    size_t out = 0;
    // The line is rewritten in place, which works because out never passes in. The cut at '#'
    // comes before any look at quotes, so a '#' inside quotes ends the line too.
    for (size_t in = 0; line[in] != '\0' && line[in] != '#'; ++in) {
        if (KeepChar(line[in], mode)) {
            line[out++] = line[in];
        }
    }
    line[out] = '\0';
    return MPI_RET_OK;
}

bool UIL_GetStringFromEqual(const char *source, char *buf, uint32_t len, int32_t part)
{
    if (source == nullptr || buf == nullptr || len == 0) {
        return false;
    }
    if (memset_s(buf, len, 0, len) != EOK) {
        UIL_CONF_LOG_CONDITION("iErrno != EOK");
        return false;
    }
    if (strchr(source, '=') == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s: Can't Find \"=\" in pcSource.", "UIL_GetStringFromEqual");
        return false;
    }
    // For "port=8080" keyLen is 4, the value starts at offset 5 and valueLen is 4. Leading "="
    // signs are skipped here, so "=port" still yields a key, though the value branch refuses such
    // a text.
    const char *keyStart = source + strspn(source, "=");
    const size_t keyLen = strcspn(keyStart, "=");
    if (keyLen == 0) {
        UIL_LOG(KLS_LOG_ERROR, "%s: Find \"=\" failed.", "UIL_GetStringFromEqual");
        return false;
    }
    const char *taken = keyStart;
    size_t takenLen = keyLen;
    if (part == UIL_CFG_PART_VALUE) {
        const char *rest = keyStart + keyLen;
        const char *valueStart = rest + strspn(rest, "=");
        const size_t valueLen = strcspn(valueStart, "=");
        if (valueLen == 0) {
            UIL_LOG(KLS_LOG_ERROR, "%s: Find \"=\" failed.", "UIL_GetStringFromEqual");
            return false;
        }
        /* Exactly key, one "=", value: nothing before, between or after. */
        if (keyStart != source || valueStart != rest + 1 || valueStart[valueLen] != '\0') {
            // "a==b" fails because the value starts two places after the key, and "a=b=c" because
            // an "=" follows the value.
            return false;
        }
        taken = valueStart;
        takenLen = valueLen;
    }
    // A part that does not fit is refused and never cut, and buf stays empty from the memset
    // above.
    if (takenLen >= len) {
        UIL_LOG(KLS_LOG_ERROR, "%s: pcToken exceed %u.", "UIL_GetStringFromEqual", len);
        return false;
    }
    if (strncpy_s(buf, len, taken, takenLen) != EOK) {
        UIL_CONF_LOG_CONDITION("iErrno != EOK");
        return false;
    }
    return true;
}

void UIL_FilterBeginEndSpace(char *text)
{
    if (text == nullptr || text[0] == '\0') {
        return;
    }
    const size_t lead = strspn(text, " ");
    if (lead > 0) {
        // The count includes the terminator. For "  ab " lead is 2 and rest is 4, and the
        // overlapping ranges call for a memmove. A text of blanks only moves just its terminator
        // and becomes empty.
        const size_t rest = strlen(text + lead) + 1;
        if (memmove_s(text, rest + lead, text + lead, rest) != EOK) {
            UIL_LOG(KLS_LOG_ERROR, "%s.", "trim string failed");
            return;
        }
    }
    size_t n = strlen(text);
    while (n > 0 && text[n - 1] == ' ') {
        text[--n] = '\0';
    }
}

// Removes one matching pair at most, and only when both ends carry c; a lone quote at one end
// stays.
void UIL_FilterBeginEndChar(char *text, char c)
{
    if (text == nullptr || text[0] == '\0') {
        return;
    }
    const size_t n = strlen(text);
    if (text[0] != c || text[n - 1] != c) {
        return;
    }
    // A single character is both first and last, so it counts as a pair and the text becomes
    // empty.
    if (n == 1) {
        text[0] = '\0';
        return;
    }
    // With the quoted text "kq" n is 4: the closing quote becomes the terminator, then 3 bytes (k,
    // q, terminator) move down by one.
    text[n - 1] = '\0';
    (void)memmove_s(text, n, text + 1, n - 1);
}

char *UIL_ReadLineFromFile(char *buf, uint32_t len, FILE *file)
{
    if (buf == nullptr || len == 0 || file == nullptr) {
        return nullptr;
    }
    if (memset_s(buf, len, 0, len) != EOK) {
        UIL_CONF_LOG_CONDITION("iErrno != EOK");
        return nullptr;
    }
    uint32_t stored = 0;
    bool joined = false;
    int c;
    while ((c = fgetc(file)) != EOF) {
        // The backslash itself is not stored. It stays in force until the next line feed, even
        // when other characters come between.
        if (c == '\\') {
            joined = true;
            continue;
        }
        if (c == '\n' && joined) {
            joined = false;
            continue;
        }
        // One byte is kept for the terminator, which the memset has already written.
        if (stored + 1 >= len) {
            /* Over-long: what is left of the logical line is not a line of its own. */
            if (c != '\n') {
                SkipRestOfLine(file, true, joined);
            }
            break;
        }
        // The line feed is stored with the line, so a blank line returns "\n" and is not mistaken
        // for the end of the file.
        buf[stored++] = static_cast<char>(c);
        if (c == '\n') {
            break;
        }
    }
    return stored > 0 ? buf : nullptr;
}

bool UIL_ReadPhysicalLine(char *buf, uint32_t len, FILE *file)
{
    if (buf == nullptr || len < 2 || file == nullptr) {
        return false;
    }
    if (fgets(buf, static_cast<int>(len), file) == nullptr) {
        return false;
    }
    size_t n = strlen(buf);
    // The line feed takes up room in the buffer: with a len of 8, fgets returns at most 7
    // characters including it. When it is absent before end of file, the remainder is skipped so
    // that it does not show up as the next line.
    if (n > 0 && buf[n - 1] == '\n') {
        buf[n - 1] = '\0';
    } else if (!feof(file)) {
        SkipRestOfLine(file, false, false);
    }
    return true;
}
