// The vdev FUSE session's wire watcher, fed requests and replies through pipes in place of
// /dev/fuse: only a successful reply to an open read on a kernel that knows the flag gains
// FOPEN_PARALLEL_DIRECT_WRITES; every other reply goes out byte for byte.
#include <gtest/gtest.h>
#include <linux/fuse.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fuse_wire.h"

namespace {

namespace fw = kh::fusewire;

class FuseWire : public ::testing::Test {
 protected:
  void SetUp() override {
    fw::reset();
    ASSERT_EQ(::pipe(in_), 0);
    ASSERT_EQ(::pipe(out_), 0);
  }
  void TearDown() override {
    for (int fd : {in_[0], in_[1], out_[0], out_[1]}) ::close(fd);
  }

  // The kernel sends a request; the session reads it through the watcher.
  void request(uint32_t opcode, uint64_t unique, const void* body = nullptr, size_t len = 0) {
    fuse_in_header h{};
    h.len = static_cast<uint32_t>(sizeof(h) + len);
    h.opcode = opcode;
    h.unique = unique;
    std::string msg(reinterpret_cast<const char*>(&h), sizeof(h));
    if (body) msg.append(static_cast<const char*>(body), len);
    ASSERT_EQ(::write(in_[1], msg.data(), msg.size()), static_cast<ssize_t>(msg.size()));
    std::vector<char> buf(4096);
    ASSERT_EQ(fw::read(in_[0], buf.data(), buf.size(), nullptr),
              static_cast<ssize_t>(msg.size()));
    ASSERT_EQ(std::memcmp(buf.data(), msg.data(), msg.size()), 0) << "the request reads as sent";
  }
  void init(uint32_t major, uint32_t minor) {
    const uint32_t body[4] = {major, minor, 0, 0};  // major, minor, max_readahead, flags
    request(FUSE_INIT, 2, body, sizeof(body));
  }

  // The session answers unique with error and an optional open_out; returns the bytes the
  // kernel would read.
  std::string reply(uint64_t unique, int32_t error, const fuse_open_out* open) {
    fuse_out_header h{};
    h.unique = unique;
    h.error = error;
    h.len = static_cast<uint32_t>(sizeof(h) + (open ? sizeof(*open) : 0));
    fuse_open_out copy{};
    if (open) copy = *open;
    iovec iov[2] = {{&h, sizeof(h)}, {&copy, sizeof(copy)}};
    const int count = open ? 2 : 1;
    EXPECT_EQ(fw::writev(out_[1], iov, count, nullptr), static_cast<ssize_t>(h.len));
    if (open) {
      EXPECT_EQ(std::memcmp(&copy, open, sizeof(copy)), 0) << "caller's buffer kept";
    }
    std::string got(h.len, '\0');
    EXPECT_EQ(::read(out_[0], got.data(), got.size()), static_cast<ssize_t>(h.len));
    return got;
  }
  static uint32_t open_flags(const std::string& wire) {
    fuse_open_out o{};
    std::memcpy(&o, wire.data() + sizeof(fuse_out_header), sizeof(o));
    return o.open_flags;
  }

  int in_[2] = {-1, -1};
  int out_[2] = {-1, -1};
};

struct ReplyCase {
  const char* what;
  uint32_t major, minor;
  uint32_t opcode;  // of the request the reply answers
  bool flagged;
};

TEST_F(FuseWire, OnlyAnOpenReplyOnAKernelThatKnowsTheFlagGainsIt) {
  const ReplyCase cases[] = {
      {"open, 7.38", 7, 38, FUSE_OPEN, true},
      {"open, 7.45", 7, 45, FUSE_OPEN, true},
      {"open, 7.37: flag unknown", 7, 37, FUSE_OPEN, false},
      {"open, other major", 8, 40, FUSE_OPEN, false},
      {"16-byte reply to a read", 7, 45, FUSE_READ, false},
      {"reply to opendir", 7, 45, FUSE_OPENDIR, false},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.what);
    fw::reset();
    init(c.major, c.minor);
    EXPECT_EQ(fw::kernel_minor(), c.major == FUSE_KERNEL_VERSION ? c.minor : 0u);
    request(c.opcode, 40);
    const fuse_open_out sent{0x1122334455667788ull, FOPEN_DIRECT_IO, 0};
    const std::string got = reply(40, 0, &sent);
    const uint32_t want = FOPEN_DIRECT_IO | (c.flagged ? FOPEN_PARALLEL_DIRECT_WRITES : 0u);
    EXPECT_EQ(open_flags(got), want);
    fuse_open_out o{};
    std::memcpy(&o, got.data() + sizeof(fuse_out_header), sizeof(o));
    EXPECT_EQ(o.fh, sent.fh);
  }
}

TEST_F(FuseWire, RepliesMatchTheirOpensByUniqueNumberAndOnlyOnce) {
  init(7, 45);
  request(FUSE_OPEN, 10);
  request(FUSE_OPEN, 12);
  request(FUSE_OPEN, 14);
  const fuse_open_out sent{1, 0, 0};
  // Out of order, as the workers finish them.
  EXPECT_EQ(open_flags(reply(14, 0, &sent)), uint32_t(FOPEN_PARALLEL_DIRECT_WRITES));
  // A failed open goes out as it is, and its number is forgotten.
  const std::string failed = reply(10, -ENOENT, nullptr);
  EXPECT_EQ(failed.size(), sizeof(fuse_out_header));
  fuse_out_header h{};
  std::memcpy(&h, failed.data(), sizeof(h));
  EXPECT_EQ(h.error, -ENOENT);
  EXPECT_EQ(open_flags(reply(10, 0, &sent)), 0u) << "number 10 was answered already";
  EXPECT_EQ(open_flags(reply(12, 0, &sent)), uint32_t(FOPEN_PARALLEL_DIRECT_WRITES));
  EXPECT_EQ(open_flags(reply(12, 0, &sent)), 0u);
}

// A reply the kernel would refuse (an error outside -511..0) would leave its request unanswered
// for good: it goes out as EIO instead.
TEST_F(FuseWire, AnErrorTheKernelCannotTakeGoesOutAsEio) {
  init(7, 45);
  const struct {
    int32_t sent, wire;
  } cases[] = {{5, -EIO}, {-512, -EIO}, {-100000, -EIO}, {-ENOSPC, -ENOSPC}, {-511, -511}};
  uint64_t unique = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    request(FUSE_READ, unique);
    const std::string got = reply(unique, c.sent, nullptr);
    ASSERT_EQ(got.size(), sizeof(fuse_out_header));
    fuse_out_header h{};
    std::memcpy(&h, got.data(), sizeof(h));
    EXPECT_EQ(h.error, c.wire);
    EXPECT_EQ(h.unique, unique);
    EXPECT_EQ(h.len, sizeof(h));
    unique += 2;
  }
}

// The session tells an unmounted or interrupted device by errno, so it must come through.
TEST_F(FuseWire, ErrorsOfTheDescriptorPassThrough) {
  init(7, 45);
  request(FUSE_OPEN, 10);
  char buf[64];
  errno = 0;
  EXPECT_EQ(fw::read(-1, buf, sizeof(buf), nullptr), -1);
  EXPECT_EQ(errno, EBADF);
  fuse_out_header h{sizeof(fuse_out_header), 0, 10};
  fuse_open_out o{};
  iovec iov[2] = {{&h, sizeof(h)}, {&o, sizeof(o)}};
  errno = 0;
  EXPECT_EQ(fw::writev(-1, iov, 2, nullptr), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
