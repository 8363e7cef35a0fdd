// Removal of folders that khost made under its root (a disk's sysfs directory, a controller's).
// Deleting files can wait long on the file system (a synchronous discard of each file's blocks on
// a busy disk took tens to hundreds of milliseconds per file), which would hold whoever removes a
// device: the folder leaves its place at once (a rename under <root>/sys/.removed) and a thread of
// khost deletes it meanwhile.
#pragma once

#include <cstdint>
#include <string>

namespace kh {

// Takes `path` away now and deletes it later; when it cannot be moved, deletes it at once.
void remove_tree(const std::string& path);

// host_start: folders an earlier khost left to delete are deleted by the same thread.
void removals_resume();
// host_stop: waits for the deletions still queued, at most the limit (then the next start takes
// what is left).
void removals_finish();
void removals_set_finish_limit_ms(uint64_t ms);

}  // namespace kh
