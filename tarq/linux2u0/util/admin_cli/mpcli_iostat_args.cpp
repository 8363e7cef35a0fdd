// "show iostat": the handler and the checks of its words (ids, type filter, interval and the
// report arguments) in the order the command reads them.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mpcli_args.h"
#include "mpcli_dispatch.h"
#include "mpcli_iostat.h"
#include "mpcli_result.h"
#include "mpcli_shell.h"
#include "mpcli_usage.h"
#include "mpcli_vlun_type.h"
#include "mpi_usr.h"
#include "uil_util.h"
#include "util_bounded.h"

namespace {

// Checks the words of "show iostat" and starts the run. The handler goes through a fixed order:
// known keys and type filter, ids, interval, report arguments, object kind, and for a recording
// also the object check and the operation log. Small helpers split each "key=value" word, and the
// word list is scanned afresh for each kind of argument. Results collect in the id array, the
// filter and one argument record, which are handed to the run at the end. The first refusal ends
// the command with 0.
void Print(const char *text)
{
    (void)fputs(text, stdout);
    (void)fflush(stdout);
}

void PrintNeedMore(void)
{
    Print(MPCLI_MSG_NEED_MORE);
    MPCLI_PrintUsage();
}

// False means that no key could be read, which includes a null word. Callers differ in what they
// make of it: the key check refuses the command, while the later scans just skip the word.
bool KeyOf(const char *word, char *key, uint32_t size)
{
    if (memset_s(key, size, 0, size) != EOK) {
        UIL_LOG_CONDITION("(iErrno != EOK)");
        return false;
    }
    return word != nullptr && MPCLI_GetStringFromEqual(word, key, MPCLI_PART_KEY, size);
}

// Has no null check of its own; callers use it only on a word whose key KeyOf has already read.
bool ValueOf(const char *word, char *value, uint32_t size)
{
    return memset_s(value, size, 0, size) == EOK &&
           MPCLI_GetStringFromEqual(word, value, MPCLI_PART_VALUE, size);
}

// Callers test the text with MPCLI_IsNum first, since strtoul returns 0 for text without digits
// and that could not be told from a real 0.
uint32_t Decimal(const char *text)
{
    return (uint32_t)strtoul(text, nullptr, 10);
}

/* archive_time and duration: 1024 with the value stored, 1028 refused, 1030 no value. */
int32_t TakeRanged(const char *word, uint32_t *out, bool (*valid)(uint32_t), const char *refusal)
{
    char acValue[MPCLI_KEY_BUF_LEN];
    // The two failures differ for the handler: MPI_RET_FAIL has printed nothing and makes it show
    // the usage, while a refused value has already printed its own message.
    if (!ValueOf(word, acValue, sizeof(acValue))) {
        return MPI_RET_FAIL;
    }
    if (!MPCLI_IsNum(acValue) || !valid(Decimal(acValue))) {
        Print(refusal);
        return MPCLI_RET_VALUE_REFUSED;
    }
    *out = Decimal(acValue);
    return MPI_RET_OK;
}

bool DurationValid(uint32_t seconds)
{
    // Both ends are included: 60 and 259200 (three days) pass, 59 and 259201 do not.
    return seconds >= MPCLI_IOSTAT_DURATION_MIN && seconds <= MPCLI_IOSTAT_DURATION_MAX;
}

}  // namespace

bool MPCLI_CheckIostatParaKeys(uint32_t argc, char **argv)
{
    static const char *const kKeys[] = {"type", "interval", "file_name", "archive_time", "duration"};
    if (argc < 2 || argc > MPCLI_MAX_WORDS) {
        return false;
    }
    // Starts at 2 because word 0 is "iostat" and word 1 holds the ids, whose key the id parser
    // checks. With just those two words the loop does not run and the check passes.
    for (uint32_t i = 2; i < argc; ++i) {
        char acKey[MPCLI_KEY_BUF_LEN];
        if (!KeyOf(argv[i], acKey, sizeof(acKey))) {
            return false;
        }
        bool known = false;
        for (const char *key : kKeys) {
            // Keys must match in full and in case; repeated keys are accepted here.
            known = known || strcmp(acKey, key) == 0;
        }
        if (!known) {
            return false;
        }
    }
    return true;
}

bool MPCLI_CheckAndGetIoStatPara(uint32_t argc, char **argv, const char *usage, int32_t *filter)
{
    if (argv == nullptr || argv[0] == nullptr) {
        PrintNeedMore();
        return false;
    }
    // A null filter is a caller's mistake and not the user's, so it is logged without a message on
    // the screen.
    if (filter == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter. pucVLunType is NULL");
        return false;
    }
    if (!MPCLI_CheckIostatParaKeys(argc, argv)) {
        Print(usage);
        return false;
    }
    *filter = MPCLI_GetVlunTypeFromArgv(argc, argv);
    // Keys are checked before the type value, so an unknown word is refused whatever the type
    // says.
    if (*filter == MPCLI_VLUN_TYPE_INVALID) {
        Print(usage);
        return false;
    }
    return true;
}

bool MPCLI_CheckIostatId(const char *idText, const char *usage)
{
    if (!MPCLI_IsNum(idText)) {
        Print(usage);
        return false;
    }
    // The length test comes first and keeps the number to five digits, so the conversion cannot
    // overflow. 16383 passes, 16384 fails by value, and 000001 fails by length although its value
    // is small.
    if (strlen(idText) > MPCLI_IOSTAT_ID_TEXT_MAX || Decimal(idText) > MPCLI_IOSTAT_MAX_ID) {
        (void)printf("Error: %s is out of range\n", idText);
        (void)fflush(stdout);
        return false;
    }
    return true;
}

// Appends to ids from *count on, so the array needs room for MPCLI_IOSTAT_MAX_IDS entries. A true
// result does not mean the count is usable: the caller still has to refuse 0 and 9.
bool MPCLI_IostateInputIdsParser(char **argv, uint32_t *ids, uint32_t *count, const char *usage)
{
    if (argv == nullptr || argv[1] == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Pointer \"%s\" is NULL.", "argv[1]");
        return false;
    }
    if (argv[0] == nullptr || strcmp(argv[0], "iostat") != 0) {
        if (argv[0] == nullptr) {
            Print("Error: Invalid option is NULL!\n");
        } else {
            (void)printf("Error: Invalid option --- {%s}!\n", argv[0]);
        }
        MPCLI_PrintUsage();
        return false;
    }
    char acWork[MPCLI_IOSTAT_ID_WORD_LEN];
    // strtok_s writes NULs into the text it splits, so it works on a copy; argv[1] is read again
    // later for the object kind.
    if (sprintf_s(acWork, sizeof(acWork), "%s", argv[1]) < 0) {
        return false;
    }
    char *context = nullptr;
    const char *key = strtok_s(acWork, "=", &context);
    if (key == nullptr) {
        (void)printf("Error: Invalid option --- {%s}!\n", argv[1]);
        MPCLI_PrintUsage();
        return false;
    }
    if (strcmp(key, MPCLI_KEY_ARRAY_ID) != 0 && strcmp(key, MPCLI_KEY_VLUN_ID) != 0) {
        Print(usage);
        return false;
    }
    // The same context continues after the "=" with a comma as the new separator: "vlun_id=3,7"
    // gives 3, then 7. Empty items are skipped, so "3,,7" also gives two ids, and "vlun_id=" gives
    // none and leaves the count at 0.
    for (const char *token = strtok_s(nullptr, ",", &context); token != nullptr;
         token = strtok_s(nullptr, ",", &context)) {
        // A ninth id is neither checked nor stored. The count of 9 tells the caller that there
        // were too many, and it prints that message.
        if (*count >= MPCLI_IOSTAT_MAX_IDS) {
            *count = MPCLI_IOSTAT_MAX_IDS + 1;
            return true;
        }
        if (!MPCLI_CheckIostatId(token, usage)) {
            return false;
        }
        ids[(*count)++] = Decimal(token);
    }
    return true;
}

// The first "interval" word decides and later ones are not looked at, unlike the report arguments,
// where the last one wins.
bool MPCLI_GetIntervalFromArgv(uint32_t argc, char **argv, uint32_t *interval)
{
    for (uint32_t i = 1; i < argc; ++i) {
        char acKey[MPCLI_KEY_BUF_LEN];
        if (!KeyOf(argv[i], acKey, sizeof(acKey)) || strcmp(acKey, "interval") != 0) {
            continue;
        }
        char acValue[MPCLI_KEY_BUF_LEN];
        if (!ValueOf(argv[i], acValue, sizeof(acValue)) || !MPCLI_IsNum(acValue)) {
            return false;
        }
        *interval = Decimal(acValue);
        return true;
    }
    *interval = 1;
    // No interval word was found, which is valid: sampling then runs at 1 second.
    return true;
}

bool MPCLI_CheckAndGetInterval(uint32_t argc, char **argv, uint32_t *interval, const char *usage)
{
    if (argv == nullptr || interval == nullptr || usage == nullptr) {
        PrintNeedMore();
        return false;
    }
    // False here means a value that is missing or not a number, which gets the usage; numbers
    // outside 1 to 60 get their own messages below.
    if (!MPCLI_GetIntervalFromArgv(argc, argv, interval)) {
        Print(usage);
        return false;
    }
    if (*interval == 0) {
        Print("The time interval cannot be 0.\n");
        return false;
    }
    if (*interval > MPCLI_IOSTAT_INTERVAL_MAX) {
        (void)printf("The time interval cannot be longer than %d.\n", MPCLI_IOSTAT_INTERVAL_MAX);
        (void)fflush(stdout);
        return false;
    }
    return true;
}

bool MPCLI_IsArchiveTimeValid(uint32_t seconds)
{
    static const uint32_t kTimes[] = {5, 60, 120, 300, 600, 1800, 3600};
    // Only listed values pass: 90 is refused although it lies between two of them.
    for (uint32_t t : kTimes) {
        if (seconds == t) {
            return true;
        }
    }
    return false;
}

// The caller must have zeroed the record and set uiPerfDirLen, because that length drives the
// clearing of acPerfDir. Words with other keys, such as the ids and the interval, pass through
// untouched.
int32_t MPCLI_GetPerfArgFromArgv(uint32_t argc, char **argv, MPCLI_PERF_SAMPLE_INFO_T *info)
{
    if (memset_s(info->acPerfDir, sizeof(info->acPerfDir), 0, info->uiPerfDirLen) != EOK) {
        UIL_LOG_CONDITION("(iErrno != EOK)");
        return MPI_RET_FAIL;
    }
    // Defaults go in before the scan so that a word can replace them; without such words a
    // recording lasts 900 seconds with 60 between blocks.
    info->uiArchiveTime = MPCLI_IOSTAT_ARCHIVE_DEFAULT;
    info->uiDuration = MPCLI_IOSTAT_DURATION_DEFAULT;
    /* Every word is checked each time it occurs, so the last of each kind wins. */
    for (uint32_t i = 1; i < argc; ++i) {
        char acKey[MPCLI_KEY_BUF_LEN];
        if (!KeyOf(argv[i], acKey, sizeof(acKey))) {
            continue;
        }
        int32_t ret = MPI_RET_OK;
        if (strcmp(acKey, "file_name") == 0) {
            ret = MPCLI_GetPerfFileNameFromArgv(i, argv, info);
        } else if (strcmp(acKey, "archive_time") == 0) {
            ret = TakeRanged(argv[i], &info->uiArchiveTime, MPCLI_IsArchiveTimeValid,
                             "archive_time specifies the performance data collection interval in "
                             "seconds. The value must be 5|60|120|300|1800|3600.\n");
        } else if (strcmp(acKey, "duration") == 0) {
            ret = TakeRanged(argv[i], &info->uiDuration, DurationValid,
                             "duration specifies the performance monitoring period in seconds. The "
                             "value is in the range 60-259200.\n");
        }
        // The first failing word stops the scan, and its code tells the handler whether the usage
        // is still to be printed.
        if (ret != MPI_RET_OK) {
            return ret;
        }
    }
    return MPI_RET_OK;
}

// Looks for the key alone, whatever its value; MPCLI_GetIostatObjType uses it to refuse a type
// filter on arrays.
bool MPCLI_IostatHasTypePara(uint32_t argc, char **argv)
{
    for (uint32_t i = 1; i < argc; ++i) {
        char acKey[MPCLI_KEY_BUF_LEN];
        if (KeyOf(argv[i], acKey, sizeof(acKey)) && strcmp(acKey, "type") == 0) {
            return true;
        }
    }
    return false;
}

bool MPCLI_GetIostatObjType(uint32_t argc, char **argv, uint32_t *kind)
{
    char acKey[MPCLI_KEY_BUF_LEN];
    if (argc < 2 || !KeyOf(argv[1], acKey, sizeof(acKey))) {
        return false;
    }
    if (strcmp(acKey, MPCLI_KEY_VLUN_ID) == 0) {
        *kind = MPCLI_IOSTAT_OBJ_VLUN;
        return true;
    }
    // The type filter applies to vluns only, so array ids together with any "type" word give no
    // kind and the handler prints the usage.
    if (strcmp(acKey, MPCLI_KEY_ARRAY_ID) == 0 && !MPCLI_IostatHasTypePara(argc, argv)) {
        *kind = MPCLI_IOSTAT_OBJ_ARRAY;
        return true;
    }
    return false;
}

uint8_t MPCLI_ShowIostateById(uint32_t argc, char **argv)
{
    if (argv == nullptr || argv[0] == nullptr) {
        PrintNeedMore();
        return 0;
    }
    if (argc < 2 || argc > MPCLI_MAX_WORDS) {
        Print(MPCLI_IOSTAT_USAGE);
        return 0;
    }
    int32_t filter = MPCLI_VLUN_TYPE_COMMON;
    if (!MPCLI_CheckAndGetIoStatPara(argc, argv, MPCLI_IOSTAT_USAGE, &filter)) {
        UIL_LOG_CONDITION("(MPI_FALSE == bRet)");
        return 0;
    }
    // Room for exactly the eight ids the parser may store. From here on no branch returns early,
    // so the single free at the end covers each outcome.
    auto *ids = static_cast<uint32_t *>(MPCLI_ZMalloc(MPCLI_IOSTAT_MAX_IDS * sizeof(uint32_t)));
    if (ids == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Pointer \"%s\" is NULL.", "puiId");
        return 0;
    }
    // Stays 0 through every refusal in the chain below; only the last branch can set it to 1.
    uint8_t result = 0;
    // Must start at 0, because the parser uses it as the index of the next free slot.
    uint32_t count = 0;
    uint32_t interval = 1;
    uint32_t kind = MPCLI_IOSTAT_OBJ_VLUN;
    MPCLI_PERF_SAMPLE_INFO_T info;
    if (!MPCLI_IostateInputIdsParser(argv, ids, &count, MPCLI_IOSTAT_USAGE)) {
        /* refused with its message */
    } else if (count > MPCLI_IOSTAT_MAX_IDS) {
        /* Refusals of the id count, like every other refusal, fail the command. */
        (void)printf("A maximum of %d disk arrays or LUNs can be monitored at the same time.\n",
                     MPCLI_IOSTAT_MAX_IDS);
        (void)fflush(stdout);
    } else if (count == 0) {
        // Reached when the id word has a valid key but no id after it.
        Print(MPCLI_IOSTAT_USAGE);
    } else if (!MPCLI_CheckAndGetInterval(argc, argv, &interval, MPCLI_IOSTAT_USAGE)) {
        /* refused with its message */
    } else if (memset_s(&info, sizeof(info), 0, sizeof(info)) != EOK) {
        UIL_LOG_CONDITION("(iErrno != EOK)");
    } else {
        // Set after the record is zeroed and before the report arguments are read, since that call
        // uses the length.
        info.uiPerfDirLen = MPCLI_PERF_DIR_LEN;
        info.uiInterval = interval;
        const int32_t ret = MPCLI_GetPerfArgFromArgv(argc, argv, &info);
        // This code comes without a message for a missing value, so the usage is printed here.
        if (ret == MPI_RET_FAIL) {
            Print(MPCLI_IOSTAT_USAGE);
        }
        if (ret != MPI_RET_OK) {
            /* refused */
        } else if (!MPCLI_GetIostatObjType(argc, argv, &kind)) {
            Print(MPCLI_IOSTAT_USAGE);
        } else if (info.ucWritePerfFile == 1 &&
                   !MPCLI_CheckObjectType(ids, count, filter, kind, nullptr)) {
            /* the warnings are printed */
        } else if (MPCLI_WritePerfFilePrintOperLog(argc, argv, info.ucWritePerfFile) == MPI_RET_OK) {
            // Runs only after the log step has succeeded, so a recording whose start could not be
            // logged does not begin.
            result = MPCLI_ShowIoPerfInfo(ids, count, kind, filter, &info) ? 1 : 0;
        }
    }
    free(ids);
    return result;
}
