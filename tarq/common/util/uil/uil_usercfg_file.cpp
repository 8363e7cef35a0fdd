// User configuration XML: path buffers, the backup copy, the content check, open (folded) and
// close of the process's one document (saved atomically), and XPath queries on it.
#include "uil_usercfg_file.h"

#include "mpi_usr.h"
#include "uil_cfg_cause.h"
#include "uil_file_replace.h"
#include "uil_usercfg_merge.h"
#include "uil_xml_diag.h"
#include "util_bounded.h"
#include "util_fixed_open.h"
#include "util_waits.h"
#include "vx_escape.h"
#include "vx_root.h"

#include <libxml/parser.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

char *g_uilCfgFilePath = nullptr;
char *g_uilCfgBakFilePath = nullptr;
xmlDocPtr g_uilCfgXmlDoc = nullptr;
xmlNodePtr g_uilCfgXmlRoot = nullptr;

namespace {

std::string ResolvePath(const char *literal)
{
    return literal == nullptr ? std::string() : vxroot::path(literal);
}

// Replaces the file at the literal path whole (a reader sees the old or the whole new file, and a
// crash leaves one of them); mode 0 keeps the file's own mode. false with errno set on failure.
bool ReplaceFile(const char *literal, const void *data, size_t len, mode_t mode)
{
    UIL_FILE_REPLACE_T file;
    if (UIL_FileReplaceOpen(&file, literal) != MPI_RET_OK) {
        return false;
    }
    if ((mode != 0 && fchmod(file.fd, mode) != 0) ||
        UIL_FileReplaceWrite(&file, data, len) != MPI_RET_OK) {
        UIL_FileReplaceAbort(&file);
        return false;
    }
    return UIL_FileReplaceCommit(&file) == MPI_RET_OK;
}

bool ReadWholeFile(const std::string &path, std::string &out)
{
    int fd = UTIL_FixedOpen(path.c_str(), O_RDONLY, 0, 0);
    if (fd < 0) {
        return false;
    }
    out.clear();
    char chunk[512];
    bool ok = true;
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        out.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    return ok;
}

// Loads a configuration file and checks its root; on 1024 the caller owns the document. On a
// failure *cause (when given) says why, for the file's cause line.
int LoadCfgDocument(const char *literal, xmlDocPtr *docOut, xmlNodePtr *rootOut,
                    std::string *cause = nullptr)
{
    std::string why;
    xmlDocPtr doc = literal == nullptr ? nullptr : UIL_XmlReadFile(literal, XML_PARSE_NOBLANKS, &why);
    if (doc == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Load XML cfg file %s failed", VX_ESC(literal ? literal : ""));
        if (cause != nullptr) {
            *cause = why;
        }
        return UIL_RET_CFG_NOT_LOADED;
    }
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (root == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Get root node of cfg file %s failed", VX_ESC(literal));
        xmlFreeDoc(doc);
        if (cause != nullptr) {
            *cause = "not parsable (no root element)";
        }
        return MPI_RET_FAIL;
    }
    if (!xmlStrEqual(root->name, BAD_CAST UIL_CFG_ROOT_NAME)) {
        UIL_LOG(KLS_LOG_ERROR, "Root node %s isn't right, it should be %s",
                VX_ESC(reinterpret_cast<const char *>(root->name)), UIL_CFG_ROOT_NAME);
        if (cause != nullptr) {
            *cause = std::string("not a user configuration (root element <") +
                     reinterpret_cast<const char *>(root->name) + ">)";
        }
        xmlFreeDoc(doc);
        return MPI_RET_FAIL;
    }
    *docOut = doc;
    *rootOut = root;
    return MPI_RET_OK;
}

// Saves the document in the library's indented form, keeping the file's mode; false with errno
// set when the file is left as it was.
bool SaveCfgDocument(xmlDocPtr doc, const char *literal)
{
    if (literal == nullptr) {
        errno = EINVAL;
        return false;
    }
    xmlChar *text = nullptr;
    int len = 0;
    {
        UIL_XmlDiagScope diag;
        xmlDocDumpFormatMemoryEnc(doc, &text, &len, nullptr, 1);
    }
    if (text == nullptr || len < 0) {
        xmlFree(text);
        errno = ENOMEM;
        return false;
    }
    const bool ok = ReplaceFile(literal, text, static_cast<size_t>(len), 0);
    const int err = errno;
    xmlFree(text);
    errno = err;
    return ok;
}

// The cause of an edit that found the lock held by another program, named by its process id.
void RecordLockedCause(void)
{
    const long holder = UIL_CfgLockHolderPid();
    if (holder > 0) {
        UIL_CfgCauseSet(g_uilCfgFilePath, "locked by another program (pid %ld)", holder);
    } else {
        UIL_CfgCauseSet(g_uilCfgFilePath, "locked by another program");
    }
}

/* Takes the lock for a writer: while another program holds it (one edit after another, each a
 * short while), tried again every UIL_CFG_LOCK_POLL_MS for at most the writers' wait. What the
 * last try returned. */
int TakeLockWaiting(void)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(UTIL_WaitMs(UTIL_WAIT_CONF_LOCK));
    int locked = UIL_CfgCheckFileAlreadyOpen();
    while (locked == MPI_RET_FAIL && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(UIL_CFG_LOCK_POLL_MS));
        locked = UIL_CfgCheckFileAlreadyOpen();
    }
    return locked;
}

void RestoreFromBackup(void)
{
    if (UIL_CfgCopyFile(g_uilCfgBakFilePath, g_uilCfgFilePath)) {
        UIL_LOG(KLS_LOG_ERROR, "Restore xml file Success");
    } else {
        UIL_LOG(KLS_LOG_ERROR, "Restore xml file failed");
    }
}

}  // namespace

int UIL_GetUserCfgFilePath(char *buf, uint32_t size, const char *path)
{
    size_t len = path == nullptr ? 0 : strlen(path);
    if (path != nullptr && size < len + 1) {
        return MPI_RET_BUFFER_TOO_SMALL;
    }
    if (path == nullptr || memcpy_s(buf, size, path, len + 1) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "Condition \"%s\" take place.", "iErrno != EOK");
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

void UIL_CfgFini(void)
{
    UIL_CfgBackupSettle();
    free(g_uilCfgBakFilePath);
    g_uilCfgBakFilePath = nullptr;
    free(g_uilCfgFilePath);
    g_uilCfgFilePath = nullptr;
}

int UIL_CfgInit(void)
{
    /* Library start may run again in one process: start from a clean state, not over it. */
    UIL_CfgFini();
    g_uilCfgFilePath = static_cast<char *>(calloc(1, UIL_CFG_PATH_BUF_LEN));
    if (g_uilCfgFilePath == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Alloc cfg file path buffer failed");
        return MPI_RET_FAIL;
    }
    g_uilCfgBakFilePath = static_cast<char *>(calloc(1, UIL_CFG_PATH_BUF_LEN));
    if (g_uilCfgBakFilePath == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Alloc cfg bak file path buffer failed");
        UIL_CfgFini();
        return MPI_RET_FAIL;
    }
    if (UIL_GetUserCfgFilePath(g_uilCfgFilePath, UIL_CFG_PATH_BUF_LEN, UIL_CFG_FILE_PATH) !=
        MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Get cfg file path failed");
        UIL_CfgFini();
        return MPI_RET_FAIL;
    }
    if (UIL_GetUserCfgFilePath(g_uilCfgBakFilePath, UIL_CFG_PATH_BUF_LEN, UIL_CFG_BAK_FILE_PATH) !=
        MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Get cfg bak file path failed");
        UIL_CfgFini();
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

xmlDocPtr UIL_CfgGetXmlDoc(void)
{
    return g_uilCfgXmlDoc;
}

const char *UIL_CfgGetXmlFilePath(void)
{
    return g_uilCfgFilePath;
}

bool UIL_CfgCopyFile(const char *src, const char *dst)
{
    if (src == nullptr || dst == nullptr) {
        return false;
    }
    std::string srcPath = ResolvePath(src);
    std::string content;
    if (srcPath.empty() || !ReadWholeFile(srcPath, content)) {
        return false;
    }
    return ReplaceFile(dst, content.data(), content.size(), 0600);
}

int CheckCfgContentExsist(bool main)
{
    xmlDocPtr doc = nullptr;
    xmlNodePtr root = nullptr;
    int ret = LoadCfgDocument(main ? g_uilCfgFilePath : g_uilCfgBakFilePath, &doc, &root);
    if (ret == MPI_RET_OK) {
        xmlFreeDoc(doc);
    }
    return ret;
}

int UIL_CfgOpenFile(bool lockAndBackup)
{
    // A process that holds the lock already (an open inside a locked edit) keeps it whatever
    // this open does: only a lock taken here is released again when the open fails.
    const bool heldBefore = g_uilCfgLockFd >= 0;
    int locked = lockAndBackup ? UIL_CfgCheckFileAlreadyOpen() : MPI_RET_OK;
    // Only a lock held by another program is worth the wait; a lock file that cannot be opened
    // has its cause recorded already.
    if (locked == MPI_RET_FAIL) {
        UIL_LOG(KLS_LOG_ERROR, "user_cfg.xml cannot be opened, and will retry for once");
        locked = TakeLockWaiting();
        if (locked == MPI_RET_FAIL) {
            UIL_LOG(KLS_LOG_ERROR, "user_cfg.xml cannot be opened");
            RecordLockedCause();
            return MPI_RET_FAIL;
        }
    }
    if (locked != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "user_cfg.xml cannot be opened");
        return MPI_RET_FAIL;
    }

    const bool releaseOnFailure = lockAndBackup && !heldBefore;

    // One document is open at a time: a new open takes the old one's place.
    if (g_uilCfgXmlDoc != nullptr) {
        xmlFreeDoc(g_uilCfgXmlDoc);
        g_uilCfgXmlDoc = nullptr;
        g_uilCfgXmlRoot = nullptr;
    }

    xmlDocPtr doc = nullptr;
    xmlNodePtr root = nullptr;
    std::string cause;
    int ret = LoadCfgDocument(g_uilCfgFilePath, &doc, &root, &cause);
    if (ret != MPI_RET_OK) {
        UIL_CfgCauseSet(g_uilCfgFilePath, "%s", cause.c_str());
        if (releaseOnFailure) {
            (void)UIL_CfgUnlockFile();
        }
        return ret;
    }

    // The backup is taken only from a file that loaded with the right root: a broken file must
    // never replace the one good copy that a close restores from.
    if (lockAndBackup && !UIL_CfgBackupRefresh()) {
        const int err = errno;
        UIL_LOG(KLS_LOG_ERROR, "Backup xml cfg file failed");
        UIL_CfgCauseSetErrno(g_uilCfgBakFilePath, err);
        xmlFreeDoc(doc);
        if (releaseOnFailure) {
            (void)UIL_CfgUnlockFile();
        }
        return MPI_RET_FAIL;
    }

    UIL_CfgFoldDocument(root);
    g_uilCfgXmlDoc = doc;
    g_uilCfgXmlRoot = root;
    return MPI_RET_OK;
}

int UIL_CfgCloseFile(bool saveAndUnlock)
{
    int ret = MPI_RET_OK;
    bool heldBefore = g_uilCfgLockFd >= 0;
    bool tookLock = false;

    // Saves and repairs happen only under the lock, so that no process overwrites a file that
    // another one is writing.
    if (saveAndUnlock) {
        if (!heldBefore) {
            const int locked = TakeLockWaiting();
            tookLock = locked == MPI_RET_OK;
            if (locked == MPI_RET_FAIL) {
                UIL_LOG(KLS_LOG_ERROR, "Save xml cfg file refused, the lock is held elsewhere");
                RecordLockedCause();
            }
            if (!tookLock) {
                ret = MPI_RET_FAIL;
            }
        }
        if (ret == MPI_RET_OK && !SaveCfgDocument(g_uilCfgXmlDoc, g_uilCfgFilePath)) {
            const int err = errno;
            UIL_LOG(KLS_LOG_ERROR, "Save xml cfg file %s failed", VX_ESC(g_uilCfgFilePath));
            UIL_CfgCauseSetErrno(g_uilCfgFilePath, err);
            ret = MPI_RET_FAIL;
        }
    }

    xmlFreeDoc(g_uilCfgXmlDoc);
    g_uilCfgXmlDoc = nullptr;
    g_uilCfgXmlRoot = nullptr;

    // A failed save leaves the previous file in place, so only a file that fails the check needs
    // the backup; restoring after every failure could bring back a copy older than the file.
    if (g_uilCfgLockFd >= 0) {
        if (CheckCfgContentExsist(true) != MPI_RET_OK) {
            RestoreFromBackup();
            if (saveAndUnlock) {
                ret = MPI_RET_FAIL;
            }
        }
    } else if (CheckCfgContentExsist(true) != MPI_RET_OK) {
        // A reader repairs only when it can take the lock and the file is still broken under it;
        // otherwise a writer is at work and checks its own save.
        if (UIL_CfgCheckFileAlreadyOpen() == MPI_RET_OK) {
            if (CheckCfgContentExsist(true) != MPI_RET_OK) {
                RestoreFromBackup();
            }
            (void)UIL_CfgUnlockFile();
        } else {
            UIL_LOG(KLS_LOG_WARN, "Broken xml cfg file is left to the lock holder");
        }
    }

    // The backup that this edit's open refreshed stays only when the edit is saved for good.
    if (saveAndUnlock && ret == MPI_RET_OK) {
        UIL_CfgBackupSettle();
    }
    if ((saveAndUnlock && heldBefore) || tookLock) {
        (void)UIL_CfgUnlockFile();
    }
    return ret;
}

xmlXPathObjectPtr UIL_CfgQueryXmlNodeSet(const char *xpath)
{
    UIL_XmlDiagScope diag;
    xmlXPathContextPtr ctx =
        g_uilCfgXmlDoc == nullptr ? nullptr : xmlXPathNewContext(g_uilCfgXmlDoc);
    if (ctx == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "New XPath context failed");
        return nullptr;
    }
    xmlXPathObjectPtr obj =
        xpath == nullptr ? nullptr : xmlXPathEvalExpression(BAD_CAST xpath, ctx);
    if (obj == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Search %s in XML failed", VX_ESC(xpath ? xpath : ""));
    }
    xmlXPathFreeContext(ctx);
    return obj;
}

xmlNodePtr UIL_CfgQueryXmlNode(const char *xpath)
{
    xmlXPathObjectPtr obj = UIL_CfgQueryXmlNodeSet(xpath);
    if (obj == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Query node set of %s from XML failed", VX_ESC(xpath ? xpath : ""));
        return nullptr;
    }
    xmlNodePtr node = nullptr;
    if (obj->nodesetval != nullptr && obj->nodesetval->nodeNr > 0) {
        node = obj->nodesetval->nodeTab[0];
    } else {
        UIL_LOG(KLS_LOG_ERROR, "%s not exist in XML", VX_ESC(xpath));
    }
    xmlXPathFreeObject(obj);
    return node;
}
