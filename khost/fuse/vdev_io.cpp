// Reads, writes, flushes and discards of the disks' data files, served as the kernel serves a
// block device's direct I/O: a request holds no thread while its disk has it (a disk with no
// working path holds its requests for "iosuspensiontime"). A worker checks the request, hands it
// to the block layer a piece at a time (blkdev_async_*, khost/src/blk_rw.cpp) and takes the next.
// The end of each piece is carried on (the next piece, the write of a read-modify-write, the
// answer) by the thread it was raised on when that is a worker, after the request the worker
// serves: the in-memory SAN answers inside the dispatch, so a worker answers as the synchronous
// call did. Ends raised elsewhere go to one completion thread: completions run in atomic sections,
// and an answer is a write to /dev/fuse that may wait on the caller's memory. Nothing here waits
// for a disk: a request finding no free tag waits as a BlkTagWait, a write that overlaps a
// read-modify-write of its disk as a parked entry behind it (see Disk). The bytes a connection's
// requests hold are bounded (Queue): past the bound its connection is not read until they drop.
#define FUSE_USE_VERSION 312
#include "vdev_io.h"

#include <errno.h>
#include <fuse_lowlevel.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "khost/blk.h"
#include "khost/blk_mq.h"

namespace kh::vdevio {
namespace {

struct Io;

// The order of a disk's writes. A read-modify-write (an unaligned write) reads whole blocks and
// writes them back: a write to those blocks stored in between would be undone. So a write that
// overlaps a read-modify-write in progress waits for it, and a read-modify-write waits for the
// overlapping writes in progress; either way the blocks end as one of the two serial orders.
// Aligned writes are the common case and take no lock while no read-modify-write is registered:
// each counts itself in `plain` and then looks at `rmws`, while a read-modify-write counts itself
// in `rmws` and then looks at `plain` (both sequentially consistent, so at least one of them sees
// the other). A read-modify-write that sees plain writes in flight cannot know their ranges and
// waits for all of them; writes that start while one is registered are listed with their ranges.
struct Disk {
  alignas(64) std::atomic<int64_t> plain{0};  // aligned writes in flight that no list holds
  alignas(64) std::atomic<int> rmws{0};       // read-modify-writes registered (listed or parked)
  std::mutex mu;
  std::vector<Io*> active;  // listed writes and read-modify-writes in progress
  std::deque<Io*> parked;   // waiting, in their order of arrival
  int files = 0;            // open files of the disk (under State::files_mu)
};

}  // namespace

struct VFile {
  BlockDevice* bdev;
  uint32_t mode;
  Disk* disk;
  Queue* queue;              // of the connection the file was opened through (a reference)
  std::atomic<int> refs{1};  // the open, and each request of the file in service
};

namespace {

// Buffers from this size on are mapped on their own and unmapped when their request ends, so that
// the memory of a hold goes back to the system once it has ended (the allocator's heap would keep
// it, and it raises its own mapping threshold to the largest block freed).
constexpr size_t kMapFrom = 128 * 1024;

// A request's data on the way to or from the disk.
class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(size_t n) : n_(n) {
    if (n >= kMapFrom) {
      void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      p_ = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
    } else {
      p_ = new (std::nothrow) char[n];
    }
    if (!p_) n_ = 0;
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() {
    if (!p_) return;
    if (n_ >= kMapFrom)
      ::munmap(p_, n_);
    else
      delete[] p_;
  }
  char* get() const { return p_; }
  size_t size() const { return n_; }

 private:
  char* p_ = nullptr;
  size_t n_ = 0;
};

enum class Kind : uint8_t { kRead, kWrite, kRmw, kFlush, kDiscard };
// How a write takes its turn among its disk's writes (Disk).
enum class Turn : uint8_t { kNone, kPlain, kListed };

// Requests in service whose answers are still owed, listed per worker (each on its own lock), so
// that the session's end finds them and an answer being sent holds its session back.
struct alignas(64) Shard {
  std::mutex mu;
  Io* head = nullptr;
};
constexpr unsigned int kShards = 64;

struct Io {
  fuse_req_t req = nullptr;  // the answer owed; null once sent or dropped (under shard->mu)
  VFile* file = nullptr;
  Shard* shard = nullptr;
  Io* prev = nullptr;  // in the shard's list
  Io* next = nullptr;
  Io* link = nullptr;  // in a list of ends to carry on
  Kind kind = Kind::kRead;
  bool writing = false;  // read-modify-write: the blocks are read, the write goes on
  Turn turn = Turn::kNone;
  BlkAsync a{};
  uint64_t start = 0, end = 0;  // writes: the bytes they change (whole blocks)
  size_t at = 0;    // in buf: where the answer (read) or the new bytes (read-modify-write) begin
  size_t len = 0;   // bytes answered (read) or written (write)
  std::unique_ptr<Buffer> buf;    // the data on the way to or from the disk
  std::unique_ptr<Buffer> bytes;  // read-modify-write: the new bytes
  int64_t held = 0;               // bytes counted in the file's queue
};

struct State {
  std::mutex files_mu;
  std::unordered_set<VFile*> files;  // open, not yet released
  std::unordered_map<BlockDevice*, std::unique_ptr<Disk>> disks;
  Shard shards[kShards];
  std::atomic<size_t> in_service{0};
  std::atomic<size_t> parked{0};
};

State& state() {
  static State* s = new State();  // never destroyed: requests may end while the process exits
  return *s;
}

// A thread that carries on ends itself (a worker, the completion thread): the ends raised on it.
struct Local {
  bool on = false;
  unsigned int shard = 0;
  Io* head = nullptr;
  Io* tail = nullptr;
};
thread_local Local t_local;

// The completion thread: ends raised on other threads, newest first.
struct Completer {
  std::atomic<Io*> head{nullptr};
  std::atomic<uint32_t> seq{0};

  void push(Io* io) {
    Io* old = head.load(std::memory_order_relaxed);
    do {
      io->link = old;
    } while (!head.compare_exchange_weak(old, io, std::memory_order_release,
                                         std::memory_order_relaxed));
    if (!old) {
      seq.fetch_add(1, std::memory_order_release);
      seq.notify_one();
    }
  }
  void run();
};

Completer& completer() {
  static Completer* c = new Completer();
  return *c;
}

void advance(Io* io);

void drain_local() {
  Local& l = t_local;
  while (Io* io = l.head) {
    l.head = io->link;
    if (!l.head) l.tail = nullptr;
    io->link = nullptr;
    advance(io);
  }
}

void Completer::run() {
  pthread_setname_np(pthread_self(), "kvdevdone");
  t_local.on = true;
  for (;;) {
    Io* list = head.exchange(nullptr, std::memory_order_acquire);
    if (!list) {
      const uint32_t s = seq.load(std::memory_order_acquire);
      if (head.load(std::memory_order_acquire)) continue;
      seq.wait(s, std::memory_order_acquire);
      continue;
    }
    Io* ordered = nullptr;  // oldest first
    while (list) {
      Io* next = list->link;
      list->link = ordered;
      ordered = list;
      list = next;
    }
    while (Io* io = ordered) {
      ordered = io->link;
      io->link = nullptr;
      advance(io);
      drain_local();
    }
  }
}

// The end of a piece (or a tag that may be free): from a completion, an atomic context.
void post(Io* io) {
  Local& l = t_local;
  if (l.on) {
    io->link = nullptr;
    (l.tail ? l.tail->link : l.head) = io;
    l.tail = io;
    return;
  }
  completer().push(io);
}

void on_end(BlkAsync* a) { post(static_cast<Io*>(a->owner)); }

uint32_t block_size(const BlockDevice* b) {
  const uint32_t lbs = b->bd_queue ? b->bd_queue->limits.logical_block_size : 512;
  return lbs ? lbs : 512;
}

void queue_put(Queue* q) {
  if (q && q->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete q;
}

// Tells the connection to stop or go on taking requests as the bytes held stand now. Each change
// is read again after it is made: a request that ended meanwhile sees `stopped` set, or this sees
// its bytes gone.
void queue_settle(Queue* q) {
  std::lock_guard<std::mutex> g(q->mu);
  for (;;) {
    const bool stop = q->held.load() >= q->bound;
    if (q->gone || stop == q->stopped.load()) return;
    q->stopped.store(stop);
    q->hold(q->ctx, stop);
  }
}

void queue_take(Queue* q, int64_t bytes) {
  if (q->held.fetch_add(bytes) + bytes >= q->bound) queue_settle(q);
}

void queue_give(Queue* q, int64_t bytes) {
  q->held.fetch_sub(bytes);
  if (q->stopped.load()) queue_settle(q);
}

void file_get(VFile* f) { f->refs.fetch_add(1, std::memory_order_relaxed); }

// Drops a reference; the last gives the block device back (on a thread that may sleep).
void file_put(VFile* f) {
  if (f->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  std::unique_ptr<VFile> own(f);
  blkdev_put(own->bdev, own->mode);
  queue_put(own->queue);
  State& s = state();
  std::lock_guard<std::mutex> g(s.files_mu);
  if (--own->disk->files == 0) s.disks.erase(own->bdev);
}

bool is_write(const Io* io) { return io->kind == Kind::kWrite || io->kind == Kind::kDiscard; }

// Two writes of a disk that must not run together: they share bytes and one of them rewrites
// blocks it read.
bool clash(const Io* a, const Io* b) {
  return (a->kind == Kind::kRmw || b->kind == Kind::kRmw) && a->start < b->end && b->start < a->end;
}

// Whether a write may go now (under d.mu): nothing in progress or waiting before it clashes, and
// for a read-modify-write no plain write is in flight.
bool may_go_locked(const Disk& d, const Io* io, const std::deque<Io*>& before) {
  if (io->kind == Kind::kRmw && d.plain.load() != 0) return false;
  const auto hit = [io](const Io* o) { return clash(io, o); };
  return std::none_of(d.active.begin(), d.active.end(), hit) &&
         std::none_of(before.begin(), before.end(), hit);
}

// Lists a write (under d.mu): in progress if it may go (true), otherwise parked.
bool list_locked(Disk& d, Io* io) {
  io->turn = Turn::kListed;
  if (may_go_locked(d, io, d.parked)) {
    d.active.push_back(io);
    return true;
  }
  d.parked.push_back(io);
  state().parked.fetch_add(1, std::memory_order_relaxed);
  return false;
}

// The parked writes that may go now, in their order, moved to the list in progress (under d.mu).
void unpark_locked(Disk& d, std::vector<Io*>* go) {
  std::deque<Io*> still;
  for (Io* p : d.parked) {
    if (may_go_locked(d, p, still)) {
      d.active.push_back(p);
      go->push_back(p);
    } else {
      still.push_back(p);
    }
  }
  d.parked.swap(still);
  state().parked.fetch_sub(go->size(), std::memory_order_relaxed);
}

void send_all(const std::vector<Io*>& go) {
  for (Io* p : go) blkdev_async_next(&p->a);
}

// A plain write ended (or gave its count back to be listed): the last one lets go a parked
// read-modify-write that waits for the plain writes.
void plain_done(Disk& d) {
  if (d.plain.fetch_sub(1) != 1 || d.rmws.load() == 0) return;
  std::vector<Io*> go;
  {
    std::lock_guard<std::mutex> g(d.mu);
    unpark_locked(d, &go);
  }
  send_all(go);
}

// Takes the write's turn among its disk's writes: true when it may be sent now, false when it
// was parked (it is sent when what it waits for has ended).
bool take_turn(Io* io) {
  Disk& d = *io->file->disk;
  if (is_write(io)) {
    d.plain.fetch_add(1);
    if (d.rmws.load() == 0) {
      io->turn = Turn::kPlain;
      return true;
    }
    plain_done(d);
  } else {
    d.rmws.fetch_add(1);
  }
  std::lock_guard<std::mutex> g(d.mu);
  return list_locked(d, io);
}

// A write ended: the parked ones it held back go on, in their order.
void turn_done(Io* io) {
  Disk& d = *io->file->disk;
  if (io->turn == Turn::kPlain) {
    plain_done(d);
    return;
  }
  if (io->turn != Turn::kListed) return;
  std::vector<Io*> go;
  {
    std::lock_guard<std::mutex> g(d.mu);
    d.active.erase(std::find(d.active.begin(), d.active.end(), io));
    if (io->kind == Kind::kRmw) d.rmws.fetch_sub(1);
    unpark_locked(d, &go);
  }
  send_all(go);
}

// Lists a new request in the worker's shard and sends its first piece.
void submit(std::unique_ptr<Io> owned) {
  Io* io = owned.release();
  State& s = state();
  io->shard = &s.shards[t_local.shard % kShards];
  {
    std::lock_guard<std::mutex> g(io->shard->mu);
    io->next = io->shard->head;
    if (io->next) io->next->prev = io;
    io->shard->head = io;
  }
  s.in_service.fetch_add(1, std::memory_order_relaxed);
  file_get(io->file);
  io->held = static_cast<int64_t>((io->buf ? io->buf->size() : 0) + (io->bytes ? io->bytes->size() : 0));
  if (io->held) queue_take(io->file->queue, io->held);
  if ((is_write(io) || io->kind == Kind::kRmw) && !take_turn(io)) return;
  blkdev_async_next(&io->a);
}

// Sends the answer (unless the session's end dropped it) and unlists the request. Under the
// shard's lock, so that the session is not destroyed while an answer is on its way.
void answer(Io* io, int err) {
  Shard& sh = *io->shard;
  {
    std::lock_guard<std::mutex> g(sh.mu);
    if (fuse_req_t req = io->req) {
      io->req = nullptr;
      if (err != 0) {
        fuse_reply_err(req, -err);
      } else if (io->kind == Kind::kRead) {
        fuse_reply_buf(req, io->buf->get() + io->at, io->len);
      } else if (io->kind == Kind::kWrite || io->kind == Kind::kRmw) {
        fuse_reply_write(req, io->len);
      } else {
        fuse_reply_err(req, 0);
      }
    }
    (io->prev ? io->prev->next : sh.head) = io->next;
    if (io->next) io->next->prev = io->prev;
  }
  state().in_service.fetch_sub(1, std::memory_order_relaxed);
}

void finish(Io* io, int err) {
  // A disk without a write cache has nothing to flush.
  if (io->kind == Kind::kFlush && err == -EOPNOTSUPP) err = 0;
  answer(io, err);
  turn_done(io);
  VFile* f = io->file;
  const int64_t held = io->held;
  std::unique_ptr<Io>{io}.reset();
  if (held) queue_give(f->queue, held);
  file_put(f);
}

// Carries an end on, on a worker or the completion thread.
void advance(Io* io) {
  BlkAsync& a = io->a;
  if (!a.complete) {
    blkdev_async_next(&a);  // the next piece, or the retry of a tag wait
    return;
  }
  if (a.error == 0 && io->kind == Kind::kRmw && !io->writing) {
    // The blocks are read: the new bytes go in and the blocks go back.
    std::memcpy(io->buf->get() + io->at, io->bytes->get(), io->len);
    io->writing = true;
    const int rc = blkdev_async_init(&a, io->file->bdev, REQ_OP_WRITE, io->start >> 9,
                                     io->buf->get(), io->end - io->start, on_end, io);
    if (rc == 0) {
      blkdev_async_next(&a);
      return;
    }
    a.error = rc;
  }
  finish(io, a.error);
}

std::unique_ptr<Io> make_io(fuse_req_t req, VFile* f, Kind kind) {
  auto io = std::make_unique<Io>();
  io->req = req;
  io->file = f;
  io->kind = kind;
  return io;
}

}  // namespace

Queue* queue_new(int64_t bound, void (*hold)(void* ctx, bool stop), void* ctx) {
  auto* q = new Queue();
  q->bound = bound;
  q->hold = hold;
  q->ctx = ctx;
  return q;
}

void queue_retire(Queue* q) {
  {
    std::lock_guard<std::mutex> g(q->mu);
    q->gone = true;
  }
  queue_put(q);
}

VFile* file_open(BlockDevice* bdev, uint32_t mode, Queue* queue) {
  auto f = std::make_unique<VFile>();
  f->bdev = bdev;
  f->mode = mode;
  f->queue = queue;
  queue->refs.fetch_add(1, std::memory_order_relaxed);
  State& s = state();
  std::lock_guard<std::mutex> g(s.files_mu);
  std::unique_ptr<Disk>& d = s.disks[bdev];
  if (!d) d = std::make_unique<Disk>();
  ++d->files;
  f->disk = d.get();
  s.files.insert(f.get());
  return f.release();
}

BlockDevice* file_bdev(const VFile* f) { return f->bdev; }

void file_release(VFile* f) {
  {
    State& s = state();
    std::lock_guard<std::mutex> g(s.files_mu);
    s.files.erase(f);
  }
  file_put(f);
}

void files_give_back(Queue* queue) {
  std::vector<VFile*> open;
  {
    State& s = state();
    std::lock_guard<std::mutex> g(s.files_mu);
    for (auto it = s.files.begin(); it != s.files.end();) {
      if (queue && (*it)->queue != queue) {
        ++it;
        continue;
      }
      open.push_back(*it);
      it = s.files.erase(it);
    }
  }
  for (VFile* f : open) file_put(f);
}

void read(fuse_req* req, VFile* f, size_t size, off_t off) {
  BlockDevice* b = f->bdev;
  const uint64_t total = bdev_size_bytes(b);
  if (off < 0) {
    fuse_reply_err(req, EINVAL);
    return;
  }
  if (static_cast<uint64_t>(off) >= total || size == 0) {
    fuse_reply_buf(req, nullptr, 0);
    return;
  }
  // Whole blocks are read; the answer is the part asked for.
  const uint64_t o = static_cast<uint64_t>(off);
  const size_t len = static_cast<size_t>(std::min<uint64_t>(size, total - o));
  const uint32_t lbs = block_size(b);
  const uint64_t start = o - o % lbs;
  const uint64_t end = (o + len + lbs - 1) / lbs * lbs;
  std::unique_ptr<Io> io = make_io(req, f, Kind::kRead);
  io->buf = std::make_unique<Buffer>(end - start);
  if (!io->buf->get()) {
    fuse_reply_err(req, ENOMEM);
    return;
  }
  io->at = o - start;
  io->len = len;
  if (int rc = blkdev_async_init(&io->a, b, REQ_OP_READ, start >> 9, io->buf->get(), end - start,
                                 on_end, io.get());
      rc != 0) {
    fuse_reply_err(req, -rc);
    return;
  }
  submit(std::move(io));
}

void write(fuse_req* req, VFile* f, const char* buf, size_t size, off_t off) {
  if (!(f->mode & FMODE_WRITE)) {
    fuse_reply_err(req, EBADF);
    return;
  }
  BlockDevice* b = f->bdev;
  const uint64_t total = bdev_size_bytes(b);
  if (off < 0) {
    fuse_reply_err(req, EINVAL);
    return;
  }
  if (static_cast<uint64_t>(off) >= total) {
    fuse_reply_err(req, ENOSPC);
    return;
  }
  const uint64_t o = static_cast<uint64_t>(off);
  const size_t len = static_cast<size_t>(std::min<uint64_t>(size, total - o));
  if (len == 0) {
    fuse_reply_write(req, 0);
    return;
  }
  const uint32_t lbs = block_size(b);
  std::unique_ptr<Io> io;
  int rc;
  // The bytes are copied: the buffer they came in is the worker's, for its next request.
  if (o % lbs == 0 && len % lbs == 0) {
    io = make_io(req, f, Kind::kWrite);
    io->buf = std::make_unique<Buffer>(len);
    if (!io->buf->get()) {
      fuse_reply_err(req, ENOMEM);
      return;
    }
    std::memcpy(io->buf->get(), buf, len);
    io->len = len;
    io->start = o;
    io->end = o + len;
    rc = blkdev_async_init(&io->a, b, REQ_OP_WRITE, o >> 9, io->buf->get(), len, on_end, io.get());
  } else {
    // Partial blocks: read them, change the bytes, write them back.
    io = make_io(req, f, Kind::kRmw);
    io->start = o - o % lbs;
    io->end = (o + len + lbs - 1) / lbs * lbs;
    io->buf = std::make_unique<Buffer>(io->end - io->start);
    io->bytes = std::make_unique<Buffer>(len);
    if (!io->buf->get() || !io->bytes->get()) {
      fuse_reply_err(req, ENOMEM);
      return;
    }
    std::memcpy(io->bytes->get(), buf, len);
    io->at = o - io->start;
    io->len = len;
    rc = blkdev_async_init(&io->a, b, REQ_OP_READ, io->start >> 9, io->buf->get(),
                           io->end - io->start, on_end, io.get());
  }
  if (rc != 0) {
    fuse_reply_err(req, -rc);
    return;
  }
  submit(std::move(io));
}

void flush(fuse_req* req, VFile* f) {
  std::unique_ptr<Io> io = make_io(req, f, Kind::kFlush);
  if (int rc = blkdev_async_init(&io->a, f->bdev, REQ_OP_FLUSH, 0, nullptr, 0, on_end, io.get());
      rc != 0) {
    fuse_reply_err(req, -rc);
    return;
  }
  submit(std::move(io));
}

void discard(fuse_req* req, VFile* f, off_t off, off_t len) {
  if (!(f->mode & FMODE_WRITE)) {
    fuse_reply_err(req, EBADF);
    return;
  }
  const uint32_t lbs = block_size(f->bdev);
  // As a block device answers a hole: one that starts at or past the disk's end is refused, one
  // that runs past it stops at the end (the size is kept either way).
  const uint64_t total = bdev_size_bytes(f->bdev);
  if (off < 0 || len <= 0 || off % lbs || len % lbs || static_cast<uint64_t>(off) >= total) {
    fuse_reply_err(req, EINVAL);
    return;
  }
  len = static_cast<off_t>(std::min<uint64_t>(static_cast<uint64_t>(len), total - static_cast<uint64_t>(off)));
  std::unique_ptr<Io> io = make_io(req, f, Kind::kDiscard);
  io->start = static_cast<uint64_t>(off);
  io->end = io->start + static_cast<uint64_t>(len);
  if (int rc = blkdev_async_init(&io->a, f->bdev, REQ_OP_DISCARD, static_cast<uint64_t>(off) >> 9,
                                 nullptr, static_cast<uint64_t>(len), on_end, io.get());
      rc != 0) {
    fuse_reply_err(req, -rc);
    return;
  }
  submit(std::move(io));
}

void start() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Signals meant for the process stay with its other threads.
    sigset_t block, old;
    sigemptyset(&block);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&block, sig);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    std::thread([] { completer().run(); }).detach();  // lives for the process
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  });
}

void worker_begin(unsigned int index) {
  t_local.on = true;
  t_local.shard = index;
}

void drain() { drain_local(); }

void drop_answers(Queue* queue) {
  for (Shard& sh : state().shards) {
    std::lock_guard<std::mutex> g(sh.mu);
    for (Io* io = sh.head; io; io = io->next) {
      if (queue && io->file->queue != queue) continue;
      if (fuse_req_t req = io->req) {
        io->req = nullptr;
        fuse_reply_none(req);
      }
    }
  }
}

size_t in_service() { return state().in_service.load(std::memory_order_relaxed); }

size_t parked() { return state().parked.load(std::memory_order_relaxed); }

}  // namespace kh::vdevio
