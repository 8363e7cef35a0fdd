// Entries (one [common] line or one [vendors] rule) with their keys, and the two sections.
#include <cstring>

#include "kcf_internal.h"

namespace {

// Builds configuration entries with their key lists, hangs them on a section and takes them apart
// again. An entry starts empty, receives its keys while only its builder holds it, and is then
// appended to a section; clearing a section runs that path backwards. The back pointers pstSection
// and pstEntry tell whether a record is still linked, and the free routines log such a record and
// leave it allocated. The section's lock covers its list, its count and the pstSection of its
// entries.
constexpr uint32_t KCF_FILE_NO = KCF_FILE_NO_INIT;

}  // namespace

KCF_ENTRY_T *KCF_EntryAlloc()
{
    auto *pstEntry =
        static_cast<KCF_ENTRY_T *>(MPI_ZMemAlloc(sizeof(KCF_ENTRY_T), kh::GFP_ATOMIC));
    if (pstEntry == nullptr) {
        return nullptr;
    }
    // Only the list heads and the lock need setting up: the zeroed memory already means no keys
    // and no section.
    USI_ListInit(&pstEntry->stList);
    USI_ListInit(&pstEntry->stKeys);
    (void)MPI_SpinLockInitialize(&pstEntry->stLock);
    return pstEntry;
}

void KCF_EntryFree(KCF_ENTRY_T *pstEntry)
{
    if (pstEntry->pstSection != nullptr) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_DEBUG, "Entry {%p} is still in Table.",
                static_cast<void *>(pstEntry));
        return;
    }
    if (!USI_ListIsEmpty(&pstEntry->stKeys)) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_DEBUG, "Keylist of Entry {%p} is not empty.",
                static_cast<void *>(pstEntry));
        return;
    }
    MPI_SpinLockDestroy(&pstEntry->stLock);
    (void)MPI_MemFree(pstEntry, sizeof(KCF_ENTRY_T));
}

namespace {

void KCF_KeyFree(KCF_KEY_T *pstKey)
{
    if (pstKey->pstEntry != nullptr) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_DEBUG, "Key {%p} still point to Entry {%p}.",
                static_cast<void *>(pstKey), static_cast<void *>(pstKey->pstEntry));
        return;
    }
    (void)MPI_MemFree(pstKey, sizeof(KCF_KEY_T));
}

}  // namespace

void KCF_EntryFreeWithKeys(KCF_ENTRY_T *pstEntry)
{
    // Each key's back pointer is cleared before the free, because KCF_KeyFree keeps a key that
    // still names an entry.
    while (!USI_ListIsEmpty(&pstEntry->stKeys)) {
        KCF_KEY_T *pstKey = USI_LIST_ENTRY(pstEntry->stKeys.pstNext, KCF_KEY_T, stList);
        USI_ListDelInit(&pstKey->stList);
        pstKey->pstEntry = nullptr;
        --pstEntry->iKeyCount;
        KCF_KeyFree(pstKey);
    }
    KCF_EntryFree(pstEntry);
}

MPI_RESULT_E KCF_EntryAddKey(KCF_ENTRY_T *pstEntry, const char *pcKey, const char *pcValue)
{
    size_t ulKeyLen = std::strlen(pcKey);
    size_t ulValueLen = std::strlen(pcValue);
    // 63 characters fit beside the closing zero that the zeroed record supplies; 64 are refused
    // before anything is allocated.
    if (ulKeyLen > KCF_TEXT_MAX || ulValueLen > KCF_TEXT_MAX) {
        return MPI_RET_INVALID_PARAM;
    }
    auto *pstKey = static_cast<KCF_KEY_T *>(MPI_ZMemAlloc(sizeof(KCF_KEY_T), kh::GFP_ATOMIC));
    if (pstKey == nullptr) {
        return MPI_RET_NO_MEMORY;
    }
    std::memcpy(pstKey->acKey, pcKey, ulKeyLen);
    pstKey->uiKeyLen = static_cast<uint32_t>(ulKeyLen);
    std::memcpy(pstKey->acValue, pcValue, ulValueLen);
    pstKey->uiValueLen = static_cast<uint32_t>(ulValueLen);
    pstKey->pstEntry = pstEntry;
    USI_ListAddTail(&pstKey->stList, &pstEntry->stKeys);
    ++pstEntry->iKeyCount;
    return MPI_RET_OK;
}

void KCF_SectionInit(KCF_SECTION_T *pstSection)
{
    (void)MPI_SpinLockInitialize(&pstSection->stLock);
    USI_ListInit(&pstSection->stEntries);
    pstSection->iCount = 0;
}

void KCF_SectionAppend(KCF_SECTION_T *pstSection, KCF_ENTRY_T *pstEntry)
{
    MPI_SpinLockEnter(&pstSection->stLock);
    pstEntry->pstSection = pstSection;
    USI_ListAddTail(&pstEntry->stList, &pstSection->stEntries);
    ++pstSection->iCount;
    MPI_SpinLockLeave(&pstSection->stLock);
}

void KCF_SectionClear(KCF_SECTION_T *pstSection)
{
    // Entries move to a private list under the lock and are freed after its release, so the lock
    // is not held across the frees. pstSection must be null by then, or KCF_EntryFree would keep
    // the entry.
    USI_LIST_T stTaken;
    USI_ListInit(&stTaken);
    MPI_SpinLockEnter(&pstSection->stLock);
    while (!USI_ListIsEmpty(&pstSection->stEntries)) {
        KCF_ENTRY_T *pstEntry =
            USI_LIST_ENTRY(pstSection->stEntries.pstNext, KCF_ENTRY_T, stList);
        USI_ListDelInit(&pstEntry->stList);
        pstEntry->pstSection = nullptr;
        --pstSection->iCount;
        USI_ListAddTail(&pstEntry->stList, &stTaken);
    }
    MPI_SpinLockLeave(&pstSection->stLock);
    while (!USI_ListIsEmpty(&stTaken)) {
        KCF_ENTRY_T *pstEntry = USI_LIST_ENTRY(stTaken.pstNext, KCF_ENTRY_T, stList);
        USI_ListDelInit(&pstEntry->stList);
        KCF_EntryFreeWithKeys(pstEntry);
    }
}
