// Reads, writes, flushes and discards of the disks' data files, served without a thread waiting
// for the disk (vdev_io.cpp), and the open files they go through.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

struct fuse_req;

namespace kh {
struct BlockDevice;
}

namespace kh::vdevio {

// An open data file: an open of its disk's block device, given back once the file is released
// and its last request has ended.
struct VFile;
VFile* file_open(BlockDevice* bdev, uint32_t mode);
BlockDevice* file_bdev(const VFile* f);
// The kernel released the file (or its open was never answered).
void file_release(VFile* f);
// The session ended: no release comes any more, so every file still open is released here.
void files_give_back();

// The requests: each answers req, at once when it fails its checks, otherwise when its disk has
// answered (from whichever thread carries the request's end on).
void read(fuse_req* req, VFile* f, size_t size, off_t off);
void write(fuse_req* req, VFile* f, const char* buf, size_t size, off_t off);
void flush(fuse_req* req, VFile* f);
void discard(fuse_req* req, VFile* f, off_t off, off_t len);

// The thread that carries on the requests whose ends come from elsewhere (completion threads,
// timers, tag waits); started once, it lives as long as the process.
void start();
// A worker of the session calls worker_begin once and drain after each request it served: the
// ends raised on it meanwhile (a disk that answers inside its dispatch) are carried on there.
void worker_begin(unsigned int index);
void drain();
// Before the session is destroyed: answers still owed (requests a disk holds) are dropped; the
// requests end later without one.
void drop_answers();
// Requests accepted whose disk has not ended them yet (answered or not).
size_t in_service();
// Writes waiting behind an overlapping write of their disk (tests).
size_t parked();

}  // namespace kh::vdevio
