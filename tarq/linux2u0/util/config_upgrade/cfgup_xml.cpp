// The XML side of confshift: loading a configuration XML, finding a node under its root,
// changing the current XML under the user configuration store's lock with a whole-file save, and
// the check and addition of the common items carried into it.
#include "cfgup.h"

#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "uil_cfg_cause.h"
#include "uil_conf_io.h"
#include "uil_usercfg_file.h"
#include "uil_xml_diag.h"
#include "util_bounded.h"
#include "util_waits.h"
#include "vx_escape.h"

namespace {

// How often a held lock is tried again while the tool waits for it.
constexpr uint32_t kLockPollMs = 10;

// nanosleep writes the time still left back into the same struct, so a signal resumes the pause
// instead of restarting it. The split keeps the nanoseconds below one second: 1500 ms becomes 1 s
// and 500000000 ns.
void PauseMs(uint32_t ms)
{
    struct timespec pause = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

}  // namespace

// Sets doc and root only on success, and the caller then owns the document; root points into it
// and dies with it. Each failure after the load frees the document, and every failure records a
// cause for the path.
MPI_RESULT_E OpenXmlFile(const char *path, xmlDocPtr *doc, xmlNodePtr *root)
{
    // libxml2's own diagnostics go to the log; the cause line names the file and why.
    std::string cause;
    xmlDocPtr loaded = UIL_XmlReadFile(path, XML_PARSE_NOBLANKS, &cause);
    if (loaded == nullptr) {
        UPGRADE_LOG(KLS_LOG_ERROR, "Load XML cfg file %s failed", VX_ESC(path));
        UIL_CfgCauseSet(path, "%s", cause.c_str());
        return MPI_RET_FAIL;
    }
    xmlNodePtr top = xmlDocGetRootElement(loaded);
    if (top == nullptr) {
        UPGRADE_LOG(KLS_LOG_ERROR, "Get root node of cfg file %s failed", VX_ESC(path));
        UIL_CfgCauseSet(path, "not parsable (no root element)");
        xmlFreeDoc(loaded);
        return MPI_RET_FAIL;
    }
    // Well-formed XML of another kind stops here, because the lookups in GetXmlNode are written
    // for this root and would find nothing.
    if (!xmlStrEqual(top->name, BAD_CAST UPGRADE_XML_ROOT_NAME)) {
        UPGRADE_LOG(KLS_LOG_ERROR, "Root node %s isn't right, it should be %s",
                    VX_ESC(reinterpret_cast<const char *>(top->name)), UPGRADE_XML_ROOT_NAME);
        UIL_CfgCauseSet(path, "not a user configuration (root element <%s>)",
                        reinterpret_cast<const char *>(top->name));
        xmlFreeDoc(loaded);
        return MPI_RET_FAIL;
    }
    *doc = loaded;
    *root = top;
    return MPI_RET_OK;
}

// The root belongs to the document, so both pointers are cleared together; a second call then does
// nothing.
void CloseXmlFile(void)
{
    if (g_upgrade.newDoc != nullptr) {
        xmlFreeDoc(g_upgrade.newDoc);
        g_upgrade.newDoc = nullptr;
        g_upgrade.newRoot = nullptr;
    }
}

// Returns the first match directly under the root, still owned by doc, so the caller must not free
// it. nullptr stands for a missing node as well as for a failed search.
xmlNodePtr GetXmlNode(xmlDocPtr doc, const char *name)
{
    UIL_XmlDiagScope diag;
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
    if (ctx == nullptr) {
        UPGRADE_LOG(KLS_LOG_ERROR, "%s.", "New XPath context failed");
        return nullptr;
    }
    char expr[UPGRADE_XPATH_LEN];
    (void)memset_s(expr, sizeof(expr), 0, sizeof(expr));
    // The name becomes part of an absolute path, for example "/vxcfg/array" for "array", so an
    // element of that name deeper in the tree does not match.
    if (snprintf_s(expr, sizeof(expr), sizeof(expr) - 1, "/vxcfg/%s", name) == -1) {
        UPGRADE_LOG(KLS_LOG_ERROR, "%s", "snprintf_s failed.");
        xmlXPathFreeContext(ctx);
        return nullptr;
    }
    xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST expr, ctx);
    xmlNodePtr node = nullptr;
    if (result == nullptr) {
        UPGRADE_LOG(KLS_LOG_ERROR, "Search %s in XML failed", VX_ESC(expr));
    } else if (result->nodesetval == nullptr || result->nodesetval->nodeNr <= 0 ||
               result->nodesetval->nodeTab == nullptr) {
        UPGRADE_LOG(KLS_LOG_ERROR, "There is no %s in XML", VX_ESC(expr));
    } else {
        node = result->nodesetval->nodeTab[0];
    }
    // Freeing the result releases the node list but not the document's nodes, so node stays valid.
    if (result != nullptr) {
        xmlXPathFreeObject(result);
    }
    xmlXPathFreeContext(ctx);
    return node;
}

// On success the caller holds the store's lock and must call UpgradeUnlockNewXml; on failure the
// lock is not left held. Node pointers taken from the earlier g_upgrade.newDoc are invalid after
// success, since that document is replaced.
MPI_RESULT_E UpgradeLockNewXml(void)
{
    const uint32_t waitMs = UTIL_WaitMs(UTIL_WAIT_CONF_LOCK);
    // The lock is tried before the limit is tested, so a limit of 0 still gives one try. With a
    // limit of 100 the tries come at 0, 10, up to 100, eleven in all with ten pauses between them;
    // time spent in the tries themselves is not counted.
    for (uint32_t waited = 0;; waited += kLockPollMs) {
        const int locked = UIL_CfgCheckFileAlreadyOpen();
        if (locked == MPI_RET_OK) {
            break;
        }
        // A lock file that cannot be used stays so however long this waits; its cause is recorded.
        if (locked != MPI_RET_FAIL) {
            UPGRADE_LOG(KLS_LOG_ERROR, "Lock file (%s) cannot be used, didn't upgrade xml cfg",
                        UIL_CFG_LOCK_FILE_PATH);
            return MPI_RET_FAIL;
        }
        // MPI_RET_FAIL is the one result that means held by someone else, so only that one is
        // waited out.
        if (waited >= waitMs) {
            UPGRADE_LOG(KLS_LOG_ERROR, "Lock file (%s) still held after %u ms, didn't upgrade xml cfg",
                        UIL_CFG_LOCK_FILE_PATH, waitMs);
            // The holder may be unknown, and the recorded cause then leaves out the pid.
            const long holder = UIL_CfgLockHolderPid();
            if (holder > 0) {
                UIL_CfgCauseSet(g_upgrade.newXmlPath, "locked by another program (pid %ld)", holder);
            } else {
                UIL_CfgCauseSet(g_upgrade.newXmlPath, "locked by another program");
            }
            return MPI_RET_FAIL;
        }
        PauseMs(kLockPollMs);
    }
    // The copy loaded by Init may be older than the lock. Reading again under the lock keeps a
    // save from overwriting what another program wrote in between. Local pointers are used so that
    // a failed load leaves the earlier document in place.
    xmlDocPtr doc = nullptr;
    xmlNodePtr root = nullptr;
    if (OpenXmlFile(g_upgrade.newXmlPath, &doc, &root) != MPI_RET_OK) {
        UPGRADE_LOG(KLS_LOG_ERROR, "Open xml file (%s) failed", VX_ESC(g_upgrade.newXmlPath));
        (void)UIL_CfgUnlockFile();
        return MPI_RET_FAIL;
    }
    CloseXmlFile();
    g_upgrade.newDoc = doc;
    g_upgrade.newRoot = root;
    return MPI_RET_OK;
}

void UpgradeUnlockNewXml(void)
{
    (void)UIL_CfgUnlockFile();
}

// Call it with the lock from UpgradeLockNewXml held. The document is first dumped to memory, then
// written through a replacement file, so a failed dump or write does not reach the commit.
MPI_RESULT_E UpgradeSaveNewXml(void)
{
    xmlChar *text = nullptr;
    int len = 0;
    {
        UIL_XmlDiagScope diag;
        xmlDocDumpFormatMemory(g_upgrade.newDoc, &text, &len, 1);
    }
    UIL_FILE_REPLACE_T file;
    MPI_RESULT_E ret = MPI_RET_FAIL;
    // The replacement file is opened only once there is text to write; after that, either the
    // commit or the abort ends it.
    if (text != nullptr && len >= 0 && UIL_FileReplaceOpen(&file, g_upgrade.newXmlPath) == MPI_RET_OK) {
        if (UIL_FileReplaceWrite(&file, text, static_cast<size_t>(len)) == MPI_RET_OK) {
            ret = UIL_FileReplaceCommit(&file);
        } else {
            UIL_FileReplaceAbort(&file);
        }
    }
    // Taken before xmlFree and the logging, which could change errno.
    const int err = errno;
    xmlFree(text);
    if (ret != MPI_RET_OK) {
        UPGRADE_LOG(KLS_LOG_ERROR, "Save xml file (%s) failed: %s", VX_ESC(g_upgrade.newXmlPath), strerror(err));
        UIL_CfgCauseSetErrno(g_upgrade.newXmlPath, err);
    }
    return ret;
}

// xmlNodeSetContent reads its argument as XML text with entity references, so a raw "a&b" would be
// misread; escaped to "a&amp;b" it is stored as the plain value.
void UpgradeSetNodeText(xmlNodePtr node, const char *value)
{
    xmlChar *escaped = xmlEncodeSpecialChars(node->doc, BAD_CAST value);
    xmlNodeSetContent(node, escaped != nullptr ? escaped : BAD_CAST "");
    xmlFree(escaped);
}

// A section made here is handed back through common, so the next item joins it instead of creating
// another. The caller checks for an existing item of that name, as this adds one regardless.
MPI_RESULT_E UpgradeAddCommonItem(xmlNodePtr *common, const char *item, const char *value)
{
    // Where the store itself makes a section it lacks: the root's last child.
    if (*common == nullptr) {
        *common = xmlNewChild(g_upgrade.newRoot, nullptr, BAD_CAST "common", nullptr);
        if (*common == nullptr) {
            UPGRADE_LOG(KLS_LOG_ERROR, "%s.", "New xml common node failed");
            return MPI_RET_FAIL;
        }
    }
    // Created without content so that the value goes through the escaping in UpgradeSetNodeText.
    xmlNodePtr node = xmlNewChild(*common, nullptr, BAD_CAST item, nullptr);
    if (node == nullptr) {
        UPGRADE_LOG(KLS_LOG_ERROR, "New xml cfg node (%s) failed", VX_ESC(item));
        return MPI_RET_FAIL;
    }
    UpgradeSetNodeText(node, value);
    return MPI_RET_OK;
}

// Reports a value that is left out, both in the log and on stderr; it changes no document. The log
// line gets escaped text, while stderr shows the strings as they are.
void UpgradeNameRefusedValue(const char *file, const char *key, const char *item, const char *value,
                             const char *why)
{
    UPGRADE_LOG(KLS_LOG_WARN, "Value (%s) of cfg key (%s) in %s refused by xml cfg item (%s): %s, didn't inherit",
                VX_ESC(value), VX_ESC(key), VX_ESC(file), VX_ESC(item), VX_ESC(why));
    (void)fflush(stdout);
    // An "-r8" item keeps its name, so naming it once is enough; when key and item differ, the
    // message gives both.
    if (strcmp(key, item) == 0) {
        (void)fprintf(stderr, "%s: the value \"%s\" of %s is refused (%s); not carried into %s\n", file, value,
                      key, why, g_upgrade.newXmlPath);
    } else {
        (void)fprintf(stderr, "%s: the value \"%s\" of %s is refused for %s (%s); not carried into %s\n", file,
                      value, key, item, why, g_upgrade.newXmlPath);
    }
    (void)fflush(stderr);
}

// Returns the lock's descriptor, which the caller must keep for the release, or a negative value
// when the lock was not taken. Running out of time is logged apart from other failures.
int UpgradeLockCfgFile(void)
{
    const uint32_t waitMs = UTIL_WaitMs(UTIL_WAIT_CONF_LOCK);
    const int fd = UIL_ConfLockAcquireWithin(waitMs);
    if (fd < 0 && errno == ETIMEDOUT) {
        UPGRADE_LOG(KLS_LOG_ERROR, "Lock file (%s) still held after %u ms, didn't upgrade vx cfg",
                    UIL_CONF_LOCK_FILE_PATH, waitMs);
    } else if (fd < 0) {
        UPGRADE_LOG(KLS_LOG_ERROR, "Lock file (%s) can't be taken, didn't upgrade vx cfg",
                    UIL_CONF_LOCK_FILE_PATH);
    }
    return fd;
}
