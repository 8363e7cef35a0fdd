// Each data file's own kernel connection: a FUSE mount on the file's name in <root>/vdev (a file
// of the folder's mount), served by the folder's session (vdev_mux.h). Mounts are made and taken
// away on one thread of their own, in the order the disks come and go; until a file's mount is
// there (or when it cannot be made: no slot, a khost that may not mount), the folder's
// connection serves the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kh::vdevmounts {

struct Setup {
  std::string folder;       // <root>/vdev
  std::string options;      // mount options (-o)
  uint16_t background = 0;  // each file's allowance of background requests
  int64_t held_bound = 0;   // the bytes each file's requests in service may hold
};

// Begins: the thread waits for the folder's INIT, then mounts what is asked.
void start(const Setup& setup);
// A disk to be served as a file, or one gone (its mount goes lazily: files open keep their
// connection until they are closed).
void add(uint32_t dev, const char* name);
void remove(uint32_t dev);
// Waits (at most `ms` milliseconds) until everything asked has been done; false on time out.
bool settle(int ms);
// The session ends now (the folder's lazy unmount took every file's mount with it): every file's
// connection is closed under its requests, which fail at once; nothing is mounted any more.
void abort_all();
// After the workers ended: the thread ends and every file's connection is let go (its files
// given back, the answers still owed dropped, its descriptor closed).
void stop();

}  // namespace kh::vdevmounts
