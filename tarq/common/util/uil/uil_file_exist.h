// Whether a file of the installation exists.
#ifndef UIL_FILE_EXIST_H
#define UIL_FILE_EXIST_H

#include <stdbool.h>

/* true when the literal path exists under the root prefix; otherwise traces it and gives false. */
bool INTF_UIL_FileIsExisted(const char *path);

#endif
