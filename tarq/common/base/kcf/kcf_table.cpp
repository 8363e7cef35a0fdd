// Loading one configuration file: the section state, the [common] lines and [vendors] rules,
// each pair checked against its key table.
#include <cstring>

#include "kcf_internal.h"
#include "vx_escape.h"

namespace {

// Loads a configuration file into g_stKCFTable. KCF_TabelFill opens the file and has KCF_ReadLines
// pass the lines to KCF_ConfLine, which keeps the current section in a small context. That state
// sends a line to the common or the vendor filler, which checks its pairs against the key table,
// builds an entry and appends it when it is complete. A bad line is logged and skipped; the final
// result depends on the reading and on the state reached at the end.
constexpr uint32_t KCF_FILE_NO = KCF_FILE_NO_INIT;
// A rule line must start with exactly this text, as KCF_VendorFill compares it before any pair is
// split off.
constexpr const char *KCF_RULE_FIRST_KEY = "ruler_name";

enum KCF_SECTION_STATE_E {
    KCF_STATE_NONE,
    KCF_STATE_COMMON,
    KCF_STATE_VENDORS_ONLY,
    KCF_STATE_VENDORS_AFTER_COMMON,
};

struct KCF_FILL_CTX_T {
    // Carried from line to line through the void pointer of the line routine, so loading needs no
    // global state of its own.
    KCF_SECTION_STATE_E enState;
};

// The first row whose key begins with the pair's key decides (an abbreviated key is accepted).
const KCF_PROPERTY_T *KCF_FindProperty(const KCF_PROPERTY_T *pstRows, uint32_t uiCount,
                                       const char *pcKey)
{
    return KCF_PropertyOf(pstRows, uiCount, pcKey);
}

// The programs that write the file predict from KCF_PropertyTakes which line is kept: the store
// decides by it too.
bool KCF_ValueMatches(const KCF_PROPERTY_T *pstRow, const char *pcValue)
{
    // This call alone settles the answer. The code after it chooses which messages to log, by the
    // kind of row.
    if (KCF_PropertyTakes(pstRow, pcValue)) {
        return true;
    }
    if (pstRow->kind == KCF_PROPERTY_NUMBER) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_INFO, "value string {%d} is invalid.", KCF_PropertyNumber(pcValue));
        KCF_LOG(KCF_FILE_NO, KLS_LOG_WARN, "Digital value \"%s\" is invalid.", pstRow->key);
        return false;
    }
    KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "value string {%s} is invalid.", VX_ESC(pcValue));
    KCF_LOG(KCF_FILE_NO, KLS_LOG_WARN, "String value \"%s\" is invalid.", pstRow->key);
    return false;
}

// An unknown key and a refused value give the same result, MPI_RET_INVALID_INPUT. The log tells
// them apart, and adds the pair with its line number.
MPI_RESULT_E KCF_CheckPair(const KCF_PROPERTY_T *pstRows, uint32_t uiCount, const char *pcKey,
                           const char *pcValue, uint32_t uiLineNo)
{
    const KCF_PROPERTY_T *pstRow = KCF_FindProperty(pstRows, uiCount, pcKey);
    bool bValid = false;
    if (pstRow == nullptr) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_WARN, "key string {%s} is invalid.", VX_ESC(pcKey));
    } else {
        bValid = KCF_ValueMatches(pstRow, pcValue);
        if (!bValid) {
            KCF_LOG(KCF_FILE_NO, KLS_LOG_WARN, "value string {%s} is invalid.", VX_ESC(pcValue));
        }
    }
    if (!bValid) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_WARN, "Key-value pair \"%s=%s\" is invalid in %u line.",
                VX_ESC(pcKey), VX_ESC(pcValue), uiLineNo);
        return MPI_RET_INVALID_INPUT;
    }
    return MPI_RET_OK;
}

// A [common] line: its first pair only. 1024, 1028 for a line that fails its checks, 1037.
MPI_RESULT_E KCF_CommonFill(const char *pcLine, uint32_t uiLineNo)
{
    char acKey[KCF_TEXT_LEN];
    char acValue[KCF_TEXT_LEN];
    // Both this position and the terminator are filled in because the parser wants somewhere to
    // put them; nothing here reads them, as the rest of the line is not looked at.
    uint32_t uiNext = 0;
    char cTerm = 0;
    MPI_RESULT_E enRet = KCF_GetKeyAndValue(pcLine, 0, uiLineNo, acKey, acValue, &uiNext, &cTerm);
    if (enRet != MPI_RET_OK) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_DEBUG, "%s.", "Get key or value string fail");
        return enRet;
    }
    // Checked before the entry is allocated, so a refused line leaves nothing to free.
    enRet = KCF_CheckPair(g_stKCFCommonProperty, KCF_COMMON_KEY_COUNT, acKey, acValue, uiLineNo);
    if (enRet != MPI_RET_OK) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "%s.", "Match key or value string fail");
        return enRet;
    }
    KCF_ENTRY_T *pstEntry = KCF_EntryAlloc();
    if (pstEntry == nullptr) {
        return MPI_RET_NO_MEMORY;
    }
    // Until KCF_SectionAppend below, the entry belongs to this function, which must free it when
    // the key cannot be added.
    enRet = KCF_EntryAddKey(pstEntry, acKey, acValue);
    if (enRet != MPI_RET_OK) {
        KCF_EntryFreeWithKeys(pstEntry);
        return enRet;
    }
    // A common line becomes an entry of its own with one key, which is why INTF_KCF_CommonLookup
    // has to walk entries as well as keys.
    KCF_SectionAppend(&g_stKCFTable.stCommon, pstEntry);
    return MPI_RET_OK;
}

// One rule: every pair up to the one ended by ";" or the end of the line; one bad pair drops it.
MPI_RESULT_E KCF_VendorPairsFill(KCF_ENTRY_T *pstEntry, const char *pcLine, uint32_t uiLineNo)
{
    // Serves as both start and result of the parser: a call reads from here and moves it to where
    // the next pair begins.
    uint32_t uiPos = 0;
    for (;;) {
        char acKey[KCF_TEXT_LEN];
        char acValue[KCF_TEXT_LEN];
        char cTerm = 0;
        MPI_RESULT_E enRet =
            KCF_GetKeyAndValue(pcLine, uiPos, uiLineNo, acKey, acValue, &uiPos, &cTerm);
        if (enRet != MPI_RET_OK) {
            KCF_LOG(KCF_FILE_NO, KLS_LOG_DEBUG, "%s.", "Get key or value fail");
            // Pairs added before the failure stay in pstEntry; KCF_VendorFill frees them together
            // with the entry.
            return enRet;
        }
        enRet = KCF_CheckPair(g_stKCFVendorProperty, KCF_VENDOR_KEY_COUNT, acKey, acValue,
                              uiLineNo);
        if (enRet != MPI_RET_OK) {
            KCF_LOG(KCF_FILE_NO, KLS_LOG_WARN, "%s.", "Match key or value string fail");
            return enRet;
        }
        enRet = KCF_EntryAddKey(pstEntry, acKey, acValue);
        if (enRet != MPI_RET_OK) {
            return enRet;
        }
        // A pair ended by ";" closes the rule even when more text follows it, and that text is not
        // read.
        if (cTerm == ';' || pcLine[uiPos] == '\0') {
            return MPI_RET_OK;
        }
    }
}

MPI_RESULT_E KCF_VendorFill(const char *pcLine, uint32_t uiLineNo)
{
    // A prefix test over 10 characters. A line starting with "ruler_name2" passes it, and its key
    // is then left to KCF_CheckPair.
    if (std::strncmp(pcLine, KCF_RULE_FIRST_KEY, std::strlen(KCF_RULE_FIRST_KEY)) != 0) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_WARN, "Rule doesn't begin with \"ruler_name\" in {%u} line.",
                uiLineNo);
        return MPI_RET_INVALID_INPUT;
    }
    KCF_ENTRY_T *pstEntry = KCF_EntryAlloc();
    if (pstEntry == nullptr) {
        return MPI_RET_NO_MEMORY;
    }
    MPI_RESULT_E enRet = KCF_VendorPairsFill(pstEntry, pcLine, uiLineNo);
    if (enRet != MPI_RET_OK) {
        // Running out of memory is left for KCF_ConfLine to log, so that it is not reported here
        // as a faulty rule.
        if (enRet != MPI_RET_NO_MEMORY) {
            KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "%s.", "Actual work of fill vendor fail");
        }
        KCF_EntryFreeWithKeys(pstEntry);
        return enRet;
    }
    KCF_SectionAppend(&g_stKCFTable.stVendors, pstEntry);
    return MPI_RET_OK;
}

// pCtx must be a KCF_FILL_CTX_T, and pcLine a buffer of KCF_LINE_BUF_LEN bytes, since the line is
// stripped in place over that width.
void KCF_ConfLine(char *pcLine, uint32_t uiLineNo, void *pCtx)
{
    auto *pstCtx = static_cast<KCF_FILL_CTX_T *>(pCtx);
    // Stripping comes first, so a header or "#" with blanks before it is still recognised, and a
    // line of blanks counts as empty.
    KCF_StripLine(pcLine, KCF_LINE_BUF_LEN);
    if (pcLine[0] == '\0' || pcLine[0] == '#') {
        return;
    }
    bool bCommonHead = std::strcmp(pcLine, VX_CONF_SECTION_COMMON) == 0;
    bool bVendorsHead = std::strcmp(pcLine, VX_CONF_SECTION_VENDORS) == 0;
    switch (pstCtx->enState) {
        case KCF_STATE_NONE:
            if (bCommonHead) {
                pstCtx->enState = KCF_STATE_COMMON;
            } else if (bVendorsHead) {
                pstCtx->enState = KCF_STATE_VENDORS_ONLY;
            }
            return;  // lines before the first header are ignored
        case KCF_STATE_COMMON:
            // A second common header is not singled out in this state; it goes to KCF_CommonFill
            // like an ordinary line.
            if (bVendorsHead) {
                pstCtx->enState = KCF_STATE_VENDORS_AFTER_COMMON;
                return;
            }
            // The result is used for logging alone. Whatever happens to one line, reading goes on
            // with the next.
            if (KCF_CommonFill(pcLine, uiLineNo) == MPI_RET_NO_MEMORY) {
                KCF_LOG(KCF_FILE_NO, KLS_LOG_WARN, "%s.", "Fill common section fail");
            }
            return;
        case KCF_STATE_VENDORS_ONLY:
        case KCF_STATE_VENDORS_AFTER_COMMON:
            // Going back to the common section gives up the vendors state, so the file must have
            // another vendors header further down to be accepted at the end.
            if (bCommonHead) {
                pstCtx->enState = KCF_STATE_COMMON;
                return;
            }
            if (bVendorsHead) {
                // A repeated header is read as a rule line, which it fails.
                pstCtx->enState = KCF_STATE_VENDORS_AFTER_COMMON;
            }
            if (KCF_VendorFill(pcLine, uiLineNo) == MPI_RET_NO_MEMORY) {
                KCF_LOG(KCF_FILE_NO, KLS_LOG_WARN, "%s.", "Fill vendor section fail");
            }
            return;
    }
}

}  // namespace

// One buffer serves for the whole file. On failure, entries appended up to that point stay in the
// table, as nothing here removes them.
MPI_RESULT_E KCF_TabelFill(const char *pcPath)
{
    auto *pcLineBuf = static_cast<char *>(MPI_ZMemAlloc(KCF_LINE_BUF_LEN, kh::GFP_ATOMIC));
    if (pcLineBuf == nullptr) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "%s.", "Allocate memory of conf line buffer fail");
        return MPI_RET_NO_MEMORY;
    }
    MPI_FILE_T *pstFile = MPI_FileOpenByOnlyRead(pcPath);
    if (pstFile == nullptr) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "%s.", "Open conf file fail");
        (void)MPI_MemFree(pcLineBuf, KCF_LINE_BUF_LEN);
        return MPI_RET_FAIL;
    }
    KCF_FILL_CTX_T stCtx = {KCF_STATE_NONE};
    MPI_RESULT_E enRet = KCF_ReadLines(pstFile, pcLineBuf, KCF_ConfLine, &stCtx);
    // The file and the buffer are released before the result is tested, so success and failure
    // share one cleanup.
    MPI_FileClose(pstFile);
    (void)MPI_MemFree(pcLineBuf, KCF_LINE_BUF_LEN);
    if (enRet != MPI_RET_OK) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "Actual work of fill Table fail {%d}.", enRet);
        return enRet;
    }
    // The last state decides. A file with vendors first and common after it ends in
    // KCF_STATE_COMMON and is refused, though its lines were read.
    if (stCtx.enState != KCF_STATE_VENDORS_AFTER_COMMON) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_WARN, "%s.", "There is no common or vendor part in conf file");
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}
