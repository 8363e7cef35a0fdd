// "add supportarraylist", "del supportarraylist" and "show supportarraylist": the rules of the
// arrays the driver takes over, with the questions, the operation-log lines and the restart of
// the device event service after a change.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mpcli_arraylist_check.h"
#include "mpcli_dispatch.h"
#include "mpcli_object_cmds.h"
#include "mpcli_result.h"
#include "mpcli_set_frame.h"
#include "mpcli_shell.h"
#include "mpcli_usage.h"
#include "mpcli_util.h"
#include "uil_conf_check.h"
#include "uil_conf_keys.h"
#include "uil_conf_rule.h"
#include "uil_conf_vendor.h"
#include "uil_util.h"
#include "util_bounded.h"
#include "util_uia_ioctl.h"
#include "vx_root.h"

namespace {

// Handles the add, del and show commands for the vendor and product rules of arrays. Add and del
// share one path: check the words, keep the typed text for the log, parse the parameters, ask the
// user, change the rule through the INTF_UIL calls, then log, report and restart vxudev. Show
// fills a linked list, prints it and hands it back. The handlers return 1 for success and 0 for
// failure, and what a command has parsed travels in one ARRAYLIST_CMD_T on the stack.
constexpr uint32_t kEventAdd = 0x53415121;
constexpr uint32_t kEventDel = 0x53415122;
// The parser allows one parameter more than this, the optional driver, and that sum must not
// exceed MPCLI_ARRAYLIST_PARAM_MAX, the size of its pointer array.
constexpr uint32_t kRequiredParams = 2;
// Buffer size with the terminator, so a value may have at most 64 characters. This is the only
// length limit on the driver value here.
constexpr uint32_t kParamLen = 65;
constexpr uint32_t kShowRule = 30;
constexpr char kSystemctl[] = "/usr/bin/systemctl";
// Given to the rule when the command has no driver= parameter.
constexpr char kDefaultDriver[] = "kq-default";

constexpr char kAddUsage[] = "Error: Invalid input!\nUsage:\n    -- add supportarraylist "
                             "vendor=<vendor_id> product=<product_id> [driver=<driver_type>]\n";
constexpr char kDelUsage[] = "Error: Invalid input!\nUsage:\n    -- del supportarraylist "
                             "vendor=<vendor_id> product=<product_id>\n";
constexpr char kAddQuestion[] =
    "Please confirm that this model of disk array can be managed by varnex-nvme. Otherwise, LUNs "
    "of the disk array cannot be accessed.\nAre you sure you want to continue? [y,n]: ";
constexpr char kDelQuestion[] =
    "Warning: After running the command, varnex-nvme will not take over devices of the vendor and "
    "model, and devices of the vendor and model that have been taken over by varnex-nvme will be "
    "deleted.\nAre you sure you want to continue? [y,n]: ";
constexpr char kBootFromSan[] = "The command is not supported for this system when boot from san\n";

/* "systemctl restart vxudev" run directly with its words (no shell, no search path), its error
 * output discarded: the exit status, or -1 when it could not run or did not exit. */
int RestartVxudev()
{
    std::string path;
    // Resolved before the fork because building a std::string may allocate memory, which the child
    // must not do.
    if (vxroot::resolve(kSystemctl, path) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        /* Only async-signal-safe calls between fork and exec. */
        const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        // If /dev/null cannot be opened the command still runs, with its error output visible. The
        // descriptor made by dup2 survives the exec, while the original closes by O_CLOEXEC.
        if (fd >= 0) {
            (void)dup2(fd, STDERR_FILENO);
        }
        char *const argv[] = {const_cast<char *>("systemctl"), const_cast<char *>("restart"),
                              const_cast<char *>("vxudev"), nullptr};
        // The empty list means that systemctl gets none of the caller's environment variables.
        char *const envp[] = {nullptr};
        (void)execve(path.c_str(), argv, envp);
        // Reached only when execve fails. Unlike exit, _exit does not flush the stdio buffers
        // copied from the parent, which could print pending text twice; 127 reaches the parent as
        // a failed restart.
        _exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait; it is then repeated, so that the child is still collected
    // and its status known.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* Word checks shared by add and del: 1 go on, else the handler's result has been printed. */
bool CheckWords(uint32_t argc, char **argv, const char *usage)
{
    if (!MPCLI_HasFirstWord(argc, argv)) {
        return false;
    }
    // Parameters start at argv[1], so fewer than two words means that none was given.
    if (argc < 2) {
        MPCLI_PrintText(usage);
        return false;
    }
    return true;
}

/* Splits the single-word form into its parameters inside copy (quotes removed). */
bool SplitOneWord(const char *word, char *copy, size_t size, char **params, uint32_t *count)
{
    // The cast is sound because the finder only reads the text; it stores positions and writes
    // nothing through them.
    if (!MPCLI_ArraylistParseCliInput(const_cast<char *>(word), params, count)) {
        return false;
    }
    // The size must be the length of word plus one, so that the terminator is copied too.
    if (memcpy_s(copy, size, word, size) != EOK) {
        UIL_LOG_CONDITION("(iErrno != EOK)");
        return false;
    }
    /* The finder's starts are positions in word: the same offsets in the copy. */
    for (uint32_t i = 0; i < *count; ++i) {
        // In "vendor=AB  product=CD" the second start is offset 11, so it becomes copy + 11 and
        // the blank at offset 10 becomes the end of the first parameter. The blank left at offset
        // 9 is trimmed later with the value.
        params[i] = copy + (params[i] - word);
        if (i > 0) {
            params[i][-1] = '\0';
        }
    }
    // Needs its own loop after all the ends are set: removing a quote shifts the text up to the
    // next terminator, which would otherwise move the parameters behind it away from their stored
    // starts.
    for (uint32_t i = 0; i < *count; ++i) {
        MPCLI_StripQuotes(params[i]);
    }
    return true;
}

/* The words of an add or del command and what its parameters gave. */
struct ARRAYLIST_CMD_T {
    char acInput[MPCLI_CMD_TEXT_LEN] = {0};
    char acVendor[kParamLen] = {0};
    char acProduct[kParamLen] = {0};
    char acDriver[kParamLen] = {0};
    int32_t iDriverGiven = 0;
};

bool Parse(uint32_t argc, char **argv, ARRAYLIST_CMD_T *cmd)
{
    return MPCLI_ArraylistParseParameter(argc, argv, cmd->acVendor, cmd->acProduct, cmd->acDriver,
                                         kParamLen, &cmd->iDriverGiven, kRequiredParams);
}

/* The boot-from-SAN refusal and the question: true to go on, else *result is the handler's. */
bool MayChange(const char *question, uint8_t *result)
{
    // Stands before the question, so the user is not asked about a change that will be refused.
    if (UIA_IsConfirmSkipped()) {
        MPCLI_PrintText(kBootFromSan);
        *result = 0;
        return false;
    }
    // A user who says no ends the command with result 1, not as a failure.
    if (!MPCLI_GetUserConfirm(question)) {
        UIL_LOG(KLS_LOG_INFO, "%s", MPCLI_MSG_USER_NO);
        *result = 1;
        return false;
    }
    return true;
}

/* A rule changed: its log line, the reminder, the result line and the restart of vxudev. */
uint8_t Changed(const ARRAYLIST_CMD_T &cmd, uint32_t event, const char *verb, const char *warn)
{
    UIL_LogVendorEvent(cmd.acVendor, cmd.acProduct, event, 1, cmd.acInput, verb);
    MPCLI_PrintUpdateImageForLinux();
    MPCLI_PrintText(MPCLI_MSG_SUCCEEDED);
    if (RestartVxudev() != 0) {
        MPCLI_PrintText(warn);
    }
    return 1;
}

}  // namespace

// Picks the buffer by key and refuses an unknown one. The copy takes at most size - 1 characters,
// and the length test afterwards turns a cut value into a failure: with size 65, 64 characters
// pass and 65 do not.
bool MPCLI_ArraylistSaveParam(const char *key, char *vendor, char *product, char *driver,
                              uint32_t size, const char *value)
{
    char *dest = strcmp(key, MPCLI_ARRAYLIST_KEY_VENDOR) == 0    ? vendor
                 : strcmp(key, MPCLI_ARRAYLIST_KEY_PRODUCT) == 0 ? product
                 : strcmp(key, MPCLI_ARRAYLIST_KEY_DRIVER) == 0  ? driver
                                                                 : nullptr;
    return dest != nullptr && strncpy_s(dest, size, value, size - 1) == EOK &&
           strlen(value) < size;
}

// Takes the parameters either as one word holding them all or as separate words, and brings both
// to one pointer array for the checks. Values are stored one by one, so a failure at the second
// leaves the first in its buffer.
bool MPCLI_ArraylistParseParameter(uint32_t argc, char **argv, char *vendor, char *product,
                                   char *driver, uint32_t size, int32_t *driverGiven,
                                   uint32_t required)
{
    if (argc <= 1) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Invalid input, no parameter.");
        MPCLI_PrintText("Error: Invalid input, no parameter.\n");
        return false;
    }
    const size_t len = strlen(argv[1]) + 1;
    auto *copy = static_cast<char *>(MPCLI_ZMalloc((int32_t)len));
    if (copy == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Allocate memory for \"%s\" fail.", "pcBuffer");
        MPCLI_PrintText("Error: The command failed for unknown abnormal event occured.\n");
        return false;
    }
    // One more than the required keys leaves room for driver=; with 2 required, at most 3
    // parameters are taken.
    const uint32_t limit = required + 1;
    char *params[MPCLI_ARRAYLIST_PARAM_MAX] = {nullptr};
    uint32_t count = limit;
    bool ok = true;
    // A single parameter word is treated as the whole list, cut up inside copy so that argv keeps
    // its text.
    if (argc == 2) {
        ok = SplitOneWord(argv[1], copy, len, params, &count);
    } else if (argc - 1 > limit) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Error parameter number.");
        MPCLI_PrintText("Error: Invalid input, error parameter number.\n");
        ok = false;
    } else {
        count = argc - 1;
        for (uint32_t i = 0; i < count; ++i) {
            // These point into argv itself, so the trimming below changes the caller's words.
            // Quotes are not removed in this form.
            params[i] = argv[i + 1];
        }
    }
    ok = ok && MPCLI_ArraylistCheckAllParam(&count, params, driverGiven, required);
    for (uint32_t i = 0; ok && i < count; ++i) {
        // Cannot be null here: the checks above accept only parameters that begin with a table
        // key.
        const char *key = MPCLI_ArraylistGetParamKey(params[i]);
        char *value = params[i] + strlen(key);
        // Trimming comes first so that blanks at the ends neither count towards the length nor are
        // refused as blanks in the value.
        MPCLI_FilterBeginEndSpace(value);
        ok = MPCLI_IsLegalParamEntryValue(key, value) &&
             MPCLI_ArraylistSaveParam(key, vendor, product, driver, size, value);
    }
    // The pointers in params may lie in copy, so it is freed only after the values have been
    // stored elsewhere.
    free(copy);
    return ok;
}

uint8_t MPCLI_AddSupportArrayList(uint32_t argc, char **argv)
{
    ARRAYLIST_CMD_T cmd;
    if (!CheckWords(argc, argv, kAddUsage)) {
        return 0;
    }
    // Taken before parsing, because parsing may trim the words of argv in place and the log should
    // hold what was typed.
    MPCLI_GetUserInput((int32_t)argc, argv, cmd.acInput, sizeof(cmd.acInput));
    if (!Parse(argc, argv, &cmd)) {
        return 0;
    }
    const char *driverName = kDefaultDriver;
    // The typed name is translated and an unknown one refused before the user is asked anything.
    if (cmd.iDriverGiven == 1) {
        driverName = UIL_GetVendorDriverName(cmd.acDriver);
        if (driverName == nullptr) {
            (void)printf("Error: Invalid driver input \"%s\". It should be: \"default\".\n",
                         cmd.acDriver);
            (void)fflush(stdout);
            return 0;
        }
    }
    uint8_t declined = 0;
    if (!MayChange(kAddQuestion, &declined)) {
        return declined;
    }
    const int32_t ret = INTF_UIL_AddVendor(cmd.acVendor, cmd.acProduct, driverName);
    // A rule that already exists counts as a failure too, logged and answered with 0, but with its
    // own message.
    if (ret != MPI_RET_OK) {
        UIL_LogVendorEvent(cmd.acVendor, cmd.acProduct, kEventAdd, 0, cmd.acInput, "add");
        (void)printf(ret == MPI_RET_ALREADY_EXIST
                         ? "Array already exist: vendor=\"%s\" product=\"%s\"\n"
                         : "Failed to add the array's information: vendor=\"%s\" product=\"%s\"\n",
                     cmd.acVendor, cmd.acProduct);
        (void)fflush(stdout);
        return 0;
    }
    return Changed(cmd, kEventAdd, "add", "warn: restart vxudev failed.\n");
}

uint8_t MPCLI_DelSupportArrayList(uint32_t argc, char **argv)
{
    ARRAYLIST_CMD_T cmd;
    if (!CheckWords(argc, argv, kDelUsage)) {
        return 0;
    }
    MPCLI_GetUserInput((int32_t)argc, argv, cmd.acInput, sizeof(cmd.acInput));
    if (!Parse(argc, argv, &cmd)) {
        // The vendor and product may be empty or only partly filled here, depending on where
        // parsing stopped; the typed text goes into the log as well.
        UIL_LogVendorEvent(cmd.acVendor, cmd.acProduct, kEventDel, 0, cmd.acInput, "del");
        return 0;
    }
    // The shared parser accepts driver=, but a rule is deleted by vendor and product alone, so the
    // parameter is refused here.
    if (cmd.iDriverGiven == 1) {
        MPCLI_PrintText(kDelUsage);
        return 0;
    }
    uint8_t declined = 0;
    if (!MayChange(kDelQuestion, &declined)) {
        return declined;
    }
    const int32_t ret = INTF_UIL_DelVendor(cmd.acVendor, cmd.acProduct);
    // Falls through to the common success path below, with its log line and restart, instead of
    // returning.
    if (ret == UIL_RET_VENDOR_FILE_ONLY) {
        /* A rule written into the file since the driver read it: the file was the only place it
         * stood, and the change is done. */
        (void)printf("The running driver held no rule of vendor=\"%s\" product=\"%s\"; it was removed from %s "
                     "only.\n",
                     cmd.acVendor, cmd.acProduct, UIL_GetConfFilePath());
        (void)fflush(stdout);
    } else if (ret != MPI_RET_OK) {
        UIL_LogVendorEvent(cmd.acVendor, cmd.acProduct, kEventDel, 0, cmd.acInput, "del");
        (void)printf(ret == MPI_RET_NOT_FOUND
                         ? "Array vendor=\"%s\" product=\"%s\" not exist.\n"
                         : "Failed to del the array's information: vendor=\"%s\" product=\"%s\".\n",
                     cmd.acVendor, cmd.acProduct);
        (void)fflush(stdout);
        return 0;
    }
    return Changed(cmd, kEventDel, "del", "warn: restart vxudev failed. \n");
}

uint8_t MPCLI_ShowSupportArrayList(uint32_t argc, char **argv)
{
    if (!MPCLI_HasFirstWord(argc, argv)) {
        return 0;
    }
    if (argc >= 2) {
        MPCLI_PrintText("Error: Invalid input!\n Usage:\n            -- show supportarraylist\n");
        return 0;
    }
    UIL_LIST_HEAD_T head;
    // The list must be initialised before it is filled; an empty list is one whose head points to
    // itself, which is what the test further down relies on.
    UIL_ListInit(&head);
    if (INTF_UIL_StartShowVendor(&head) != MPI_RET_OK) {
        MPCLI_PrintText("Failed to show array informaiton.\n");
        // The list is handed back on this path as well, as on the two later exits.
        INTF_UIL_EndShowVendor(&head);
        return 0;
    }
    /* A file whose rules do not read whole must not pass for one without arrays: what could be
     * read is shown, and the command fails with the file's cause. */
    const uint8_t result = UIL_ConfCheckBeforeRewrite(UIL_GetConfFilePath()) == MPI_RET_OK ? 1 : 0;
    if (head.next == &head) {
        MPCLI_PrintText("There is no any array informaiton.\n");
        INTF_UIL_EndShowVendor(&head);
        return result;
    }
    (void)printf("\nVendor   Product \n");
    MPCLI_PrintDashLine(kShowRule);
    (void)printf("\n");
    for (const UIL_LIST_HEAD_T *n = head.next; n != &head; n = n->next) {
        // The cast holds only while the list node is the first member of UIL_VENDOR_INFO_T. The
        // columns are one wider than the longest vendor and product that add accepts, 8 and 16,
        // which keeps a blank between them.
        const auto *rule = reinterpret_cast<const UIL_VENDOR_INFO_T *>(n);
        (void)printf("%-9s%-17s\n", rule->szVendorId, rule->szProductId);
    }
    MPCLI_PrintDashLine(kShowRule);
    (void)printf("\n");
    (void)fflush(stdout);
    // Comes after the last use of the nodes; the result was worked out earlier and does not depend
    // on the list.
    INTF_UIL_EndShowVendor(&head);
    return result;
}
