// Adding, removing and listing the support-array rules of the "[vendors]" section, and telling
// the running driver about each change.
#ifndef UIL_CONF_VENDOR_H
#define UIL_CONF_VENDOR_H

#include <stdint.h>

#include "mpi_usr.h"
#include "uil_conf_common.h"
#include "uil_util.h"

#define UIL_VENDOR_ID_LEN 9
#define UIL_PRODUCT_ID_LEN 17

/* One rule of a listing. */
struct UIL_VENDOR_INFO_T {
    UIL_LIST_HEAD_T stList;
    char szVendorId[UIL_VENDOR_ID_LEN];
    char szProductId[UIL_PRODUCT_ID_LEN];
};

/* 1024 added to the file and the driver; 1061 a rule for the array stands in the file; 1030 any
 * failure (texts that cannot stand in a rule line included). When only the driver refuses, the
 * file keeps the rule. */
int32_t INTF_UIL_AddVendor(const char *vendor, const char *product, const char *driver);
/* INTF_UIL_DelVendor's result when the rules went from the file and the running driver held no
 * rule of the array (one written into the file since the module read it): the file was the only
 * place to remove it from. */
#define UIL_RET_VENDOR_FILE_ONLY MPI_RET_NOTHING_DONE
/* 1024 removed from the file and the driver; UIL_RET_VENDOR_FILE_ONLY removed from the file, the
 * driver held none; 1056 no rule for the array stands in the file; 1030 any failure, with the main
 * file and its backup as they were (also when the driver refuses). */
int32_t INTF_UIL_DelVendor(const char *vendor, const char *product);
/* One node per rule appended to the caller's list in file order. 1024 or 1030. */
int32_t INTF_UIL_StartShowVendor(UIL_LIST_HEAD_T *head);
void INTF_UIL_EndShowVendor(UIL_LIST_HEAD_T *head);
/* One operation-log entry with "vendor;product" as value (none when that exceeds 63 characters). */
void UIL_LogVendorEvent(const char *vendor, const char *product, uint32_t eventId, uint8_t result,
                        const char *message, const char *command);

/* The pieces, each called with the writers' lock held. */
int32_t UIL_IsVendorExist(const char *vendor, const char *product, uint8_t *exists);
int32_t UIL_AddVendor(const char *vendor, const char *product, const char *driver);
int32_t UIL_DelVendor(const char *vendor, const char *product);
bool UIL_VendorRulerWriteToCfgFile(const UIL_PARAM_ENTRY_T *entry, const char *dest);
bool UIL_DelVendorRuleFromCfgFile(const UIL_PARAM_ENTRY_T *entry, const char *dest);
int32_t UIL_NotifyDriverAddVendor(const char *vendor, const char *product, const char *driver);
/* 1024 removed from the driver's list; 1056 the list held no such rule; 1030 the driver refused. */
int32_t UIL_NotifyDriverDelVendor(const char *vendor, const char *product);

#endif
