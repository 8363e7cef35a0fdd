// Log statements of the vlun manager (log module VLM).
#ifndef VLM_LOG_H
#define VLM_LOG_H

#include "kls_print.h"

// A fixed text printed as "[%s][%u]%s." by the calling routine.
#define VLM_LOG_TEXT(level, text) KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, (level), "%s.", (text))

#endif
