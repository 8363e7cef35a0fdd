// User configuration XML "/etc/dozi_rod_uded.xml": the one document a process holds open, the
// lock file that keeps writers of different processes apart, the backup copy, and XPath queries.
#ifndef UIL_USERCFG_FILE_H
#define UIL_USERCFG_FILE_H

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <stdbool.h>
#include <stdint.h>

#define UIL_CFG_FILE_PATH "/etc/dozi_rod_uded.xml"
#define UIL_CFG_BAK_FILE_PATH "/opt/Varnex_NVMe/backup/dozi_rod_uded.xml.bak"
#define UIL_CFG_LOCK_FILE_PATH "/etc/usercfgxml_plus.lock"
#define UIL_CFG_PATH_BUF_LEN 128
#define UIL_CFG_ROOT_NAME "vxcfg"

/* A writer that finds the lock held tries again this often, for at most
 * UTIL_WaitMs(UTIL_WAIT_CONF_LOCK) (10 s), before it gives up naming the holder. */
#define UIL_CFG_LOCK_POLL_MS 10U

/* Result of an open or check whose file does not load as XML (missing or not well-formed). */
#define UIL_RET_CFG_NOT_LOADED 1062

#ifdef __cplusplus
extern "C" {
#endif

/* Process-wide state of the configuration layer; the path buffers hold the literal paths, which
 * are resolved under the root prefix at each use. */
extern char *g_uilCfgFilePath;
extern char *g_uilCfgBakFilePath;
extern const char *const g_uilCfgLockFilePath;
extern int g_uilCfgLockFd;            /* -1 while this process does not hold the lock */
extern xmlDocPtr g_uilCfgXmlDoc;      /* none while no document is open */
extern xmlNodePtr g_uilCfgXmlRoot;    /* root element while the document is open */

/* Library start and end (called by INTF_UIL_Init / INTF_UIL_Fini). */
int UIL_CfgInit(void);
void UIL_CfgFini(void);

int UIL_GetUserCfgFilePath(char *buf, uint32_t size, const char *path);
xmlDocPtr UIL_CfgGetXmlDoc(void);
const char *UIL_CfgGetXmlFilePath(void);

/* Whole-file fcntl write lock without waiting: 0, or -1 with errno. Also used on pid files. */
int UIL_SetFileWriteLock(int fd);
int UIL_SetFileUnlock(int fd);
/* Process id of the holder of a write lock on the open file (its text when the lock shows none,
 * a holder in another pid namespace), or -1 when none holds one or it cannot be told. */
long UIL_FileLockHolderPid(int fd);

/* Takes the lock; a fresh take also removes the temporary files that interrupted saves of the
 * file and of its backup left behind (every writer of either holds this lock while it writes).
 * 1024 held; 1030 another program holds it; 1065 the lock file cannot be opened or is refused
 * (anything but a regular file with one name), its cause recorded: no wait can change that. */
int UIL_CfgCheckFileAlreadyOpen(void);
int UIL_CfgUnlockFile(void);
/* Process id of the program that holds the lock (this process when it does), or -1. */
long UIL_CfgLockHolderPid(void);
bool UIL_CfgCopyFile(const char *src, const char *dst);
int CheckCfgContentExsist(bool main);

/* Loads the file as the process's one document, folded (UIL_CfgFoldDocument) so that readers,
 * edits and the whole-file push see one block per array or LUN; with lock and backup it takes
 * the lock and, once the file has loaded, refreshes the backup. */
int UIL_CfgOpenFile(bool lockAndBackup);
int UIL_CfgCloseFile(bool saveAndUnlock);

/* The backup across a locked edit. The refresh copies the file over the backup and, the first
 * time within an edit, keeps the backup as it was (false with errno set, the backup unchanged,
 * when either fails). An edit that saved settles: the fresh copy stays. An edit that ends any
 * other way gives the kept backup back (content and mode, or no backup when there was none);
 * the lock's release does that, so a failed command leaves the backup as it found it. */
bool UIL_CfgBackupRefresh(void);
void UIL_CfgBackupSettle(void);
void UIL_CfgBackupGiveBack(void);

xmlXPathObjectPtr UIL_CfgQueryXmlNodeSet(const char *xpath);
xmlNodePtr UIL_CfgQueryXmlNode(const char *xpath);

#ifdef __cplusplus
}
#endif

#endif
