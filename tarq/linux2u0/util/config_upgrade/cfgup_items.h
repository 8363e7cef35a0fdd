// The check of the values confshift carries into the user configuration's common items, made as a
// setting of the item is checked. Apart from cfgup.h: the item table's header and the main file's
// key header cannot stand in one unit.
#ifndef CFGUP_ITEMS_H
#define CFGUP_ITEMS_H

#include <stddef.h>

#define UPGRADE_WHY_LEN 128

/* Whether this release knows the name as a common item. */
bool UpgradeIsCommonItem(const char *name);
/* False when the common item takes the value; true with why filled when it refuses it (or is no
 * common item). */
bool UpgradeCommonValueRefused(const char *item, const char *value, char *why, size_t len);

#endif
