// Root prefix: maps the system's literal absolute paths (/etc/..., /dev/..., /sys/...) under the
// directory named by VARNEX_ROOT (default "/"), so that a whole installation can live in a
// temporary directory. Code keeps the literal paths; only this resolver adds the prefix.
#ifndef VX_ROOT_H
#define VX_ROOT_H

#include <stddef.h>

#ifdef __cplusplus
#include <string>
#include <string_view>

namespace vxroot {

// The root directory in use, without a trailing slash ("" for "/").
const std::string& root();

// Replaces the root for this process (tests); an empty text or "/" means the real root.
void set_root(std::string_view dir);

// Resolves an absolute path under the root. Relative paths are returned unchanged. A path whose
// ".." components would climb above the root is refused with -EINVAL; 0 on success.
int resolve(std::string_view path, std::string& out);

// Convenience for callers that treat a refusal as "no such file": returns "" on refusal.
std::string path(std::string_view literal);

// The reverse: the system path of a path that already lies under the root in use, named by the
// root as set or by its real path ("<root>/dev/sda" -> "/dev/sda", the root itself -> "/"), so
// that a path an administrator copies from the installation's tree is not put under the root a
// second time. "" when the path is not under the root, and always under the real root.
std::string system_path(std::string_view real);

// Whether a process with this environment (the NUL-separated text of /proc/<pid>/environ) belongs
// to the installation under the root in use. Under the real root every process does; under
// another root only a process started with the same VARNEX_ROOT, so that installations in
// temporary roots can share one machine without seeing each other's programs.
bool environ_in_root(std::string_view env);

}  // namespace vxroot

extern "C" {
#endif

// C form for the programs: writes the resolved path into out (size outLen, terminated).
// Returns 0, -EINVAL for an escaping path or missing argument, -ENAMETOOLONG when it does not fit.
int VXROOT_Resolve(const char *path, char *out, size_t outLen);

#ifdef __cplusplus
}
#endif

#endif
