// Host-wide function switches (alarm push, path reliability, shortest I/O path with its level)
// and the end of one disk's I/O suspension.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mpcli_config_cmds.h"
#include "mpcli_dispatch.h"
#include "mpcli_result.h"
#include "mpcli_set_frame.h"
#include "mpcli_usage.h"
#include "mpcli_ids.h"
#include "mpi_usr.h"
#include "uil_array_switch.h"
#include "uil_cfg_setter.h"
#include "uil_disk_query.h"
#include "uil_util.h"
#include "util_bounded.h"
#include "vx_escape.h"

namespace {

constexpr uint32_t kEventAlarm = 0x5341514E;
constexpr uint32_t kEventReliability = 0x53415151;
constexpr uint32_t kEventShortest = 0x53415171;
constexpr uint32_t kEventStopSuspension = 0x53415154;
constexpr uint32_t kLevelLen = 64;
// Nine digits reach at most 999999999, which fits in 32 bits. Ten would let 4294967296 through,
// and narrowing that to uint32_t gives 0, the id of another disk.
constexpr size_t kDiskIdDigitsMax = 9;

/* The texts of one of the two confirmed switches. */
struct SWITCH_TEXTS_T {
    const char *pcUsage;
    // Each direction has its own question because the consequences differ; SetConfirmedSwitch
    // picks one by the parsed flag.
    const char *pcAskOn;
    const char *pcAskOff;
    uint32_t uiEvent;
};

const SWITCH_TEXTS_T kAlarmTexts = {
    MPCLI_MSG_INVALID_USAGE "    -- set alarmenable={on|off}\n",
    "If you open alarm enable, the host would push alarm to the array. \n"
    "Are you sure you want to continue? [y,n]: ",
    "If you close alarm enable, the host would not push alarm to the array, and the alarm in "
    "array will not be cleared. \nAre you sure you want to continue? [y,n]: ",
    kEventAlarm};
const SWITCH_TEXTS_T kReliabilityTexts = {
    MPCLI_MSG_INVALID_USAGE "    -- set path_reliability_enable={on|off}\n",
    "If you open reliability enable, this would recover the path reliability check. \n"
    "Are you sure you want to continue? [y,n]: ",
    "If you close reliability enable, this would abandon the path reliability check and may "
    "infect the performance. \nAre you sure you want to continue? [y,n]: ",
    kEventReliability};
constexpr const char *kUsageShortest = MPCLI_MSG_INVALID_USAGE
    "    -- set shortest_iopath=on [level={tpg|port}]\n"
    "    -- set shortest_iopath=off\n";
constexpr const char *kUsageStopSuspension = MPCLI_MSG_INVALID_USAGE
    "    -- set stop_iosuspension <disk_id>\n";

// Together with SetReliability this brings two different interfaces to the one signature that
// SetConfirmedSwitch can call through its pointer.
int32_t SetAlarm(const char *value)
{
    return (int32_t)INTF_UIL_SetConfigHandle("alarmenable", "", value, "");
}

int32_t SetReliability(const char *value)
{
    return (int32_t)INTF_UIL_SetReliabilityEnable(MPCLI_ORIGIN, value);
}

/* alarmenable and path_reliability_enable: one on/off word, asked before it is changed. */
uint8_t SetConfirmedSwitch(uint32_t argc, char **argv, const SWITCH_TEXTS_T &texts,
                           int32_t (*setter)(const char *value), bool alarm)
{
    uint8_t on = 1;
    char acSwitch[MPCLI_SWITCH_LEN] = {0};
    if (!MPCLI_HasFirstWord(argc, argv)) {
        return 0;
    }
    // These switches are host-wide, so a second word, such as a scope, is an error and not
    // ignored.
    if (argc >= 2) {
        MPCLI_PrintText(texts.pcUsage);
        return 0;
    }
    UIL_OPER_LOG_PARA_T para;
    if (!MPCLI_ZeroOperPara(&para)) {
        return 0;
    }
    // Parsed before the question is asked, because the flag decides which question the user sees.
    if (!MPCLI_ParseSwitchWord(argv[0], &on)) {
        MPCLI_PrintText(texts.pcUsage);
        return 0;
    }
    // The length is the whole buffer, so the two-byte literals limit MPCLI_SWITCH_LEN to 2 here as
    // well.
    if (memcpy_s(acSwitch, sizeof(acSwitch), on == 1 ? "1" : "0", sizeof(acSwitch)) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return 0;
    }
    // Nothing has been changed or logged at this point, so a "no" can simply return 1.
    if (!MPCLI_GetUserConfirm(on == 1 ? texts.pcAskOn : texts.pcAskOff)) {
        UIL_LOG(KLS_LOG_INFO, "%s", MPCLI_MSG_USER_NO);
        return 1;
    }
    char acInput[MPCLI_CMD_TEXT_LEN];
    MPCLI_GetUserInput((int32_t)argc, argv, acInput, sizeof(acInput));
    if (!MPCLI_SetOperValue(&para, acSwitch)) {
        return 0;
    }
    // The setter runs while the arguments are evaluated; its code then goes to
    // MPCLI_HostWideResult with the event, the typed text and the record.
    const uint8_t result = MPCLI_HostWideResult(setter(acSwitch), texts.uiEvent, acInput, &para);
    // Shown only after the alarm push was really switched off: the alarms already in the array
    // stay there, as the question has warned.
    if (result == 1 && alarm && on == 0) {
        MPCLI_PrintText("Please clear the alarm in the array manually, thanks.\n");
    }
    return result;
}

/* A disk id of 1 to 9 decimal digits within the object range; anything else is no disk. */
bool ParseDiskId(const char *word, uint32_t *diskId)
{
    // The digit test is needed because strtoul alone would accept "-1", " 5" or the leading part
    // of "12a". Leading zeros are allowed, so "007" is disk 7.
    const size_t len = strlen(word);
    if (len == 0 || len > kDiskIdDigitsMax || strspn(word, "0123456789") != len) {
        return false;
    }
    const unsigned long id = strtoul(word, nullptr, 10);
    // Nine digits can still exceed the object range, so the range is tested separately; diskId is
    // written only after both tests pass.
    if (id > MPCLI_OBJECT_ID_MAX) {
        return false;
    }
    *diskId = (uint32_t)id;
    return true;
}

}  // namespace

// Looks at the value alone and does not compare the key, so it can serve every on/off word.
bool MPCLI_ParseSwitchWord(const char *word, uint8_t *on)
{
    char acValue[MPCLI_VALUE_LEN] = {0};
    return MPCLI_TakeValue(word, acValue) && UIL_ConvertStrToBool(acValue, on);
}

// Accepts exactly "level=tpg" and "level=port". A word that fails this test leaves the caller's
// buffer untouched.
bool MPCLI_ParseAlignmentLevel(const char *word, char *level, uint32_t size)
{
    char acKey[MPCLI_KEY_BUF_LEN] = {0};
    char acValue[MPCLI_VALUE_LEN] = {0};
    if (!MPCLI_GetStringFromEqual(word, acKey, MPCLI_PART_KEY, sizeof(acKey)) ||
        strcmp(acKey, "level") != 0 || !MPCLI_TakeValue(word, acValue) ||
        (strcmp(acValue, "tpg") != 0 && strcmp(acValue, "port") != 0)) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "The input parameter is invalid");
        return false;
    }
    if (strcpy_s(level, size, acValue) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "strcpy_s failed");
        return false;
    }
    return true;
}

// Valid forms are one switch word, or a switch word of "on" followed by a level;
// "shortest_iopath=off level=tpg" is refused. With one word the level buffer is not written, so
// the caller must fill in a default beforehand. The flag may already be set when the result is
// false.
bool MPCLI_CheckAlignmentArgs(uint32_t argc, char **argv, uint8_t *on, char *level, uint32_t size)
{
    if ((argc != 1 && argc != 2) || argv == nullptr || argv[0] == nullptr ||
        !MPCLI_ParseSwitchWord(argv[0], on)) {
        return false;
    }
    if (argc == 2) {
        return *on == 1 && argv[1] != nullptr && MPCLI_ParseAlignmentLevel(argv[1], level, size);
    }
    return true;
}

uint8_t MPCLI_SetAlarmEnable(uint32_t argc, char **argv)
{
    // The last argument asks for the reminder about clearing alarms by hand, which has no meaning
    // for path reliability.
    return SetConfirmedSwitch(argc, argv, kAlarmTexts, SetAlarm, true);
}

uint8_t MPCLI_SetReliabilityEnable(uint32_t argc, char **argv)
{
    return SetConfirmedSwitch(argc, argv, kReliabilityTexts, SetReliability, false);
}

uint8_t MPCLI_SetAlignmentEnable(uint32_t argc, char **argv)
{
    uint8_t on = 1;
    // The default when no level word is given. It is also what an "off" stores, so switching off
    // resets a level of "tpg" to "port".
    char acLevel[kLevelLen] = "port";
    char acSwitch[MPCLI_SWITCH_LEN] = {0};
    UIL_OPER_LOG_PARA_T para;
    if (!MPCLI_ZeroOperPara(&para)) {
        return 0;
    }
    if (!MPCLI_CheckAlignmentArgs(argc, argv, &on, acLevel, sizeof(acLevel))) {
        MPCLI_PrintText(kUsageShortest);
        return 0;
    }
    char acInput[MPCLI_CMD_TEXT_LEN];
    MPCLI_GetUserInput((int32_t)argc, argv, acInput, sizeof(acInput));
    // The record keeps both parts of the request: the switch in uiParam and the level in szValue.
    para.uiParam = on;
    if (snprintf_s(para.szValue, sizeof(para.szValue), sizeof(para.szValue) - 1, "%s", acLevel) ==
        -1) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "snprintf_s failed");
        return 0;
    }
    if (UIL_itoa(on, acSwitch, 10, sizeof(acSwitch)) == nullptr) {
        return 0;
    }
    /* The level is written only after the switch; a failed level leaves the switch written. */
    if (INTF_UIL_SetConfigHandle("shortest_iopath", "", acSwitch, "") != MPI_RET_OK ||
        INTF_UIL_SetConfigHandle("shortest_iopath_level", "", acLevel, "") != MPI_RET_OK) {
        // Either write failing ends here with MPI_RET_FAIL in place of the setter's own code, so
        // the result does not tell which of the two failed.
        return MPCLI_HostWideResult(MPI_RET_FAIL, kEventShortest, acInput, &para);
    }
    return MPCLI_HostWideResult(MPI_RET_OK, kEventShortest, acInput, &para);
}

// Checks the words, then that the disk exists, and only then ends the suspension. Word errors are
// answered without an operation-log record; from the disk lookup on, each outcome writes one.
uint8_t MPCLI_SetStopIoSuspension(uint32_t argc, char **argv)
{
    /* Every word error shows the form: a refusal that prints nothing leaves the user guessing,
     * and a disk name in place of the id is the likely slip. */
    if (argc <= 1) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Need more parameters");
        MPCLI_PrintText(kUsageStopSuspension);
        return 0;
    }
    // Reached when the count promises two words but one is absent, and answered with the general
    // usage rather than this command's form.
    if (argv == nullptr || argv[0] == nullptr || argv[1] == nullptr) {
        MPCLI_PrintText(MPCLI_MSG_NEED_MORE);
        MPCLI_PrintUsage();
        return 0;
    }
    if (argc >= 3) {
        MPCLI_PrintText(kUsageStopSuspension);
        return 0;
    }
    UIL_OPER_LOG_PARA_T para;
    if (!MPCLI_ZeroOperPara(&para)) {
        return 0;
    }
    /* A word that names no disk must not end the suspension of disk 0. */
    uint32_t diskId = 0;
    if (!ParseDiskId(argv[1], &diskId)) {
        UIL_LOG(KLS_LOG_ERROR, "Invalid disk id {%s}.", VX_ESC(argv[1]));
        MPCLI_PrintText(kUsageStopSuspension);
        return 0;
    }
    char acInput[MPCLI_CMD_TEXT_LEN];
    MPCLI_GetUserInput((int32_t)argc, argv, acInput, sizeof(acInput));
    // The disk is logged as a vlun object, and the record is completed before the lookup so that
    // an unknown id is still logged by number.
    para.uiObjType = UIL_OPER_OBJ_VLUN;
    para.uiObjId = diskId;
    /* The driver's refusal of an unknown id carries no cause up to here: ask for the disk first,
     * so that a wrong id is named rather than failing without a word. */
    UIL_DISK_INFO_T stDisk;
    (void)memset_s(&stDisk, sizeof(stDisk), 0, sizeof(stDisk));
    if (UIL_GetDiskBasicInfoStart(diskId, &stDisk) != MPI_RET_OK) {
        INTF_UIL_WriteOperLog(MPCLI_ORIGIN, MPCLI_VERB_SET, acInput, kEventStopSuspension, 0, &para);
        (void)printf("The disk whose ID is %u does not exist.\n", diskId);
        (void)fflush(stdout);
        return 0;
    }
    // On success the record and the return value are the only signs given here; no text is
    // printed.
    if (INTF_UIL_TurnOffIoSuspension(diskId) == MPI_RET_OK) {
        INTF_UIL_WriteOperLog(MPCLI_ORIGIN, MPCLI_VERB_SET, acInput, kEventStopSuspension, 1, &para);
        return 1;
    }
    // The disk was found above, so a failure at this point is treated as internal: the user gets
    // the general error and the log a failed record.
    UIL_LOG(KLS_LOG_ERROR, "%s", "Turnoff IO suspension failed, the resaon is internel error.");
    INTF_UIL_WriteOperLog(MPCLI_ORIGIN, MPCLI_VERB_SET, acInput, kEventStopSuspension, 0, &para);
    MPCLI_PrintInternalError();
    return 0;
}
