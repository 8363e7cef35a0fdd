// Lookups of a [common] key and of the best-matching [vendors] rule, rules added and deleted at
// run time, and the working-mode flag.
#include <cstring>

#include "kcf_internal.h"
#include "vx_escape.h"

namespace {

// Answers reads from g_stKCFTable and changes its vendors section at run time. Lookups walk a
// section's circular list under the section lock and an entry's keys under the entry lock, taken
// in that order. A vendor lookup cleans the caller's fields, refuses bad combinations, scores the
// rules and copies the value from the best one while the section lock still holds it in place.
// Adding fills a private entry before appending it; deleting unlinks under the lock and frees
// afterwards. The functions that reach the table test g_iKCFInitFlag first.
constexpr uint32_t KCF_FILE_NO = KCF_FILE_NO_LOOKUP;

// These values index both g_astKCFIdentity and the array of cleaned caller fields, so a new
// identity key needs a row in each, at the same position, before KCF_ID_COUNT.
enum KCF_IDENTITY_E { KCF_ID_VENDOR, KCF_ID_PRODUCT, KCF_ID_REVISION, KCF_ID_SN, KCF_ID_COUNT };

struct KCF_IDENTITY_T {
    const char *pcKey;
    const char *pcMismatch;
};

// Rows stand in the order of KCF_IDENTITY_E, because KCF_RuleScore uses one index for the key name
// here and for the caller's field.
constexpr KCF_IDENTITY_T g_astKCFIdentity[KCF_ID_COUNT] = {
    {"vendor_id", "Vendor id of rule doesn't match finding condition"},
    {"product_id", "Product id of rule doesn't match finding condition"},
    {"revision_id", "Revision id of rule doesn't match finding condition"},
    {"sn", "Array sn of rule doesn't match finding condition"},
};

// A field of the caller's lookup key, cleaned in place and never read beyond its width.
struct KCF_FIELD_T {
    // Points into the caller's own buffer, so it lives no longer than the lookup key it came from.
    const char *pcText;
    // Length after cleaning; zero means that the caller left this field out.
    uint32_t uiLen;
};

KCF_FIELD_T KCF_CleanField(char *pcField, uint32_t uiWidth)
{
    return {pcField, KCF_StripLine(pcField, uiWidth)};
}

// The lengths are compared first, so a mere prefix does not match: "vendor" with 6 characters is
// not "vendor_id" with 9.
bool KCF_KeyIs(const KCF_KEY_T *pstKey, const char *pcText, size_t ulLen)
{
    return pstKey->uiKeyLen == ulLen && std::memcmp(pstKey->acKey, pcText, ulLen) == 0;
}

// Both pointers behind these arguments must have passed the null tests already. The buffer is
// measured against the full KCF_TEXT_LEN, however short the stored value is, because KCF_CopyValue
// clears that many bytes.
MPI_RESULT_E KCF_CheckOutArgs(const char *pcKey, uint32_t uiValueSize)
{
    size_t ulKeyLen = std::strlen(pcKey);
    // A key of KCF_TEXT_LEN - 1 characters is the longest accepted, which leaves one place for a
    // terminator.
    if (ulKeyLen >= KCF_TEXT_LEN) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "Key string to lookup is too long {%u}.",
                static_cast<uint32_t>(ulKeyLen));
        return MPI_RET_INVALID_PARAM;
    }
    if (uiValueSize < KCF_TEXT_LEN) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "Value buffer to store key's value is too short {%u}.",
                uiValueSize);
        return MPI_RET_INVALID_PARAM;
    }
    return MPI_RET_OK;
}

// The caller holds the lock of the entry that owns the key, and has checked that pcValue has room
// for KCF_TEXT_LEN bytes.
void KCF_CopyValue(const KCF_KEY_T *pstKey, char *pcValue, uint32_t *puiValueLen)
{
    // Clearing the whole buffer first is what terminates the text, since the copy below brings
    // uiValueLen bytes and no terminator of its own.
    std::memset(pcValue, 0, KCF_TEXT_LEN);
    std::memcpy(pcValue, pstKey->acValue, pstKey->uiValueLen);
    *puiValueLen = pstKey->uiValueLen;
}

// Every field combination but these five is refused.
bool KCF_KeysetValid(const KCF_FIELD_T *pstFields)
{
    bool bVendor = pstFields[KCF_ID_VENDOR].uiLen != 0;
    bool bProduct = pstFields[KCF_ID_PRODUCT].uiLen != 0;
    bool bRevision = pstFields[KCF_ID_REVISION].uiLen != 0;
    bool bSn = pstFields[KCF_ID_SN].uiLen != 0;
    // Vendor alone passes, and so does vendor with product plus revision, sn, both or neither.
    // Vendor with sn but no product fails: bProduct is false and so is !bSn.
    return bVendor && (bProduct || (!bRevision && !bSn));
}

// The rule's count of matching identity keys, or -1 when one of them differs; *ppstValue is the
// rule's last key named as asked.
int32_t KCF_RuleScore(KCF_ENTRY_T *pstRule, const KCF_FIELD_T *pstFields, const char *pcKey,
                      KCF_KEY_T **ppstValue)
{
    // The caller keeps the section lock across this call, because the key handed back is used
    // after the rule's own lock is released. INTF_KCF_DelVendor needs that section lock to unlink
    // a rule before freeing it.
    size_t ulKeyLen = std::strlen(pcKey);
    int32_t iCount = 0;
    *ppstValue = nullptr;
    MPI_SpinLockEnter(&pstRule->stLock);
    for (USI_LIST_T *pstNode = pstRule->stKeys.pstNext; pstNode != &pstRule->stKeys;
         pstNode = pstNode->pstNext) {
        KCF_KEY_T *pstKey = USI_LIST_ENTRY(pstNode, KCF_KEY_T, stList);
        // An identity key that the rule does not have costs nothing. A rule holding just vendor_id
        // therefore scores 1 for a matching vendor, whatever product the caller names.
        for (uint32_t i = 0; i < KCF_ID_COUNT; ++i) {
            if (!KCF_KeyIs(pstKey, g_astKCFIdentity[i].pcKey,
                           std::strlen(g_astKCFIdentity[i].pcKey))) {
                continue;
            }
            const KCF_FIELD_T &stField = pstFields[i];
            // A rule that asks for more than the caller gave is rejected too. With vendor and
            // product given, a rule that also has a revision_id key meets uiLen 0 here and returns
            // -1.
            if (stField.uiLen == 0 || stField.uiLen != pstKey->uiValueLen ||
                std::memcmp(stField.pcText, pstKey->acValue, stField.uiLen) != 0) {
                // The early return has to release the rule's lock itself. *ppstValue may already
                // be set by then, but a score of -1 never beats the best count, so the caller
                // drops it.
                MPI_SpinLockLeave(&pstRule->stLock);
                KCF_LOG(KCF_FILE_NO, KLS_LOG_DEBUG, "%s.", g_astKCFIdentity[i].pcMismatch);
                return -1;
            }
            ++iCount;
        }
        // The walk goes on after a hit, so a later key of the same name replaces an earlier one.
        // Identity keys are tested here as well, and can be asked for like other keys.
        if (KCF_KeyIs(pstKey, pcKey, ulKeyLen)) {
            *ppstValue = pstKey;
        }
    }
    MPI_SpinLockLeave(&pstRule->stLock);
    return iCount;
}

// Takes blanks, double quotes and control characters out of a caller's text: its new length.
uint32_t KCF_CleanText(char *pcText)
{
    // The width handed over counts the terminator, hence the + 1.
    return KCF_StripLine(pcText, static_cast<uint32_t>(std::strlen(pcText)) + 1);
}

}  // namespace

// Returns the value of the first matching key in list order, unlike a vendor rule, where the last
// one counts. Once the pointers are accepted, *puiValueLen is 0 on failure.
MPI_RESULT_E INTF_KCF_CommonLookup(const char *pcKey, char *pcValue, uint32_t uiValueSize,
                                   uint32_t *puiValueLen)
{
    if (pcKey == nullptr || pcValue == nullptr || puiValueLen == nullptr) {
        const char *pcWhat = pcKey == nullptr     ? "pszKey is NULL"
                             : pcValue == nullptr ? "pszValue is NULL"
                                                  : "puiValueLen is NULL";
        KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "%s.", pcWhat);
        return MPI_RET_INVALID_PARAM;
    }
    *puiValueLen = 0;
    // Arguments are judged before the init flag, so a bad key or a short buffer is reported even
    // when the store is not running.
    MPI_RESULT_E enRet = KCF_CheckOutArgs(pcKey, uiValueSize);
    if (enRet != MPI_RET_OK) {
        return enRet;
    }
    if (g_iKCFInitFlag != 1) {
        return MPI_RET_NOT_FOUND;  // a store that never started holds no key
    }
    size_t ulKeyLen = std::strlen(pcKey);
    KCF_SECTION_T *pstSection = &g_stKCFTable.stCommon;
    MPI_SpinLockEnter(&pstSection->stLock);
    for (USI_LIST_T *pstNode = pstSection->stEntries.pstNext; pstNode != &pstSection->stEntries;
         pstNode = pstNode->pstNext) {
        KCF_ENTRY_T *pstEntry = USI_LIST_ENTRY(pstNode, KCF_ENTRY_T, stList);
        MPI_SpinLockEnter(&pstEntry->stLock);
        for (USI_LIST_T *pstK = pstEntry->stKeys.pstNext; pstK != &pstEntry->stKeys;
             pstK = pstK->pstNext) {
            KCF_KEY_T *pstKey = USI_LIST_ENTRY(pstK, KCF_KEY_T, stList);
            if (KCF_KeyIs(pstKey, pcKey, ulKeyLen)) {
                // The copy is made while both locks are held, since the key belongs to the entry
                // and the entry to the section.
                KCF_CopyValue(pstKey, pcValue, puiValueLen);
                MPI_SpinLockLeave(&pstEntry->stLock);
                MPI_SpinLockLeave(&pstSection->stLock);
                return MPI_RET_OK;
            }
        }
        MPI_SpinLockLeave(&pstEntry->stLock);
    }
    MPI_SpinLockLeave(&pstSection->stLock);
    KCF_LOG(KCF_FILE_NO, KLS_LOG_DEBUG, "%s.",
            "No key in the common section match the inquiry key");
    KCF_LOG(KCF_FILE_NO, KLS_LOG_DEBUG, "%s.", "Get value sting from common section fail");
    return MPI_RET_NOT_FOUND;
}

// The rule with the most matching identity keys wins. For vendor A and product B, a rule with
// vendor_id A scores 1 and one that also has product_id B scores 2, so the second answers. The
// caller's lookup key is changed in place by the cleaning.
MPI_RESULT_E INTF_KCF_VendorLookup(KCF_VENDOR_KEY_T *pstLookupKey, const char *pcKey,
                                   char *pcValue, uint32_t uiValueSize, uint32_t *puiValueLen)
{
    const char *pcNull = pstLookupKey == nullptr ? "kcfLookupKey is NULL"
                         : pcKey == nullptr      ? "key is NULL"
                         : pcValue == nullptr    ? "value is NULL"
                         : puiValueLen == nullptr ? "valueLen is NULL"
                                                  : nullptr;
    if (pcNull != nullptr) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "%s.", pcNull);
        return MPI_RET_INVALID_PARAM;
    }
    *puiValueLen = 0;
    // The sn must have a terminator inside its field. This is tested on the raw text, so an sn
    // that fills the field is refused even if cleaning would have shortened it.
    size_t ulSnLen = strnlen(pstLookupKey->acArraySn, sizeof(pstLookupKey->acArraySn));
    if (ulSnLen >= sizeof(pstLookupKey->acArraySn)) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "Sn string to match is too long {%u}.",
                static_cast<uint32_t>(ulSnLen));
        return MPI_RET_INVALID_PARAM;
    }
    MPI_RESULT_E enRet = KCF_CheckOutArgs(pcKey, uiValueSize);
    if (enRet != MPI_RET_OK) {
        return enRet;
    }
    // The order here must follow KCF_IDENTITY_E, as the fields are read by that index from now on.
    KCF_FIELD_T astFields[KCF_ID_COUNT] = {
        KCF_CleanField(pstLookupKey->acVendorId, sizeof(pstLookupKey->acVendorId)),
        KCF_CleanField(pstLookupKey->acProductId, sizeof(pstLookupKey->acProductId)),
        KCF_CleanField(pstLookupKey->acRevision, sizeof(pstLookupKey->acRevision)),
        KCF_CleanField(pstLookupKey->acArraySn, sizeof(pstLookupKey->acArraySn)),
    };
    if (!KCF_KeysetValid(astFields)) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "%s.", "Keyset to match rule is invalid");
        return MPI_RET_INVALID_PARAM;
    }
    if (g_iKCFInitFlag != 1) {
        return MPI_RET_NOT_FOUND;
    }
    KCF_SECTION_T *pstSection = &g_stKCFTable.stVendors;
    MPI_SpinLockEnter(&pstSection->stLock);
    if (pstSection->iCount == 0) {
        MPI_SpinLockLeave(&pstSection->stLock);
        KCF_LOG(KCF_FILE_NO, KLS_LOG_WARN, "%s.", "Vendor section is empty");
        return MPI_RET_NOT_FOUND;
    }
    KCF_ENTRY_T *pstBest = nullptr;
    KCF_KEY_T *pstBestValue = nullptr;
    // Starting from 0 means a rule with no identity key, which scores 0, is not chosen.
    int32_t iBestCount = 0;
    for (USI_LIST_T *pstNode = pstSection->stEntries.pstNext; pstNode != &pstSection->stEntries;
         pstNode = pstNode->pstNext) {
        KCF_ENTRY_T *pstRule = USI_LIST_ENTRY(pstNode, KCF_ENTRY_T, stList);
        KCF_KEY_T *pstValue = nullptr;
        int32_t iCount = KCF_RuleScore(pstRule, astFields, pcKey, &pstValue);
        // The strict comparison keeps the earlier rule in the list when two have the same score.
        if (iCount > iBestCount) {
            iBestCount = iCount;
            pstBest = pstRule;
            pstBestValue = pstValue;
        }
    }
    // The winner is chosen before its value is looked at. If a rule with score 2 lacks the asked
    // key, the lookup fails, even when a rule with score 1 has it.
    if (pstBest == nullptr || pstBestValue == nullptr) {
        MPI_SpinLockLeave(&pstSection->stLock);
        KCF_LOG(KCF_FILE_NO, KLS_LOG_DEBUG, "%s.",
                pstBest == nullptr ? "No rule in Vendor Section match condition keyset"
                                   : "No rule in Vendor Section match inquiry key");
        KCF_LOG(KCF_FILE_NO, KLS_LOG_DEBUG, "%s.", "Get Value in Vendor Section fail");
        KCF_LOG(KCF_FILE_NO, KLS_LOG_DEBUG, "%s.", "Get value string from vendor section fail");
        return MPI_RET_NOT_FOUND;
    }
    // KCF_RuleScore has released this lock, so it is taken again for the copy. The section lock
    // was kept throughout, which keeps pstBestValue pointing at a linked rule.
    MPI_SpinLockEnter(&pstBest->stLock);
    KCF_CopyValue(pstBestValue, pcValue, puiValueLen);
    MPI_SpinLockLeave(&pstBest->stLock);
    MPI_SpinLockLeave(&pstSection->stLock);
    return MPI_RET_OK;
}

// Cleans the three texts in place. A missing or overlong text and a failed key allocation both end
// in MPI_RET_FAIL; MPI_RET_NO_MEMORY comes back just for the entry itself. No search for a rule
// with the same ids is made here.
MPI_RESULT_E INTF_KCF_AddVendor(char *pcVendor, char *pcProduct, char *pcDriver)
{
    if (g_iKCFInitFlag != 1) {
        return MPI_RET_FAIL;
    }
    KCF_ENTRY_T *pstEntry = KCF_EntryAlloc();
    if (pstEntry == nullptr) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "%s.", "Allocate Entry fail");
        return MPI_RET_NO_MEMORY;
    }
    struct {
        const char *pcKey;
        char *pcValue;
        const char *pcFail;
    } astPairs[] = {
        {"vendor_id", pcVendor, "Add vendor to entry fail."},
        {"product_id", pcProduct, "Add product to entry fail."},
        {"driver", pcDriver, "Add driver to entry fail."},
    };
    for (const auto &stPair : astPairs) {
        // This starting value stands for both refusals below, a null text and one longer than
        // KCF_TEXT_MAX. The null test comes first because KCF_CleanText measures the text.
        MPI_RESULT_E enRet = MPI_RET_INVALID_PARAM;
        if (stPair.pcValue != nullptr && KCF_CleanText(stPair.pcValue) <= KCF_TEXT_MAX) {
            enRet = KCF_EntryAddKey(pstEntry, stPair.pcKey, stPair.pcValue);
        }
        if (enRet != MPI_RET_OK) {
            KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "%s.",
                    enRet == MPI_RET_NO_MEMORY ? "Allocate Key fail" : "Invalid value len");
            KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "%s.", stPair.pcFail);
            // The entry is not in a section yet, so it is freed here with the keys already added,
            // and without a section lock.
            KCF_EntryFreeWithKeys(pstEntry);
            return MPI_RET_FAIL;
        }
    }
    KCF_SectionAppend(&g_stKCFTable.stVendors, pstEntry);
    return MPI_RET_OK;
}

// Removes the first rule whose vendor and product both match, one rule per call. Its other keys,
// such as a revision, play no part in the choice.
MPI_RESULT_E INTF_KCF_DelVendor(char *pcVendor, char *pcProduct)
{
    if (pcVendor == nullptr || pcProduct == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    if (g_iKCFInitFlag != 1) {
        return MPI_RET_NOT_FOUND;
    }
    // The texts are cleaned in the same way as in INTF_KCF_AddVendor, so a rule added with blanks
    // or quotes in its ids is found again by the same input.
    uint32_t uiVendorLen = KCF_CleanText(pcVendor);
    uint32_t uiProductLen = KCF_CleanText(pcProduct);
    KCF_SECTION_T *pstSection = &g_stKCFTable.stVendors;
    KCF_ENTRY_T *pstFound = nullptr;
    MPI_SpinLockEnter(&pstSection->stLock);
    for (USI_LIST_T *pstNode = pstSection->stEntries.pstNext;
         pstNode != &pstSection->stEntries && pstFound == nullptr; pstNode = pstNode->pstNext) {
        KCF_ENTRY_T *pstRule = USI_LIST_ENTRY(pstNode, KCF_ENTRY_T, stList);
        bool bVendor = false;
        bool bProduct = false;
        MPI_SpinLockEnter(&pstRule->stLock);
        for (USI_LIST_T *pstK = pstRule->stKeys.pstNext; pstK != &pstRule->stKeys;
             pstK = pstK->pstNext) {
            KCF_KEY_T *pstKey = USI_LIST_ENTRY(pstK, KCF_KEY_T, stList);
            // The 9, and the 10 below, are the lengths of the key names and must change with them.
            if (KCF_KeyIs(pstKey, "vendor_id", 9) && pstKey->uiValueLen == uiVendorLen &&
                std::memcmp(pstKey->acValue, pcVendor, uiVendorLen) == 0) {
                bVendor = true;
            }
            if (KCF_KeyIs(pstKey, "product_id", 10) && pstKey->uiValueLen == uiProductLen &&
                std::memcmp(pstKey->acValue, pcProduct, uiProductLen) == 0) {
                bProduct = true;
            }
        }
        MPI_SpinLockLeave(&pstRule->stLock);
        if (bVendor && bProduct) {
            pstFound = pstRule;
        }
    }
    if (pstFound != nullptr) {
        // Unlinking and counting happen under one hold of the section lock, so iCount agrees with
        // the list when INTF_KCF_VendorLookup tests it for zero.
        USI_ListDelInit(&pstFound->stList);
        pstFound->pstSection = nullptr;
        --pstSection->iCount;
    }
    MPI_SpinLockLeave(&pstSection->stLock);
    if (pstFound == nullptr) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "%s.",
                "Delete entry faild because that cannot found the same vendor and product id.");
        return MPI_RET_NOT_FOUND;
    }
    // Once unlinked, the rule can no longer be reached through the section, so it is freed after
    // the lock is released.
    KCF_EntryFreeWithKeys(pstFound);
    return MPI_RET_OK;
}

// Writes the vendor_id values to the debug log and returns 0 in either case. A rule without that
// key leaves no line.
int32_t INTF_KCF_PrintVendor()
{
    if (g_iKCFInitFlag != 1) {
        return 0;
    }
    KCF_SECTION_T *pstSection = &g_stKCFTable.stVendors;
    MPI_SpinLockEnter(&pstSection->stLock);
    for (USI_LIST_T *pstNode = pstSection->stEntries.pstNext; pstNode != &pstSection->stEntries;
         pstNode = pstNode->pstNext) {
        KCF_ENTRY_T *pstRule = USI_LIST_ENTRY(pstNode, KCF_ENTRY_T, stList);
        MPI_SpinLockEnter(&pstRule->stLock);
        for (USI_LIST_T *pstK = pstRule->stKeys.pstNext; pstK != &pstRule->stKeys;
             pstK = pstK->pstNext) {
            KCF_KEY_T *pstKey = USI_LIST_ENTRY(pstK, KCF_KEY_T, stList);
            if (KCF_KeyIs(pstKey, "vendor_id", 9)) {
                KCF_LOG(KCF_FILE_NO, KLS_LOG_DEBUG, "Vendor=%s.", VX_ESC(pstKey->acValue));
            }
        }
        MPI_SpinLockLeave(&pstRule->stLock);
    }
    MPI_SpinLockLeave(&pstSection->stLock);
    return 0;
}

// The flag is the inverse of the digit: "0" stores 1 and "1" stores 0. The return value is 1 for
// success and 0 for failure, not an MPI_RESULT_E. Other texts, "00" for example, are refused and
// leave *pucFlag as it was.
uint32_t INTF_KCF_ConvertModeStrToBool(const char *pcText, uint8_t *pucFlag)
{
    if (pcText == nullptr || pucFlag == nullptr) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "%s.", "The input parameter is null");
        return 0;
    }
    if (std::strcmp(pcText, "0") == 0) {
        *pucFlag = 1;
        return 1;
    }
    if (std::strcmp(pcText, "1") == 0) {
        *pucFlag = 0;
        return 1;
    }
    KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "%s.", "The input parameter is invalid");
    return 0;
}
