// The module information of a module file (the "key=value" strings of its .modinfo section), read
// from the file without loading it.
#pragma once

#include <map>
#include <string>

namespace modinfo {

// 0 with *info holding the file's keys (a key given twice keeps its first value); else -errno:
// the open's own errno (-ENOENT for a missing file, -EMEDIUMTYPE for one that is no regular
// file), -ENOEXEC when the file is no 64-bit ELF object or carries no module information.
int Read(const std::string &path, std::map<std::string, std::string> *info);

}  // namespace modinfo
