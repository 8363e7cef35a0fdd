// Support-array rules as the device programs read them: a list of vendor/product rules from the
// "[vendors]" section, matched exactly; and the general line-by-line file reader.
#include "util_rule_reader.h"

#include "../../inc/vx_conf_keys.h"
#include "util_bounded.h"
#include "util_fixed_open.h"
#include "vx_escape.h"
#include "vx_root.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

UDEV_PRODUCT_RULE_T g_udevProductList = {&g_udevProductList, &g_udevProductList, {0}, {0}, {0},
                                         {0}};

namespace {

UDEV_RULE_FILE_E g_udevRuleFileState = UDEV_RULE_FILE_UNREAD;
int g_udevRuleFileErr = 0;
UTIL_CONF_VERDICT_T g_udevRuleFileVerdict = {};

/* The rule keys in the order of the rule's fields. */
constexpr char g_udevVendorKeyTable[UDEV_RULE_KEY_COUNT][UDEV_RULE_TEXT_LEN] = {
    "ruler_name", "vendor_id", "product_id", "driver"};

constexpr bool KeysMatchRuleTable()
{
    for (int i = 0; i < UDEV_RULE_KEY_COUNT; ++i) {
        if (!vxconf_detail::same_text(g_udevVendorKeyTable[i], g_uilVendorParamTable[i].key)) {
            return false;
        }
    }
    return true;
}
static_assert(KeysMatchRuleTable(), "device-side rule keys differ from the rule key table");

constexpr uint32_t kMaxCollect = UDEV_LINE_BUF_LEN - 1;
constexpr char kEscapedBlank[] = "\\x20";

char *RuleField(UDEV_PRODUCT_RULE_T *rule, int row)
{
    char *fields[UDEV_RULE_KEY_COUNT] = {rule->ruler_name, rule->vendor_id, rule->product_id,
                                         rule->driver};
    return fields[row];
}

FILE *OpenReadOnly(const char *path)
{
    std::string real;
    if (path == nullptr || vxroot::resolve(path, real) != 0) {
        errno = EINVAL;
        return nullptr;
    }
    return UTIL_FixedOpenRead(real.c_str(), 0);
}

/* Whether a pair piece holds a value word after its key. */
bool HasSecondWord(const char *piece)
{
    const char *p = piece + strspn(piece, " ");
    p += strcspn(p, " ");
    p += strspn(p, " ");
    return *p != '\0';
}

/* Skip state for the rest of an over-long logical line: its physical line, and the next ones
 * while a backslash joins them. */
struct SkipState {
    bool active = false;
    bool joined = false;

    /* true while c belongs to the skipped line. */
    bool Consume(int c)
    {
        if (!active) {
            return false;
        }
        if (c == '\\') {
            joined = true;
        } else if (c == '\n') {
            active = joined;
            joined = false;
        }
        return true;
    }
};

void SetRuleFileState(UDEV_RULE_FILE_E state, int err, const UTIL_CONF_VERDICT_T *verdict)
{
    g_udevRuleFileState = state;
    g_udevRuleFileErr = err;
    g_udevRuleFileVerdict = verdict != nullptr ? *verdict : UTIL_CONF_VERDICT_T{};
}

/* The section switch of a cleaned line: true when it is the "[vendors]" heading. */
bool NoteHeading(const char *line, uint32_t *section)
{
    if (strcmp(line, VX_CONF_SECTION_VENDORS) != 0) {
        return false;
    }
    *section = 1;
    return true;
}

/* Ends a logical line as UDEV_HandleSingleLine does, handing the cleaned text to analyze. */
void EndLine(char *line, uint32_t size, uint32_t *pos, uint32_t *join, uint32_t *section)
{
    if (*join != 0) {
        *join = 0;
        return;
    }
    if (*pos == 0) {
        return;
    }
    line[*pos] = '\0';
    (void)UDEV_ClearCharacters(line, size);
    if (line[0] != '\0') {
        UDEV_AnalyzeLine(line, size, section);
    }
    (void)memset_s(line, size, 0, size);
    *pos = 0;
}

/* Takes a content apart into logical lines (a backslash joins the next physical line, a line too
 * long for the buffer is dropped with the lines it joins, a last line without line feed counts)
 * and hands each cleaned line to UDEV_AnalyzeLine. */
void ReadRuleLines(const char *data, size_t len)
{
    uint32_t section = 0;
    char line[UDEV_LINE_BUF_LEN] = {0};
    uint32_t pos = 0;
    uint32_t join = 0;
    SkipState skip;
    for (size_t i = 0; i < len; ++i) {
        const int c = static_cast<unsigned char>(data[i]);
        if (skip.Consume(c)) {
            continue;
        }
        if (c == '\\') {
            join = 1;
            continue;
        }
        if (pos < kMaxCollect) {
            if (c == '\n') {
                EndLine(line, sizeof(line), &pos, &join, &section);
            } else {
                line[pos++] = static_cast<char>(c);
            }
            continue;
        }
        line[kMaxCollect] = '\0';
        UIA_LOG(KLS_LOG_ERROR, "single line over maximum number of characters:%s", VX_ESC(line));
        (void)memset_s(line, sizeof(line), 0, sizeof(line));
        pos = 0;
        /* The rest of the logical line is dropped with it, not read as a line of its own. */
        skip.active = c != '\n' || join != 0;
        skip.joined = c != '\n' && join != 0;
        join = 0;
    }
    if (!skip.active && pos > 0) {
        join = 0; /* a last line without line feed still counts */
        EndLine(line, sizeof(line), &pos, &join, &section);
    }
}

/* The rest of an open file appended to out; false with errno when a read fails. */
bool ReadRest(FILE *f, std::string &out)
{
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) {
        out.append(chunk, n);
    }
    return ferror(f) == 0;
}

}  // namespace

UDEV_RULE_FILE_E UDEV_GetRuleFileState(int *err, UTIL_CONF_VERDICT_T *verdict)
{
    if (err != nullptr) {
        *err = g_udevRuleFileErr;
    }
    if (verdict != nullptr) {
        *verdict = g_udevRuleFileVerdict;
    }
    return g_udevRuleFileState;
}

bool UDEV_RuleFileRefusal(char *buf, size_t len)
{
    if (buf == nullptr || len == 0) {
        return false;
    }
    buf[0] = '\0';
    if (g_udevRuleFileState == UDEV_RULE_FILE_READ) {
        return false;
    }
    if (g_udevRuleFileState == UDEV_RULE_FILE_REFUSED) {
        char cause[UDEV_LINE_BUF_LEN];
        UTIL_ConfVerdictCause(&g_udevRuleFileVerdict, cause, sizeof(cause));
        (void)snprintf(buf, len, "%s: %s", UDEV_CONF_FILE_PATH, cause);
        return true;
    }
    (void)snprintf(buf, len, "%s cannot be read (%s)", UDEV_CONF_FILE_PATH,
                   g_udevRuleFileErr != 0 ? UTIL_FixedOpenCause(g_udevRuleFileErr) : "unknown error");
    return true;
}

bool UDEV_ClearCharacters(char *line, uint32_t size)
{
    if (line == nullptr) {
        return true;
    }
    uint32_t out = 0;
    for (uint32_t in = 0; in < size && line[in] != '\0'; ++in) {
        const char c = line[in];
        if (c == ' ' || c == '"' || c == '\t' || c == ';' || static_cast<signed char>(c) <= 0x20) {
            continue;
        }
        line[out++] = c;
    }
    if (out < size) {
        line[out] = '\0';
    }
    return true;
}

bool UDEV_ReplaceCharacters(char *line, uint32_t size)
{
    for (uint32_t i = 0; line != nullptr && i < size && line[i] != '\0'; ++i) {
        if (line[i] == '=') {
            line[i] = ' ';
        }
    }
    return true;
}

void UDEV_ClearTailSpace(char *product, uint32_t size)
{
    if (product == nullptr) {
        return;
    }
    const size_t groupLen = sizeof(kEscapedBlank) - 1;
    for (;;) {
        const size_t n = strnlen(product, size);
        if (n < groupLen || memcmp(product + n - groupLen, kEscapedBlank, groupLen) != 0) {
            return;
        }
        (void)memset_s(product + n - groupLen, size - (n - groupLen), 0, groupLen);
    }
}

UDEV_PRODUCT_RULE_T *UDEV_AllocProductNode(void)
{
    auto *rule = static_cast<UDEV_PRODUCT_RULE_T *>(malloc(sizeof(UDEV_PRODUCT_RULE_T)));
    if (rule == nullptr) {
        return nullptr;
    }
    if (memset_s(rule, sizeof(*rule), 0, sizeof(*rule)) != EOK) {
        free(rule);
        return nullptr;
    }
    rule->next = rule;
    rule->prev = rule;
    return rule;
}

bool UDEV_InitProductNode(const char *key, const char *value, UDEV_PRODUCT_RULE_T *rule)
{
    if (key == nullptr || value == nullptr || rule == nullptr) {
        return false;
    }
    for (int row = 0; row < UDEV_RULE_KEY_COUNT; ++row) {
        if (strcmp(key, g_udevVendorKeyTable[row]) != 0) {
            continue;
        }
        if (sprintf_s(RuleField(rule, row), UDEV_RULE_TEXT_LEN, "%s", value) == -1) {
            UIA_LOG(KLS_LOG_ERROR, "sprintf_s failed.");
            return false;
        }
        return true;
    }
    return true; /* keys of the driver's own are no business of this reader */
}

bool UDEV_DivisionString(char *line, uint32_t size, UDEV_PRODUCT_RULE_T *rule)
{
    if (line == nullptr || rule == nullptr) {
        return false;
    }
    (void)UDEV_ReplaceCharacters(line, size);
    char key[UDEV_RULE_TEXT_LEN];
    char value[UDEV_RULE_TEXT_LEN];
    char *ctx = nullptr;
    /* A rule holds as many pairs as the driver's rule keys allow; only four are stored here. */
    for (char *piece = strtok_s(line, ",", &ctx); piece != nullptr;
         piece = strtok_s(nullptr, ",", &ctx)) {
        /* Cleared per pair: a pair without '=' stores an empty value, not the previous one. */
        (void)memset_s(key, sizeof(key), 0, sizeof(key));
        (void)memset_s(value, sizeof(value), 0, sizeof(value));
        const int got = sscanf_s(piece, "%s %s", key, static_cast<unsigned>(sizeof(key)), value,
                                 static_cast<unsigned>(sizeof(value)));
        if (got == -1) {
            UIA_LOG(KLS_LOG_ERROR, "sscanf_s failed.");
            return false;
        }
        if (got == 1 && HasSecondWord(piece)) {
            UIA_LOG(KLS_LOG_ERROR, "sprintf_s failed."); /* the value does not fit a field */
            return false;
        }
        if (!UDEV_InitProductNode(key, value, rule)) {
            return false;
        }
    }
    return true;
}

void UDEV_AnalyzeLine(char *line, uint32_t size, uint32_t *section)
{
    if (line == nullptr || section == nullptr) {
        return;
    }
    /* A comment line is no rule, here as for the driver and the library: a rule commented out
     * names no array. */
    if (NoteHeading(line, section) || *section == 0 || line[0] == '#') {
        return;
    }
    UDEV_PRODUCT_RULE_T *rule = UDEV_AllocProductNode();
    if (rule == nullptr) {
        UIA_LOG(KLS_LOG_ERROR, "malloc failed");
        return;
    }
    if (!UDEV_DivisionString(line, size, rule)) {
        free(rule);
        return;
    }
    rule->next = &g_udevProductList;
    rule->prev = g_udevProductList.prev;
    g_udevProductList.prev->next = rule;
    g_udevProductList.prev = rule;
}

void UDEV_HandleSingleLine(char *line, uint32_t size, uint32_t *pos, uint32_t *join,
                           uint32_t *section)
{
    EndLine(line, size, pos, join, section);
}

bool UDEV_InitConfig(void)
{
    g_udevProductList.next = &g_udevProductList;
    g_udevProductList.prev = &g_udevProductList;
    SetRuleFileState(UDEV_RULE_FILE_UNREAD, 0, nullptr);
    FILE *f = OpenReadOnly(UDEV_CONF_FILE_PATH);
    if (f == nullptr) {
        const int err = errno;
        UIA_LOG(KLS_LOG_ERROR, "open file failed.");
        SetRuleFileState(UDEV_RULE_FILE_UNREAD, err, nullptr);
        return false;
    }
    /* Read whole before any rule is taken: a file read part way is no list of rules, and the
     * rules and the verdict on the file come from the same bytes. */
    std::string content;
    const bool read = ReadRest(f, content);
    const int err = errno;
    (void)fclose(f);
    if (!read) {
        UIA_LOG(KLS_LOG_ERROR, "read file failed.");
        SetRuleFileState(UDEV_RULE_FILE_UNREAD, err, nullptr);
        return false;
    }
    ReadRuleLines(content.data(), content.size());
    UTIL_CONF_VERDICT_T verdict = {};
    const bool sound = UTIL_ConfJudge(content.data(), content.size(), &verdict) == UTIL_CONF_SOUND;
    SetRuleFileState(sound ? UDEV_RULE_FILE_READ : UDEV_RULE_FILE_REFUSED, 0, &verdict);
    return true;
}

bool UDEV_MatchProductStr(const char *vendor, const char *product, const UDEV_PRODUCT_RULE_T *rule)
{
    if (rule == nullptr || vendor == nullptr) {
        return false;
    }
    if (product == nullptr) {
        return strcmp(rule->vendor_id, vendor) == 0 && rule->product_id[0] == '\0';
    }
    char copy[UDEV_RULE_TEXT_LEN];
    if (sprintf_s(copy, sizeof(copy), "%s", product) == -1) {
        UIA_LOG(KLS_LOG_ERROR, "%s.\n", "sprintf_s failed");
        return false;
    }
    UDEV_ClearTailSpace(copy, sizeof(copy));
    return strcmp(rule->vendor_id, vendor) == 0 && strcmp(rule->product_id, copy) == 0;
}

bool UDEV_DeviceIsSupport(const char *vendor, const char *product)
{
    if (g_udevProductList.next == &g_udevProductList || g_udevProductList.next == nullptr) {
        UIA_LOG(KLS_LOG_ERROR, "%s.\n", "list is NULL");
        return false;
    }
    for (const UDEV_PRODUCT_RULE_T *r = g_udevProductList.next; r != &g_udevProductList;
         r = r->next) {
        if (UDEV_MatchProductStr(vendor, product, r)) {
            return true;
        }
    }
    return false;
}

void UDEV_FreeProductList(void)
{
    if (g_udevProductList.next == nullptr) {
        return;
    }
    while (g_udevProductList.next != &g_udevProductList) {
        UDEV_PRODUCT_RULE_T *r = g_udevProductList.next;
        r->prev->next = r->next;
        r->next->prev = r->prev;
        r->next = r;
        r->prev = r;
        free(r);
    }
}

MPI_RESULT_E INTF_UTIL_ReadFileHandleByLine(const char *path, void *userData,
                                            UTIL_READ_LINE_FUNC callback)
{
    FILE *f = OpenReadOnly(path);
    if (f == nullptr) {
        const int err = errno;
        UIA_LOG(KLS_LOG_ERROR, "can't open %s: %s", VX_ESC(path != nullptr ? path : ""),
                UTIL_FixedOpenCause(err));
        errno = err;
        return MPI_RET_FAIL;
    }
    char line[UDEV_LINE_BUF_LEN] = {0};
    uint32_t pos = 0;
    bool over = false;
    MPI_RESULT_E ret = MPI_RET_OK;
    int c = 0;
    for (;;) {
        c = fgetc(f);
        if (c != EOF && c != '\n') {
            if (pos < kMaxCollect) {
                line[pos++] = static_cast<char>(c);
                over = pos == kMaxCollect;
            }
            continue;
        }
        if (c == '\n' && !over && pos > 0 && line[pos - 1] == '\\') {
            continue; /* the backslash stays; the next physical line joins this one */
        }
        line[pos] = '\0';
        if (over) {
            UIA_LOG(KLS_LOG_ERROR, "line over max number{%d} of char:%s", UDEV_LINE_BUF_LEN, VX_ESC(line));
        } else if ((c == '\n' || pos > 0) && callback != nullptr) {
            /* a last line without line feed is delivered as well */
            if (callback(line, pos, userData) != MPI_RET_OK) {
                ret = static_cast<MPI_RESULT_E>(UTIL_RET_CALLBACK_FAIL);
                break;
            }
        }
        pos = 0;
        over = false;
        if (c == EOF) {
            break;
        }
    }
    (void)fclose(f);
    return ret;
}
