// The check of one support-array rule line of the main configuration file: whether the
// management library, the driver's configuration store and the device programs' rule reader take
// the same rule from it.
#ifndef UTIL_CONF_RULE_CHECK_H
#define UTIL_CONF_RULE_CHECK_H

#include <stddef.h>

#include <string_view>

/* line: a logical rule line (backslashes and joined line feeds taken out) that reads as pairs
 * closed by ';' and is no comment line. True with why filled when a reader would take it
 * otherwise than the others, or not at all. */
bool UTIL_ConfRuleFault(std::string_view line, char *why, size_t len);

#endif
