// Configuration upgrade tool confshift: carries the configuration of an older release, kept in
// the backup copies under "/opt/Varnex_NVMe/backup/", into the current main configuration file
// and user configuration XML, and writes the host's time zone offset into the main file.
#ifndef CFGUP_H
#define CFGUP_H

#include <libxml/tree.h>

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "cfgup_items.h"
#include "mpi_usr.h"
#include "uil_conf_common.h"
#include "uil_file_replace.h"
#include "uil_trace_log.h"

#define UPGRADE_PATH_LEN 128
#define UPGRADE_LINE_LEN 512
#define UPGRADE_VALUE_LEN 64
#define UPGRADE_XPATH_LEN 32
#define UPGRADE_USER_ID_LEN 64
#define UPGRADE_LOG_FILE_NAME "confshift"
#define UPGRADE_XML_ROOT_NAME "vxcfg"
#define UPGRADE_DEFAULT_DRIVER "kq-default"
/* What a user other than root is told, in the words of the other programs. */
#define UPGRADE_MSG_RUN_AS_ROOT "confshift: please exit and run as root!\n"

/* The tool's own lines go to its log file whoever runs it; condition lines only for root. */
#define UPGRADE_LOG(level, fmt, ...) \
    UIL_TraceLogAnyUser((level), KLS_MOD_UIL, __func__, __LINE__, fmt, ##__VA_ARGS__)
#define UPGRADE_LOG_CONDITION(cond) UIL_LOG(KLS_LOG_ERROR, "Condition \"%s\" take place.", cond)

typedef MPI_RESULT_E (*UPGRADE_HANDLER_FN)(int argc, char *argv[]);

typedef struct {
    const char *command;
    UPGRADE_HANDLER_FN handler;
} UPGRADE_CMD_T;

typedef void (*UPGRADE_CONVERT_FN)(char *value);

typedef struct {
    const char *r5Key;          /* a [common] key of the release-5 configuration file */
    const char *r8Key;          /* a child of the XML common node */
    UPGRADE_CONVERT_FN convert; /* rewrites the value in place; none: the value as it is */
} UPGRADE_KEY_MAP_T;

#define UPGRADE_CMD_COUNT 3
#define UPGRADE_KEY_MAP_COUNT 9

extern const UPGRADE_CMD_T g_upgradeCmdTable[UPGRADE_CMD_COUNT];
extern const UPGRADE_KEY_MAP_T g_upgradeKeyMapTable[UPGRADE_KEY_MAP_COUNT];

/* One "[common]" key of the backup main file: its value and line as the key's reader takes it
 * (the line the driver runs with; its first line when none is taken), why it cannot be carried
 * (empty when it can), and what became of it. */
typedef struct {
    std::string key;
    std::string value;
    uint32_t line;
    std::string why;
    bool carried; /* into one of the current files */
    bool named;   /* named as not carried */
} UPGRADE_OLD_KEY_T;

/* The process's one state, filled by Init and the command handlers. */
typedef struct {
    char logPath[UPGRADE_PATH_LEN];
    char cfgPath[UPGRADE_PATH_LEN];
    char newXmlPath[UPGRADE_PATH_LEN];
    xmlDocPtr newDoc;
    xmlNodePtr newRoot;
    char oldXmlPath[UPGRADE_PATH_LEN];
    xmlDocPtr oldDoc;
    xmlNodePtr oldRoot;
    char oldCfgPath[UPGRADE_PATH_LEN];
    UIL_CFG_ENUM_T oldCtx;
    UIL_CFG_ENUM_T newCtx;
    std::vector<UPGRADE_OLD_KEY_T> oldKeys; /* the backup main file's keys, in file order */
    char line[UPGRADE_LINE_LEN];
} UPGRADE_STATE_T;
extern UPGRADE_STATE_T g_upgrade;

/* Start, command table and shared operations. */
MPI_RESULT_E Init(void);
const UPGRADE_CMD_T *GetCmdHandler(const char *command);
MPI_RESULT_E GetLogFilePath(char *buf, uint32_t size);
MPI_RESULT_E GetCfgFilePath(char *buf, uint32_t size, const char *path);
/* Whether the file opens as a regular file; false with errno set when not. */
bool CheckFileValid(const char *path);
/* The check of the backup main file that "-r5" and "-r8" carry over: NULL when it is read. One that
 * cannot be read (missing, or anything but a regular file) or that is empty is passed over, the
 * command's outcome the same for each, but named on standard error with why and what is then not
 * carried, "<path>: <why>; <notCarried>"; the answer is then the words for the log ("not exist",
 * "is empty"). */
const char *UpgradeOldCfgPassedOver(const char *path, const char *notCarried);
MPI_RESULT_E OpenXmlFile(const char *path, xmlDocPtr *doc, xmlNodePtr *root);
void CloseXmlFile(void);
xmlNodePtr GetXmlNode(xmlDocPtr doc, const char *name);
MPI_RESULT_E UpdateTimeZoneCfg(int argc, char *argv[]);

/* The current XML is changed only under the user configuration store's lock: taken (waiting at
 * most the configuration lock wait) and the document read again, so that what another program
 * saved meanwhile is the base of the change; the save replaces the file whole. */
MPI_RESULT_E UpgradeLockNewXml(void);
void UpgradeUnlockNewXml(void);
MPI_RESULT_E UpgradeSaveNewXml(void);
/* Sets the element's text; markup characters in the value stay text. */
void UpgradeSetNodeText(xmlNodePtr node, const char *value);
/* A common item the current XML lacks, added with the value as the last child of its common
 * section; the section is made, as the root's last child, when there is none (*common is then
 * set). 1024 or 1030. */
MPI_RESULT_E UpgradeAddCommonItem(xmlNodePtr *common, const char *item, const char *value);
/* An old value that its item refuses is not carried: named in the log and on standard error with
 * the file it comes from, its key there, the item and why. */
void UpgradeNameRefusedValue(const char *file, const char *key, const char *item, const char *value,
                             const char *why);
/* The main file's writers' lock, waiting at most the configuration lock wait; -1 after a log line. */
int UpgradeLockCfgFile(void);

/* The backup main file's "[common]" keys (its path set, the old context filled): read by logical
 * lines as every reader takes them, and the old context's common entries made of those that can be
 * carried. 1024 or 1030. */
MPI_RESULT_E UpgradeReadOldKeys(void);
/* What became of an old key: carried into a current file, or named as not carried. */
void UpgradeOldKeyCarried(const char *key);
void UpgradeOldKeyNamed(const char *key);
/* Every old key neither carried nor named yet is named in the log and on standard error with the
 * backup's path, its value, its line and why: "<path>: the key K = "V" on line N is not carried:
 * <why>". */
void UpgradeNameOldKeysLeft(void);

/* "-r5": release 5 carried into the current files. */
MPI_RESULT_E UpgradeFromR5ToR8(int argc, char *argv[]);
MPI_RESULT_E InheritR5ToR8(void);
MPI_RESULT_E InheritR5CfgToR8Xml(void);
MPI_RESULT_E GetR5Cfg(const char *r8Key, char *value, uint32_t size);
MPI_RESULT_E GetR5CommonCfgValue(const char *key, char *value, uint32_t size);
void TransLunTrespass(char *value);

/* The rewritten main file as it is composed: its lines, and the rules it is meant to hold as
 * they read back from it. */
typedef struct {
    std::vector<std::string> lines;
    std::vector<std::string> rules;
} UPGRADE_CFG_OUT_T;

/* The rewrite of the main file from the old context, shared by "-r5" and "-r8". The old keys
 * carried nowhere are named. A rule whose line as it stands in its file this release takes is
 * carried whole; any other is rebuilt from its vendor and product with the default driver, or
 * left behind when it is narrowed by sn or revision_id or even its rebuild would not be taken;
 * either is named on standard error. An old rule is carried only when no rule already in the new
 * list (the current file's, or an old one carried before it) has the same keys that choose a
 * rule; one that is not carried so is named too, unless that rule is its very line. */
MPI_RESULT_E InheritVxCfg(void);
void InheritOldCfg(UIL_CFG_ENUM_T *oldCtx, UIL_CFG_ENUM_T *newCtx);
void InheritCommonCfg(UIL_PARAM_ENTRY_T *oldEntry, UIL_CFG_LIST_T *newList);
void InheritVendorCfg(UIL_PARAM_ENTRY_T *oldEntry, UIL_CFG_LIST_T *newList);
bool IsSameCommonKey(const UIL_PARAM_ENTRY_T *a, const UIL_PARAM_ENTRY_T *b);
/* Whether two rules choose the same LUNs: their lines as they stand write the same vendor_id,
 * product_id, revision_id and sn, a key that neither writes counting as the same. */
bool IsSameVendor(const UIL_PARAM_ENTRY_T *a, const UIL_PARAM_ENTRY_T *b);
UIL_PARAM_KEY_T *GetCfgItem(const UIL_CFG_LIST_T *items, const char *key);
void FreeCfgSection(UIL_PARAM_ENTRY_T *entry);
/* True when the rule is carried as its line stands; false with why filled otherwise. */
bool IsRuleCarriedWhole(const UIL_PARAM_ENTRY_T *rule, char *why, size_t len);
MPI_RESULT_E WriteR8Cfg(void);
MPI_RESULT_E WriteR8CommonCfg(const UIL_PARAM_ENTRY_T *entry, UPGRADE_CFG_OUT_T *out);
MPI_RESULT_E WriteR8VendorCfg(const UIL_PARAM_ENTRY_T *entry, UPGRADE_CFG_OUT_T *out);
MPI_RESULT_E WriteOneLine(const char *line, UPGRADE_CFG_OUT_T *out);

/* "-r8": the backups of the current release merged into the current files. */
MPI_RESULT_E UpgradeFromR8ToR8(int argc, char *argv[]);
MPI_RESULT_E InheritR8Xml(void);
MPI_RESULT_E MergeXmlCfg(void);
MPI_RESULT_E GetOldXmlValue(const char *name, char *value, uint32_t size);
MPI_RESULT_E InheritR8VxCfg(void);

#endif
