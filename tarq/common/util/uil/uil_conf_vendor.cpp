// Support-array rule changes: the existence test, the add and delete flows that write the backup
// first and then replace the main file with it, the driver notices (sub-commands 38 and 39), the
// operation-log entry and the listing. A change holds the writers' lock from its existence test
// to its last rename, so two processes cannot lose each other's rule.
#include "uil_conf_vendor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../inc/vxioc_common.h"
#include "uil_conf_check.h"
#include "uil_conf_io.h"
#include "uil_conf_keys.h"
#include "uil_conf_line.h"
#include "uil_conf_rule.h"
#include "uil_oper_log.h"
#include "util_bounded.h"
#include "util_conf_lines.h"
#include "util_uia_ioctl.h"
#include "vx_escape.h"

namespace {

/* The writers' lock for the life of one change. */
class ConfLock {
public:
    // The constructor cannot report a failed acquire; it shows only as a negative descriptor, so a
    // change must ask Held() before it reads or writes any file.
    ConfLock() : fd_(UIL_ConfLockAcquire()) {}
    // Runs on each return path of the change, after the last file was written or put back, so no
    // early return needs its own unlock.
    ~ConfLock() { UIL_ConfLockRelease(fd_); }
    // A copy would hold the same descriptor, and the lock would be released twice, the first time
    // while the change still runs.
    ConfLock(const ConfLock &) = delete;
    ConfLock &operator=(const ConfLock &) = delete;
    bool Held() const { return fd_ >= 0; }

private:
    int fd_;
};

// The buffers are taken as array references so that sizeof gives their full length; with plain
// pointers it would give the size of a pointer. A path that does not fit with its terminator ends
// the change before a file is touched.
bool CopyPaths(char (&mainPath)[UIL_CONF_PATH_LEN], char (&bakPath)[UIL_CONF_PATH_LEN])
{
    if (strcpy_s(mainPath, sizeof(mainPath), UIL_GetConfFilePath()) != EOK ||
        strcpy_s(bakPath, sizeof(bakPath), UIL_GetConfBakFilePath()) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return false;
    }
    return true;
}

/* The common start of both changes: texts checked before anything is touched, an empty main file
 * refilled from its backup, then the existence test. 1024 with exists set, or 1030. */
int32_t PrepareChange(const char *vendor, const char *product, const char *driver,
                      uint8_t &exists, const char *checkFail)
{
    // A delete passes an empty driver text, so this check has to accept one; vendor and product
    // must not be empty.
    if (UIL_CheckVendorRuleTexts(vendor, product, driver) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Vendor or product can not stand in a rule");
        return MPI_RET_FAIL;
    }
    char mainPath[UIL_CONF_PATH_LEN] = {0};
    char bakPath[UIL_CONF_PATH_LEN] = {0};
    if (!CopyPaths(mainPath, bakPath)) {
        return MPI_RET_FAIL;
    }
    // This comes before the existence test because that test reads the main file: an empty file
    // would answer "no such rule" although the backup still holds it.
    if (UIL_PreProcessEmptyConfigFile(mainPath, bakPath) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, " Fail to process empty config file %s", VX_ESC(mainPath));
        return MPI_RET_FAIL;
    }
    /* A file read wrongly would answer the existence test wrongly and be rewritten damaged. */
    if (UIL_ConfCheckBeforeRewrite(mainPath) != MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    // exists counts only when the result is 1024; both callers leave on a failure before they look
    // at it.
    if (UIL_IsVendorExist(vendor, product, &exists) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", VX_ESC(checkFail));
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

/* Whether a rule line names the array of the entry, as the library parses it: *same 1 or 0;
 * false when the line cannot be cleaned. */
bool IsRuleOf(const std::string &text, const UIL_PARAM_ENTRY_T *entry, int32_t *same)
{
    // The filter and the parser change the line in place, so they work on a copy; the delete flow
    // still needs the caller's text for its list of kept rules. At most 511 characters are taken,
    // which leaves room for the terminator.
    char work[UIL_RULE_LINE_LEN];
    if (strncpy_s(work, sizeof(work), text.c_str(), sizeof(work) - 1) != EOK) {
        return false;
    }
    *same = 0;
    // A line the filter refuses, or one that is empty after it, is answered with true and *same 0,
    // so the delete flow keeps it. False is left for a failed copy or allocation, which stops the
    // delete.
    if (UIL_CfgLineFilter(work, UIL_CFG_FILTER_RULE) != MPI_RET_OK || work[0] == '\0') {
        return true;
    }
    UIL_PARAM_ENTRY_T *rule = UIL_ParamEntryAlloc();
    if (rule == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s: malloc paramentry faild", __func__);
        return false;
    }
    // Text that does not parse as a rule leaves *same at 0 as well, so a delete never drops a line
    // it could not read.
    if (UIL_ParseVendorLine(work, rule) == MPI_RET_OK && UIL_IsSameVendorRule(rule, entry)) {
        *same = 1;
    }
    UIL_ParamEntryFree(rule);
    return true;
}

// Both notices share this request. The result is 1024, 1030, or 1056, and the last can come only
// from a delete.
int32_t NotifyDriver(uint32_t subCmd, const char *vendor, const char *product, const char *driver)
{
    VXIOC_DATA_COMMON_ST req;
    // Clearing the whole request keeps stray stack bytes from reaching the driver, leaves the
    // driver name empty for a delete, and makes sure that an iResult of 1056 read afterwards was
    // put there by the call.
    if (memset_s(&req, sizeof(req), 0, sizeof(req)) != EOK) {
        return MPI_RET_FAIL;
    }
    VXIOC_COMMON_VENDOR_ST &rule = req.unData.stVendor;
    if (strncpy_s(rule.szVendorId, sizeof(rule.szVendorId), vendor, sizeof(rule.szVendorId) - 1) !=
            EOK ||
        strncpy_s(rule.szProductId, sizeof(rule.szProductId), product,
                  sizeof(rule.szProductId) - 1) != EOK) {
        return MPI_RET_FAIL;
    }
    // A null driver marks the delete notice, which names the array only; the field then stays
    // empty from the clearing above.
    if (driver != nullptr && strncpy_s(rule.szDriverName, sizeof(rule.szDriverName), driver,
                                       sizeof(rule.szDriverName) - 1) != EOK) {
        return MPI_RET_FAIL;
    }
    req.uiSubCmd = subCmd;
    const int32_t ret = INTF_UIA_Ioctl(VXIOC_CMD_COMMON, &req, sizeof(req));
    if (ret == MPI_RET_OK) {
        /* A delete the driver's list had no rule for comes back as done, with 1056 beside it. */
        return subCmd == VXIOC_COMMON_DEL_VENDOR_INFO && req.iResult == MPI_RET_NOT_FOUND ? MPI_RET_NOT_FOUND
                                                                                           : MPI_RET_OK;
    }
    if (subCmd == VXIOC_COMMON_ADD_VENDOR_INFO) {
        UIL_LOG(KLS_LOG_ERROR, "Add supportlist of array fail, Ret={%d}.", ret);
    } else {
        UIL_LOG(KLS_LOG_ERROR, "Delete supportlist of array fail, Ret={%d}.", ret);
    }
    return MPI_RET_FAIL;
}

}  // namespace

// The answer comes from a fresh read of the file, not from the running driver. Both texts must
// match exactly, case included: "ABC" does not find a rule for "abc". *exists is written only on
// success.
int32_t UIL_IsVendorExist(const char *vendor, const char *product, uint8_t *exists)
{
    if (vendor == nullptr || product == nullptr || exists == nullptr) {
        return MPI_RET_FAIL;
    }
    UIL_CFG_ENUM_T ctx;
    if (INTF_UIL_EnumerateVendorConfigStart(&ctx) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Enumerate vendor section from driver config failed");
        // The end call is paired with a failed start too; the listing below does the same.
        INTF_UIL_EnumerateVendorConfigEnd(&ctx);
        return MPI_RET_FAIL;
    }
    uint8_t found = 0;
    // The list is circular with ctx.vendor as its head, so an empty list points back to the head,
    // the loop is not entered and the answer is 0. One match ends the search.
    for (UIL_CFG_LIST_T *n = ctx.vendor.next; n != &ctx.vendor && found == 0; n = n->next) {
        // The cast holds only while the list link is the first member of the entry.
        const auto *entry = reinterpret_cast<const UIL_PARAM_ENTRY_T *>(n);
        char v[UIL_VENDOR_ID_LEN];
        char p[UIL_PRODUCT_ID_LEN];
        if (UIL_GetParamEntryVendorProduct(entry, v, sizeof(v), p, sizeof(p)) &&
            strcmp(v, vendor) == 0 && strcmp(p, product) == 0) {
            found = 1;
        }
    }
    INTF_UIL_EnumerateVendorConfigEnd(&ctx);
    *exists = found;
    return MPI_RET_OK;
}

// Reads the main file but writes the result to dest. The add flow passes the backup as dest, so
// the main file stays as it was until the new content has been checked and written once.
bool UIL_VendorRulerWriteToCfgFile(const UIL_PARAM_ENTRY_T *entry, const char *dest)
{
    char rule[UIL_RULE_LINE_LEN] = {0};
    if (dest == nullptr || !UIL_FormatRulerToBuf(entry, rule, sizeof(rule))) {
        return false;
    }
    std::string content;
    if (!UIL_ConfReadAll(UIL_GetConfFilePath(), content)) {
        UIL_LOG(KLS_LOG_ERROR, "%s: Fail to open file %s.", __func__, VX_ESC(UIL_GetConfFilePath()));
        return false;
    }
    /* The check before every change holds the file to one that ends its last line in the
     * "[vendors]" section: the rule is appended there as a line of its own, unless a backslash
     * before it would join it to that line, which the check of the new content finds. */
    std::vector<std::string> rules = UIL_ConfRuleTexts(content);
    // The check gets the rule texts the new content has to hold: those of the old file and then
    // the added one. With three rules in the file, it is handed four. The old texts must be
    // collected before the line is appended to content, or the new rule would be listed twice.
    for (std::string &added : UIL_ConfSectionRuleTexts(rule)) {
        rules.push_back(std::move(added));
    }
    content += rule;
    if (UIL_ConfCheckBeforeWrite(UIL_GetConfFilePath(), content, rules) != MPI_RET_OK) {
        return false;
    }
    if (!UIL_ConfWriteAtomic(dest, content)) {
        UIL_LOG(KLS_LOG_ERROR, "%s: Fail to open file %s.", __func__, VX_ESC(dest));
        return false;
    }
    return true;
}

// Like the add, this reads the main file and writes to dest. Each line that names the array is
// dropped, so duplicates of a rule go in one call.
bool UIL_DelVendorRuleFromCfgFile(const UIL_PARAM_ENTRY_T *entry, const char *dest)
{
    if (entry == nullptr || dest == nullptr) {
        return false;
    }
    std::string content;
    if (!UIL_ConfReadAll(UIL_GetConfFilePath(), content)) {
        UIL_LOG(KLS_LOG_ERROR, "%s: Fail to open file %s", __func__, VX_ESC(UIL_GetConfFilePath()));
        return false;
    }
    /* Only the lines of the rules removed go; every other byte stays as it stands. */
    std::string out;
    std::vector<std::string> kept;
    // copied is the offset in content up to which bytes were either taken into out or dropped. In
    // a file of 100 bytes with the rule at 40 to 60, bytes 0 to 39 are appended, copied becomes
    // 60, and the tail adds bytes 60 to 99, giving 80 bytes. The lines must come in file order
    // without overlap, or line.begin - copied would wrap.
    size_t copied = 0;
    bool removed = false;
    for (UTIL_CONF_RULE_LINE_T &line : UTIL_ConfRuleLines(content)) {
        int32_t same = 0;
        // Stopping here leaves dest untouched, as nothing is written before the loop is done.
        if (!IsRuleOf(line.text, entry, &same)) {
            return false;
        }
        if (same == 0) {
            // The text goes into the list for the check only; the line's bytes reach out later,
            // with the stretch before the next removed line or with the tail.
            kept.push_back(std::move(line.text));
            continue;
        }
        out.append(content, copied, line.begin - copied);
        copied = line.end;
        removed = true;
    }
    // Takes the rest of the file. When no line matched, copied is still 0 and this one call copies
    // the whole content.
    out.append(content, copied, std::string::npos);
    // Finding no rule is not a failure: the unchanged content is still checked and written to
    // dest, and the result is true.
    if (!removed) {
        UIL_LOG(KLS_LOG_INFO, "%s: Rule not found, delete success.", __func__);
    }
    if (UIL_ConfCheckBeforeWrite(UIL_GetConfFilePath(), out, kept) != MPI_RET_OK) {
        return false;
    }
    if (!UIL_ConfWriteAtomic(dest, out)) {
        UIL_LOG(KLS_LOG_ERROR, "%s: Fail to open file %s", __func__, VX_ESC(dest));
        return false;
    }
    return true;
}

// The driver text is required here because NotifyDriver takes a null one to mean a request without
// a driver name.
int32_t UIL_NotifyDriverAddVendor(const char *vendor, const char *product, const char *driver)
{
    if (vendor == nullptr || product == nullptr || driver == nullptr) {
        return MPI_RET_FAIL;
    }
    return NotifyDriver(VXIOC_COMMON_ADD_VENDOR_INFO, vendor, product, driver);
}

// Callers must tell 1056 from 1030: the first means that the driver had nothing to remove, the
// second that the request failed.
int32_t UIL_NotifyDriverDelVendor(const char *vendor, const char *product)
{
    if (vendor == nullptr || product == nullptr) {
        return MPI_RET_FAIL;
    }
    return NotifyDriver(VXIOC_COMMON_DEL_VENDOR_INFO, vendor, product, nullptr);
}

// The steps run as one chain: keep both files, write the backup, copy it over the main file, tell
// the driver. The driver comes last because the file steps can be taken back from the kept copies.
// It does not look for an existing rule itself; the caller has done that under the same lock.
int32_t UIL_AddVendor(const char *vendor, const char *product, const char *driver)
{
    UIL_PARAM_ENTRY_T *entry = UIL_AllocVendorParaEntry(vendor, product, driver);
    if (entry == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Alloc vendor para entry failed");
        return MPI_RET_FAIL;
    }
    char mainPath[UIL_CONF_PATH_LEN] = {0};
    char bakPath[UIL_CONF_PATH_LEN] = {0};
    UIL_FILE_KEPT_T kept;
    UIL_FILE_KEPT_T keptMain;
    int32_t ret = MPI_RET_FAIL;
    /* The main file is kept as well: an add the driver refuses is taken back from both files, so
     * a rule reported as not added is not taken by the next start either. */
    if (!CopyPaths(mainPath, bakPath) || UIL_ConfKeepBak(bakPath, &kept) != MPI_RET_OK ||
        UIL_ConfKeepBak(mainPath, &keptMain) != MPI_RET_OK) {
        // Neither file has been changed at this point, so there is nothing to put back.
        ret = MPI_RET_FAIL;
    } else if (!UIL_VendorRulerWriteToCfgFile(entry, bakPath)) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Write vendor rule back failed.");
    } else if (!UIL_CopyCfgFile(mainPath, bakPath)) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Copy back to config file failed.");
        // The backup already holds the new rule while the change failed, so it returns to its kept
        // state; the driver has not been told anything.
        UIL_ConfPutBakBack(bakPath, &kept);
    } else if (UIL_NotifyDriverAddVendor(vendor, product, driver) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Error: Excute AddGlobalConf failed!");
        UIL_ConfPutBakBack(mainPath, &keptMain);
        UIL_ConfPutBakBack(bakPath, &kept);
    } else {
        UIL_LOG(KLS_LOG_INFO, "%s", "Add support array information success.");
        ret = MPI_RET_OK;
    }
    // Each branch above ends here, so the entry is freed once whatever the outcome.
    UIL_ParamEntryFree(entry);
    return ret;
}

// The same chain as the add, with the rule's lines taken out. The entry carries an empty driver
// because it serves only to name the array that the file's lines are compared with.
int32_t UIL_DelVendor(const char *vendor, const char *product)
{
    UIL_PARAM_ENTRY_T *entry = UIL_AllocVendorParaEntry(vendor, product, "");
    if (entry == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Alloc vendor para entry failed");
        return MPI_RET_FAIL;
    }
    char mainPath[UIL_CONF_PATH_LEN] = {0};
    char bakPath[UIL_CONF_PATH_LEN] = {0};
    UIL_FILE_KEPT_T kept;
    UIL_FILE_KEPT_T keptMain;
    int32_t ret = MPI_RET_FAIL;
    // The driver's answer is kept apart from ret because it has three outcomes: removed, not held,
    // and refused. Only the last one puts the files back.
    int32_t notice = MPI_RET_FAIL;
    /* The main file is kept as well: a delete the driver refuses is taken back from both files. */
    if (!CopyPaths(mainPath, bakPath) || UIL_ConfKeepBak(bakPath, &kept) != MPI_RET_OK ||
        UIL_ConfKeepBak(mainPath, &keptMain) != MPI_RET_OK) {
        ret = MPI_RET_FAIL;
    } else if (!UIL_DelVendorRuleFromCfgFile(entry, bakPath)) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Fail to delete rule from config file.");
    } else if (!UIL_CopyCfgFile(mainPath, bakPath)) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Fail to copy back to config file.");
        UIL_ConfPutBakBack(bakPath, &kept);
    } else if ((notice = UIL_NotifyDriverDelVendor(vendor, product)) == MPI_RET_NOT_FOUND) {
        UIL_LOG(KLS_LOG_INFO, "%s", "The driver held no such rule; deleted from the config file only.");
        // Both files stay without the rule here. The result is neither 1024 nor a failure, and the
        // caller has to pass it on as it is.
        ret = UIL_RET_VENDOR_FILE_ONLY;
    } else if (notice != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Error: Excute DelGlobalConf failed!");
        UIL_ConfPutBakBack(mainPath, &keptMain);
        UIL_ConfPutBakBack(bakPath, &kept);
    } else {
        UIL_LOG(KLS_LOG_INFO, "%s", "Success to delelte support array information.");
        ret = MPI_RET_OK;
    }
    UIL_ParamEntryFree(entry);
    return ret;
}

// The lock is the first local, so it is destroyed last and covers both the existence test and the
// write; released in between, another process could add the same array.
int32_t INTF_UIL_AddVendor(const char *vendor, const char *product, const char *driver)
{
    ConfLock lock;
    if (!lock.Held()) {
        return MPI_RET_FAIL;
    }
    uint8_t exists = 0;
    if (PrepareChange(vendor, product, driver, exists, "Check vendor already exist failed") !=
        MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    // Only vendor and product are compared, so a rule for the array under another driver name also
    // ends the add with 1061. To change the driver, the old rule has to be deleted first.
    if (exists != 0) {
        UIL_LOG(KLS_LOG_ERROR, "Vendor (%s, %s) already exist.", VX_ESC(vendor), VX_ESC(product));
        return MPI_RET_ALREADY_EXIST;
    }
    const int32_t ret = UIL_AddVendor(vendor, product, driver);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Add vendor (%s, %s) failed", VX_ESC(vendor), VX_ESC(product));
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

int32_t INTF_UIL_DelVendor(const char *vendor, const char *product)
{
    ConfLock lock;
    if (!lock.Held()) {
        return MPI_RET_FAIL;
    }
    uint8_t exists = 0;
    if (PrepareChange(vendor, product, "", exists, "Check vendor exist failed") != MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    // The file decides: a rule held only by the running driver ends here with 1056, and the driver
    // is not asked to drop it.
    if (exists == 0) {
        UIL_LOG(KLS_LOG_ERROR, "Vendor (%s, %s) to delete not exist.", VX_ESC(vendor), VX_ESC(product));
        return MPI_RET_NOT_FOUND;
    }
    const int32_t ret = UIL_DelVendor(vendor, product);
    // The file-only result is a completed delete, so it must not be folded into 1030 like the
    // other codes.
    if (ret != MPI_RET_OK && ret != UIL_RET_VENDOR_FILE_ONLY) {
        UIL_LOG(KLS_LOG_ERROR, "Del vendor (%s, %s) failed", VX_ESC(vendor), VX_ESC(product));
        return MPI_RET_FAIL;
    }
    return ret;
}

// The caller must have initialised head, since nodes are linked to its tail without a reset. After
// success the caller owns the nodes and hands them back through INTF_UIL_EndShowVendor. No
// writers' lock is taken here.
int32_t INTF_UIL_StartShowVendor(UIL_LIST_HEAD_T *head)
{
    if (head == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Para pointer can't be null");
        return MPI_RET_FAIL;
    }
    UIL_CFG_ENUM_T ctx;
    if (INTF_UIL_EnumerateVendorConfigStart(&ctx) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Enumerate vendor section from driver config failed");
        INTF_UIL_EnumerateVendorConfigEnd(&ctx);
        return MPI_RET_FAIL;
    }
    for (UIL_CFG_LIST_T *n = ctx.vendor.next; n != &ctx.vendor; n = n->next) {
        const auto *entry = reinterpret_cast<const UIL_PARAM_ENTRY_T *>(n);
        char v[UIL_VENDOR_ID_LEN];
        char p[UIL_PRODUCT_ID_LEN];
        if (!UIL_GetParamEntryVendorProduct(entry, v, sizeof(v), p, sizeof(p))) {
            UIL_LOG(KLS_LOG_ERROR, "%s.", "Get vendor & product from one vendor failed");
            // A rule whose vendor or product cannot be read is left out, and the listing still
            // ends with 1024.
            continue;
        }
        auto *node = static_cast<UIL_VENDOR_INFO_T *>(UIL_ZMalloc(sizeof(UIL_VENDOR_INFO_T)));
        if (node == nullptr || strcpy_s(node->szVendorId, sizeof(node->szVendorId), v) != EOK ||
            strcpy_s(node->szProductId, sizeof(node->szProductId), p) != EOK) {
            UIL_LOG(KLS_LOG_ERROR, "%s.", "Enumerate vendor info failed");
            // The node is not on the list yet, so the end call below would not reach it; freeing a
            // null pointer does nothing. That end call then empties the whole list, including
            // nodes the caller had on it before.
            free(node);
            INTF_UIL_EnumerateVendorConfigEnd(&ctx);
            INTF_UIL_EndShowVendor(head);
            return MPI_RET_FAIL;
        }
        UIL_ListAddTail(&node->stList, head);
    }
    INTF_UIL_EnumerateVendorConfigEnd(&ctx);
    return MPI_RET_OK;
}

// A head that was only zeroed has a null next and is left alone.
void INTF_UIL_EndShowVendor(UIL_LIST_HEAD_T *head)
{
    if (head == nullptr || head->next == nullptr) {
        return;
    }
    while (!UIL_ListEmpty(head)) {
        UIL_LIST_HEAD_T *n = head->next;
        // The node is unlinked before it is freed, which moves head->next on to the following one.
        // Freeing by the link's address works because stList is the first member of the node.
        UIL_ListDel(n);
        free(n);
    }
}

void UIL_LogVendorEvent(const char *vendor, const char *product, uint32_t eventId, uint8_t result,
                        const char *message, const char *command)
{
    UIL_OPER_LOG_PARA_T para;
    if (memset_s(&para, sizeof(para), 0, sizeof(para)) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return;
    }
    // The -1 covers a text that does not fit, and then no entry is written at all. The longest
    // ids, 8 and 16 characters, give 25 with the semicolon.
    if (snprintf_s(para.szValue, sizeof(para.szValue), sizeof(para.szValue) - 1, "%s;%s", vendor,
                   product) == -1) {
        UIL_LOG_CONDITION("iErrno == -1");
        return;
    }
    INTF_UIL_WriteOperLog("CLI", command, message, eventId, result, &para);
}
