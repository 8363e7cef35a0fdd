// Support-array rule lines: format, parse, accessors and the enumeration of the "[vendors]"
// section.
#include "uil_conf_rule.h"

#include "uil_conf_io.h"
#include "uil_conf_line.h"
#include "util_bounded.h"
#include "vx_escape.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

// Maps the driver word of a rule to a driver name; UIL_GetVendorDriverName searches it.
const UIL_VENDOR_DRIVER_NAME_T g_uilVendorDriverNameTable[1] = {
    {"default", "kq-default"},
};

namespace {

// Key that must come first in a rule: ParseKeys checks for it and UIL_AllocVendorParaEntry puts it
// at the head.
constexpr const char *kRuleName = "ruler_name";

/* The rule key a pair names: exactly one of the rule keys, never an abbreviation. */
const UIL_CFG_PARAM_T *ExactRuleKey(const char *key)
{
    for (const UIL_CFG_PARAM_T &row : g_uilVendorParamTable) {
        if (strcmp(row.key, key) == 0) {
            return &row;
        }
    }
    return nullptr;
}

/* The rule key a pair names in a text a caller gives: the key itself, or the one rule key that
 * begins with the text. An empty or ambiguous text names none. */
const UIL_CFG_PARAM_T *AbbreviatedRuleKey(const char *key)
{
    const UIL_CFG_PARAM_T *exact = ExactRuleKey(key);
    // An exact hit is returned before the prefix scan, so a key that is also the beginning of a
    // longer key is not ambiguous.
    if (exact != nullptr || key[0] == '\0') {
        return exact;
    }
    const UIL_CFG_PARAM_T *found = nullptr;
    const size_t len = strlen(key);
    for (const UIL_CFG_PARAM_T &row : g_uilVendorParamTable) {
        if (strncmp(row.key, key, len) == 0) {
            // A second hit makes the text ambiguous, and null is returned at once instead of
            // preferring table order as UIL_LookupParamInTable does.
            if (found != nullptr) {
                return nullptr;
            }
            found = &row;
        }
    }
    return found;
}

/* Key lookup of a parse: a caller's text may abbreviate keys; the file is read exactly, as the
 * driver's configuration store reads it, so that both take the same rules from it. */
enum RuleKeyMatch { RULE_KEY_ABBREVIATED, RULE_KEY_EXACT };

MPI_RESULT_E ParseKeys(char *const *tokens, char *pair, uint32_t pairLen, char *key,
                       uint32_t keyLen, char *value, uint32_t valueLen, int32_t *count,
                       UIL_PARAM_ENTRY_T *entry, RuleKeyMatch match);
MPI_RESULT_E ParseLine(char *line, UIL_PARAM_ENTRY_T *entry, RuleKeyMatch match);

// Tests a caller's text against the length limit of the named rule key. A null text or a key
// missing from the table fails. The limit itself is allowed, so a maxLen of 8 accepts 8
// characters.
bool FitsRuleKey(const char *key, const char *text)
{
    const UIL_CFG_PARAM_T *row = ExactRuleKey(key);
    return text != nullptr && row != nullptr && strlen(text) <= static_cast<size_t>(row->maxLen);
}

// Needs an initialised list head. Each entry is unlinked before it is freed, so the head never
// points at released memory, and the count goes down with it, which keeps vendorCount equal to the
// list length throughout.
void EmptyVendorList(UIL_CFG_ENUM_T *ctx)
{
    while (!UIL_CfgListEmpty(&ctx->vendor)) {
        // The cast from link to entry holds only while link is the first member of
        // UIL_PARAM_ENTRY_T.
        UIL_PARAM_ENTRY_T *entry = reinterpret_cast<UIL_PARAM_ENTRY_T *>(ctx->vendor.next);
        entry->owner = nullptr;
        UIL_CfgListDel(&entry->link);
        --ctx->vendorCount;
        UIL_ParamEntryFree(entry);
    }
}

/* The bytes of a rule as they stand in its file and its first line, given to its entry. */
class SourceLines {
public:
    // Keeps a reference, not a copy: the content must outlive this object and stay unchanged while
    // offsets into it are in use.
    explicit SourceLines(const std::string &content) : content_(content) {}

    bool Give(UIL_PARAM_ENTRY_T *entry, size_t begin, size_t end)
    {
        line_ += static_cast<uint32_t>(std::count(content_.begin() + static_cast<long>(counted_),
                                                  content_.begin() + static_cast<long>(begin), '\n'));
        counted_ = begin;
        entry->sourceLine = line_;
        // The entry receives its own heap copy, so the source text stays valid after the file
        // content is gone. A failed allocation is reported as false and the caller must drop the
        // entry.
        entry->source = strndup(content_.data() + begin, end - begin);
        return entry->source != nullptr;
    }

private:
    const std::string &content_;
    size_t counted_ = 0;
    uint32_t line_ = 1;
};

}  // namespace

// Entry point for tokens that come from a caller, whose keys may be shortened. Accepted pairs are
// appended to entry and added to *count, which the caller must have set beforehand.
MPI_RESULT_E UIL_ParseKey(char *const *tokens, char *pair, uint32_t pairLen, char *key,
                          uint32_t keyLen, char *value, uint32_t valueLen, int32_t *count,
                          UIL_PARAM_ENTRY_T *entry)
{
    return ParseKeys(tokens, pair, pairLen, key, keyLen, value, valueLen, count, entry,
                     RULE_KEY_ABBREVIATED);
}

// The line is cut up in place by the split, so pass a writable copy if the text is still needed.
// On failure the entry may already hold some pairs and still belongs to the caller.
MPI_RESULT_E UIL_ParseVendorLine(char *line, UIL_PARAM_ENTRY_T *entry)
{
    return ParseLine(line, entry, RULE_KEY_ABBREVIATED);
}

namespace {

MPI_RESULT_E ParseKeys(char *const *tokens, char *pair, uint32_t pairLen, char *key,
                       uint32_t keyLen, char *value, uint32_t valueLen, int32_t *count,
                       UIL_PARAM_ENTRY_T *entry, RuleKeyMatch match)
{
    if (tokens == nullptr || pair == nullptr || key == nullptr || value == nullptr ||
        count == nullptr || entry == nullptr) {
        return MPI_RET_FAIL;
    }
    // Stops at the null that ends the token array or at UIL_VENDOR_MAX_TOKENS. A token that is too
    // long, malformed, unknown or invalid is skipped without failing the rule, so one odd pair
    // does not cost the others.
    for (int32_t pos = 0; pos < UIL_VENDOR_MAX_TOKENS && tokens[pos] != nullptr; ++pos) {
        const char *token = tokens[pos];
        if (strlen(token) >= pairLen || strcpy_s(pair, pairLen, token) != EOK) {
            continue;
        }
        if (!UIL_GetStringFromEqual(pair, key, keyLen, UIL_CFG_PART_KEY) ||
            !UIL_GetStringFromEqual(pair, value, valueLen, UIL_CFG_PART_VALUE)) {
            continue;
        }
        // The blanks must go before the quotes. A token such as ' vendor_id = "AB"' splits into
        // 'vendor_id ' and ' "AB"'; trimming gives vendor_id and "AB", and only then are the
        // quotes at both ends where the unquoting looks for them. Blanks inside the quotes
        // survive.
        UIL_FilterBeginEndSpace(key);
        UIL_FilterBeginEndSpace(value);
        UIL_FilterBeginEndChar(value, '"');
        const UIL_CFG_PARAM_T *row =
            match == RULE_KEY_EXACT ? ExactRuleKey(key) : AbbreviatedRuleKey(key);
        // The value is checked after unquoting, so length limits and word lists apply to the bare
        // text.
        if (row == nullptr || !INTF_UIL_IsParamValueValid(row, value)) {
            continue;
        }
        UIL_PARAM_KEY_T *kv = UIL_ParamKeyAlloc();
        if (kv == nullptr) {
            UIL_LOG(KLS_LOG_ERROR, "%s: malloc paramkey failed", __func__);
            return MPI_RET_FAIL;
        }
        // The pair is not linked yet at this point, so it has to be freed here; pairs already on
        // entry->keys are left to whoever owns the entry.
        if (pos == 0 && strcmp(row->key, kRuleName) != 0) {
            UIL_ParamKeyFree(kv);
            return MPI_RET_FAIL; /* a rule begins with its name */
        }
        // Stores the full key from the table row, not the caller's text, so a shortened key is
        // found later by its full name.
        if (strcpy_s(kv->key, kv->keyLen, row->key) != EOK ||
            strcpy_s(kv->value, kv->valueLen, value) != EOK) {
            UIL_CONF_LOG_CONDITION("iErrno != EOK");
            UIL_ParamKeyFree(kv);
            return MPI_RET_FAIL;
        }
        UIL_CfgListAddTail(&kv->link, &entry->keys);
        ++*count;
    }
    return MPI_RET_OK;
}

MPI_RESULT_E ParseLine(char *line, UIL_PARAM_ENTRY_T *entry, RuleKeyMatch match)
{
    if (line == nullptr || entry == nullptr) {
        return MPI_RET_FAIL;
    }
    char pair[UIL_VENDOR_PAIR_LEN];
    char key[UIL_PARAM_TEXT_LEN];
    char value[UIL_PARAM_TEXT_LEN];
    // The extra slot stays null and ends the array even when all UIL_VENDOR_MAX_TOKENS places are
    // used.
    char *tokens[UIL_VENDOR_MAX_TOKENS + 1] = {nullptr};
    char *ctx = nullptr;
    int32_t n = 0;
    // The tokens point into line, so line must stay in place until ParseKeys is done. Quotes do
    // not protect a comma: one inside a value splits it, which is why UIL_IsConfTextSafe refuses
    // commas. Adjacent commas produce no empty token.
    for (char *tok = strtok_s(line, ",", &ctx); tok != nullptr;
         tok = strtok_s(nullptr, ",", &ctx)) {
        // The test comes before the store: a line with exactly the maximum number of tokens
        // passes, and one more rejects the whole line.
        if (n == UIL_VENDOR_MAX_TOKENS) {
            UIL_LOG(KLS_LOG_ERROR, "%s: beyound max num keys for vendor ", __func__);
            return MPI_RET_FAIL;
        }
        tokens[n++] = tok;
    }
    int32_t count = 0;
    if (ParseKeys(tokens, pair, sizeof(pair), key, sizeof(key), value, sizeof(value), &count,
                  entry, match) != MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    // A line with no accepted pair is not a rule. A section header, for example, has no "=" and is
    // turned away here.
    return count > 0 ? MPI_RET_OK : MPI_RET_FAIL;
}

}  // namespace

// Copies the value of the first pair with this exact key whose value fits. The buffer is cleared
// up front, so after a lookup that finds nothing it holds the empty text.
bool UIL_GetParamEntryKeyvalue(const UIL_PARAM_ENTRY_T *entry, const char *key, char *buf,
                               int32_t size)
{
    if (entry == nullptr || key == nullptr || buf == nullptr || size <= 0) {
        return false;
    }
    const size_t cap = static_cast<size_t>(size);
    if (memset_s(buf, cap, 0, cap) != EOK) {
        UIL_CONF_LOG_CONDITION("iErrno != EOK");
        return false;
    }
    for (const UIL_CFG_LIST_T *n = entry->keys.next; n != &entry->keys; n = n->next) {
        const UIL_PARAM_KEY_T *kv = reinterpret_cast<const UIL_PARAM_KEY_T *>(n);
        // A value too long for the buffer is passed over, not shortened, and the search goes on to
        // a later pair with the same key.
        if (strcmp(kv->key, key) == 0 && strlen(kv->value) < cap) {
            if (strncpy_s(buf, cap, kv->value, cap - 1) != EOK) {
                UIL_CONF_LOG_CONDITION("iErrno != EOK");
                return false;
            }
            return true;
        }
    }
    return false;
}

// Delivers both texts or neither: when the product is missing, the vendor already copied is wiped
// again.
bool UIL_GetParamEntryVendorProduct(const UIL_PARAM_ENTRY_T *entry, char *vendor,
                                    int32_t vendorSize, char *product, int32_t productSize)
{
    if (vendor == nullptr || product == nullptr || vendorSize <= 0 || productSize <= 0) {
        return false;
    }
    (void)memset_s(vendor, static_cast<size_t>(vendorSize), 0, static_cast<size_t>(vendorSize));
    (void)memset_s(product, static_cast<size_t>(productSize), 0, static_cast<size_t>(productSize));
    if (!UIL_GetParamEntryKeyvalue(entry, "vendor_id", vendor, vendorSize)) {
        return false;
    }
    if (!UIL_GetParamEntryKeyvalue(entry, "product_id", product, productSize)) {
        (void)memset_s(vendor, static_cast<size_t>(vendorSize), 0, static_cast<size_t>(vendorSize));
        return false;
    }
    return true;
}

// Writes a rule in the form the reader accepts. With AB, X1 and default the line is: ruler_name =
// "Ruler_AB_X1", vendor_id = "AB", product_id = "X1", driver = "default"; and a line feed. The
// name is rebuilt from vendor and product, so a different ruler_name held by the entry is not
// written.
bool UIL_FormatRulerToBuf(const UIL_PARAM_ENTRY_T *entry, char *buf, uint32_t size)
{
    if (entry == nullptr || buf == nullptr || size == 0) {
        return false;
    }
    char vendor[UIL_PARAM_TEXT_LEN];
    char product[UIL_PARAM_TEXT_LEN];
    char driver[UIL_PARAM_TEXT_LEN];
    if (!UIL_GetParamEntryKeyvalue(entry, "vendor_id", vendor, sizeof(vendor))) {
        UIL_LOG(KLS_LOG_WARN, "%s.", "Vendor not exist");
        return false;
    }
    if (!UIL_GetParamEntryKeyvalue(entry, "product_id", product, sizeof(product))) {
        UIL_LOG(KLS_LOG_WARN, "%s.", "Product not exist");
        return false;
    }
    if (!UIL_GetParamEntryKeyvalue(entry, "driver", driver, sizeof(driver))) {
        UIL_LOG(KLS_LOG_WARN, "%s.", "Driver not exist");
        return false;
    }
    // A quote, comma, '#' or blank in one of the texts would change how the line is split or
    // cleaned on the next read, so the rule is refused before anything is written to buf.
    if (!UIL_IsConfTextSafe(vendor) || !UIL_IsConfTextSafe(product) ||
        !UIL_IsConfTextSafe(driver)) {
        UIL_LOG(KLS_LOG_ERROR, "Rule (%s, %s, %s) would not read back as written.", VX_ESC(vendor),
                VX_ESC(product), VX_ESC(driver));
        return false;
    }
    // A line that does not fit is a failure, so a rule cut in the middle is never reported as
    // written.
    if (snprintf_s(buf, size, size - 1,
                   "ruler_name = \"Ruler_%s_%s\", %s = \"%s\", %s = \"%s\", %s = \"%s\";\n",
                   vendor, product, "vendor_id", vendor, "product_id", product, "driver",
                   driver) == -1) {
        UIL_CONF_LOG_CONDITION("iErrno == -1");
        return false;
    }
    return true;
}

bool UIL_AddParamEntryKeyvalue(UIL_PARAM_ENTRY_T *entry, const char *key, const char *value,
                               const char *position)
{
    if (entry == nullptr || key == nullptr || value == nullptr) {
        return false;
    }
    UIL_PARAM_KEY_T *kv = UIL_ParamKeyAlloc();
    if (kv == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s: Fail to allocate ParamKey.", __func__);
        return false;
    }
    // Both lengths are tested with >= to leave room for the terminator; a text that is too long is
    // refused, not cut.
    if (strlen(key) >= kv->keyLen || strlen(value) >= kv->valueLen) {
        UIL_LOG(KLS_LOG_ERROR, "%s: Key or value too long.", __func__);
        UIL_ParamKeyFree(kv);
        return false;
    }
    if (strcpy_s(kv->key, kv->keyLen, key) != EOK ||
        strcpy_s(kv->value, kv->valueLen, value) != EOK) {
        UIL_CONF_LOG_CONDITION("iErrno != EOK");
        UIL_ParamKeyFree(kv);
        return false;
    }
    // Only the exact word "Head" puts the pair first; any other text or null appends it. Existing
    // pairs with the same key are not replaced, and since lookups scan from the head, a pair added
    // there takes precedence over an older one.
    if (position != nullptr && strcmp(position, "Head") == 0) {
        UIL_CfgListAddHead(&kv->link, &entry->keys);
    } else {
        UIL_CfgListAddTail(&kv->link, &entry->keys);
    }
    return true;
}

// Two rules are the same when vendor and product match exactly, case included; the driver is not
// compared. An entry that lacks either text, or holds one too long for these buffers, equals
// nothing, not even itself.
bool UIL_IsSameVendorRule(const UIL_PARAM_ENTRY_T *a, const UIL_PARAM_ENTRY_T *b)
{
    char va[UIL_VENDOR_LEN];
    char pa[UIL_PRODUCT_LEN];
    char vb[UIL_VENDOR_LEN];
    char pb[UIL_PRODUCT_LEN];
    if (!UIL_GetParamEntryVendorProduct(a, va, sizeof(va), pa, sizeof(pa)) ||
        !UIL_GetParamEntryVendorProduct(b, vb, sizeof(vb), pb, sizeof(pb))) {
        return false;
    }
    return strcmp(va, vb) == 0 && strcmp(pa, pb) == 0;
}

// Builds a complete entry from three texts, or returns null with the partly built entry freed. The
// caller owns the result, which is not yet in any list. The texts are not checked here;
// UIL_CheckVendorRuleTexts does that.
UIL_PARAM_ENTRY_T *UIL_AllocVendorParaEntry(const char *vendor, const char *product,
                                            const char *driver)
{
    if (vendor == nullptr || product == nullptr || driver == nullptr) {
        return nullptr;
    }
    UIL_PARAM_ENTRY_T *entry = UIL_ParamEntryAlloc();
    if (entry == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Alloc para entry failed");
        return nullptr;
    }
    const char *pairs[3][2] = {{"vendor_id", vendor}, {"product_id", product}, {"driver", driver}};
    for (const auto &p : pairs) {
        if (!UIL_AddParamEntryKeyvalue(entry, p[0], p[1], "Tail")) {
            UIL_LOG(KLS_LOG_ERROR, "Add para %s=%s failed.", VX_ESC(p[0]), VX_ESC(p[1]));
            UIL_ParamEntryFree(entry);
            return nullptr;
        }
    }
    // The name joins vendor and product, such as AB_X1. Two texts that together exceed 254
    // characters do not fit with the underscore and the terminator, and the entry is given up.
    char name[256];
    if (snprintf_s(name, sizeof(name), sizeof(name) - 1, "%s_%s", vendor, product) == -1) {
        UIL_CONF_LOG_CONDITION("iErrno == -1");
        UIL_ParamEntryFree(entry);
        return nullptr;
    }
    // Added last but at the head, so the list begins with the name as a parsed rule does.
    if (!UIL_AddParamEntryKeyvalue(entry, kRuleName, name, "Head")) {
        UIL_LOG(KLS_LOG_ERROR, "Add para %s=%s failed.", kRuleName, VX_ESC(name));
        UIL_ParamEntryFree(entry);
        return nullptr;
    }
    return entry;
}

MPI_RESULT_E UIL_CheckVendorRuleTexts(const char *vendor, const char *product, const char *driver)
{
    // Vendor and product must not be empty because together they identify a rule. An empty driver
    // passes this test.
    if (vendor == nullptr || product == nullptr || driver == nullptr || vendor[0] == '\0' ||
        product[0] == '\0') {
        return MPI_RET_INVALID_PARAM;
    }
    // The limits come from the key table, so the length allowed here is the one ParseKeys applies
    // when the rule is read back.
    if (!FitsRuleKey("vendor_id", vendor) || !FitsRuleKey("product_id", product) ||
        !FitsRuleKey("driver", driver)) {
        return MPI_RET_INVALID_PARAM;
    }
    if (!UIL_IsConfTextSafe(vendor) || !UIL_IsConfTextSafe(product) ||
        !UIL_IsConfTextSafe(driver)) {
        return MPI_RET_INVALID_PARAM;
    }
    return MPI_RET_OK;
}

// The context must be zeroed or already initialised, since vendor.next is read to tell the two
// apart. After a failure the list is still valid and may hold the rules read so far, so it has to
// be emptied by the caller.
MPI_RESULT_E UIL_VendorParamFill(UIL_CFG_ENUM_T *ctx)
{
    UIL_LOG(KLS_LOG_INFO, "%s entering...", __func__);
    if (ctx == nullptr) {
        return MPI_RET_FAIL;
    }
    /* A context that holds rules already gets the file's rules in their place. */
    if (ctx->vendor.next != nullptr) {
        EmptyVendorList(ctx);
    }
    UIL_CfgListInit(&ctx->vendor);
    ctx->vendorCount = 0;
    std::string content;
    if (!UIL_ConfReadAll(UIL_GetConfFilePath(), content)) {
        UIL_LOG(KLS_LOG_ERROR, "Fail to open file %s !", VX_ESC(UIL_GetConfFilePath()));
        return MPI_RET_FAIL;
    }
    // A stream over zero bytes may be refused by fmemopen, so an empty file is answered here as
    // success with no rules.
    if (content.empty()) {
        return MPI_RET_OK;
    }
    // The stream reads directly from content, so its offsets are also indexes into that string.
    // This is what lets ftell mark the bytes of each rule; content must not change until fclose.
    FILE *f = fmemopen(content.data(), content.size(), "r");
    if (f == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Fail to open file %s !", VX_ESC(UIL_GetConfFilePath()));
        return MPI_RET_FAIL;
    }
    char line[UIL_RULE_LINE_LEN];
    bool inVendors = false;
    // The flag is tested before the read, so the line after the section header is not consumed
    // here. The header must start in the first column, while text after it on the same line is
    // ignored.
    while (!inVendors && UIL_ReadPhysicalLine(line, sizeof(line), f)) {
        inVendors = strncmp(line, VX_CONF_SECTION_VENDORS, strlen(VX_CONF_SECTION_VENDORS)) == 0;
    }
    MPI_RESULT_E ret = MPI_RET_OK;
    SourceLines lines(content);
    // The offset just behind the header is where the first rule's bytes begin.
    size_t start = static_cast<size_t>(ftell(f));
    // Reading runs to the end of the file; a later section header does not stop it and is merely
    // discarded as a line without pairs.
    while (inVendors && UIL_ReadLineFromFile(line, sizeof(line), f) != nullptr) {
        const size_t end = static_cast<size_t>(ftell(f));
        const size_t begin = start;
        // Moved on before the filter can skip the line; otherwise the next rule's source would
        // also contain the blank or comment line before it. The end offset covers joined lines and
        // the skipped part of an over-long line, so the source holds all the raw bytes.
        start = end;
        if (UIL_CfgLineFilter(line, UIL_CFG_FILTER_RULE) != MPI_RET_OK || line[0] == '\0') {
            continue;
        }
        UIL_PARAM_ENTRY_T *entry = UIL_ParamEntryAlloc();
        // The source is taken from content and not from line, which has already been filtered and
        // is about to be cut into tokens.
        if (entry == nullptr || !lines.Give(entry, begin, end)) {
            UIL_LOG(KLS_LOG_ERROR, "%s: malloc paramentry faild", __func__);
            UIL_ParamEntryFree(entry);
            ret = MPI_RET_FAIL;
            break;
        }
        entry->owner = ctx;
        // Exact matching means a shortened key in the file is skipped, although the same text is
        // accepted from a caller through UIL_ParseVendorLine.
        if (ParseLine(line, entry, RULE_KEY_EXACT) == MPI_RET_OK) {
            UIL_CfgListAddTail(&entry->link, &ctx->vendor);
            ++ctx->vendorCount;
        } else {
            // An entry that did not parse was never linked or counted, so freeing it is all that
            // is needed.
            UIL_ParamEntryFree(entry);
        }
    }
    (void)fclose(f);
    return ret;
}

int32_t INTF_UIL_EnumerateVendorConfigStart(UIL_CFG_ENUM_T *ctx)
{
    if (ctx == nullptr) {
        return -1;
    }
    // Clears the context without looking at it, so entries from an earlier enumeration would be
    // lost. Call INTF_UIL_EnumerateVendorConfigEnd before starting again with the same context.
    if (memset_s(ctx, sizeof(*ctx), 0, sizeof(*ctx)) != EOK) {
        UIL_CONF_LOG_CONDITION("iErrno != EOK");
        return MPI_RET_FAIL;
    }
    ctx->started = 1;
    UIL_CfgListInit(&ctx->vendor);
    // When the fill fails, rules read before the failure remain in the list, so the End call is
    // needed after a failed start as well.
    if (UIL_VendorParamFill(ctx) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s: vendor param fill failed", __func__);
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

void INTF_UIL_EnumerateVendorConfigEnd(UIL_CFG_ENUM_T *ctx)
{
    // A null next marks a zeroed context that was never started, whose list cannot be walked.
    // After a normal End the list is merely empty, so a second call does nothing.
    if (ctx == nullptr || ctx->vendor.next == nullptr) {
        return;
    }
    EmptyVendorList(ctx);
}

// Looks for the exact word: "default" gives "kq-default", and an unknown or null word gives null.
// The result points into the constant table and must not be freed.
const char *UIL_GetVendorDriverName(const char *word)
{
    if (word == nullptr) {
        return nullptr;
    }
    for (const UIL_VENDOR_DRIVER_NAME_T &row : g_uilVendorDriverNameTable) {
        if (strcmp(row.word, word) == 0) {
            return row.driver;
        }
    }
    return nullptr;
}
