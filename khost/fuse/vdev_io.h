// Reads, writes, flushes and discards of the disks' data files, served without a thread waiting
// for the disk (vdev_io.cpp), and the open files they go through.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

struct fuse_req;

namespace kh {
struct BlockDevice;
}

namespace kh::vdevio {

// The requests of one kernel connection: the bytes their buffers hold while they are in service
// are bounded. Once they reach the bound, `hold(ctx, true)` is told to take no more requests off
// the connection (the kernel then queues them on that connection alone, and a submitter past its
// allowance waits there); once they are below it again, `hold(ctx, false)`. Made by queue_new,
// given back by queue_retire when its connection has ended (hold is not called after that).
struct Queue {
  std::atomic<int64_t> held{0};
  std::atomic<int> refs{1};
  int64_t bound = 0;
  void (*hold)(void* ctx, bool stop) = nullptr;
  void* ctx = nullptr;
  std::mutex mu;
  std::atomic<bool> stopped{false};  // changed under mu
  bool gone = false;                 // under mu
};
Queue* queue_new(int64_t bound, void (*hold)(void* ctx, bool stop), void* ctx);
void queue_retire(Queue* q);

// An open data file: an open of its disk's block device through the connection of `queue`, given
// back once the file is released and its last request has ended.
struct VFile;
VFile* file_open(BlockDevice* bdev, uint32_t mode, Queue* queue);
BlockDevice* file_bdev(const VFile* f);
// The kernel released the file (or its open was never answered).
void file_release(VFile* f);
// A connection ended (`queue`, or every one when null): no release comes any more, so each of
// its files still open is released here.
void files_give_back(Queue* queue);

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
// Before a connection is closed (`queue`, or every one when null): answers still owed to it
// (requests a disk holds) are dropped; the requests end later without one.
void drop_answers(Queue* queue);
// Requests accepted whose disk has not ended them yet (answered or not).
size_t in_service();
// Writes waiting behind an overlapping write of their disk (tests).
size_t parked();

}  // namespace kh::vdevio
