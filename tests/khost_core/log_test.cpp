// The kernel log formats pointers as the kernel does: "%p" is 16 hexadecimal digits without the
// C library's "0x", so code written "0x%p" for the kernel shows one prefix, not two. Its file is
// bounded as a ring buffer is, and never written through a link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "khost/log.h"
#include "vx_root.h"

namespace {

std::string kernel_text(const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  kh::vsnprintf_kernel(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  return buf;
}

TEST(KernelLog, PointersPrintAsTheKernelPrintsThem) {
  void* p = reinterpret_cast<void*>(0x7f0b584bf3e0ul);
  const struct {
    std::string got, want;
  } cases[] = {
      {kernel_text("{0x%p}", p), "{0x00007f0b584bf3e0}"},
      {kernel_text("%p", nullptr), "0000000000000000"},
      {kernel_text("%s %p %d%%p %u", "path", p, 7, 3u), "path 00007f0b584bf3e0 7%p 3"},
      {kernel_text("%5d|%-4s|%p", 42, "ab", p), "   42|ab  |00007f0b584bf3e0"},
      {kernel_text("no pointers %lld", 5ll), "no pointers 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);

  kh::printk(kh::KERN_INFO, "khtest path {0x%p} of %s", p, "disk");
  const auto log = kh::dmesg();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().text, "khtest path {0x00007f0b584bf3e0} of disk");
}

// A temporary root whose kernel log file is bounded at kBound bytes.
class KernelLogFile : public ::testing::Test {
 protected:
  static constexpr size_t kBound = kh::kLogFileMin;

  void SetUp() override {
    char tmpl[] = "/tmp/khlog-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::filesystem::create_directories(dir_ + "/var/log");
    old_root_ = vxroot::root();
    vxroot::set_root(dir_);
    kh::log_reopen();
    ASSERT_EQ(kh::log_set_file_limit(kBound), 0);
  }
  void TearDown() override {
    kh::log_set_file_limit(kh::kLogFileDefault);
    vxroot::set_root(old_root_);
    kh::log_reopen();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string log_path(const char* name) const { return dir_ + "/var/log/" + name; }
  static std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The numbers of the test's lines a file holds, in its order (none when it is no regular file:
  // the test must not wait on a FIFO either).
  std::vector<int> numbers(const char* name) const {
    std::vector<int> out;
    struct stat st {};
    if (lstat(log_path(name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return out;
    std::istringstream in(read(log_path(name)));
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find("khtest bound line ");
      if (at != std::string::npos) out.push_back(std::atoi(line.c_str() + at + 18));
    }
    return out;
  }
  static void write_lines(int from, int count) {
    for (int i = from; i < from + count; ++i) kh::printk(kh::KERN_INFO, "khtest bound line %05d", i);
  }

  std::string dir_;
  std::string old_root_;
};

// Far more lines than a file holds: kmsg and kmsg.1 each stay within the bound, kmsg ends with the
// newest line, kmsg.1 holds the lines just before it, and both are 0600 whatever the umask. A line
// longer than a whole file is cut to fit, and kept whole in the ring buffer.
TEST_F(KernelLogFile, TwoFilesWithinTheBoundHoldTheNewestLines) {
  constexpr int kLines = 2000;  // about 90 KiB: the file turns over some twenty times
  const mode_t umask0 = umask(0277);
  write_lines(0, kLines);
  umask(umask0);
  for (const char* name : {"kmsg", "kmsg.1"}) {
    struct stat st {};
    ASSERT_EQ(lstat(log_path(name).c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
    EXPECT_LE(static_cast<size_t>(st.st_size), kBound) << name;
    // A file is turned over only when the next line does not fit.
    if (std::string(name) == "kmsg.1") {
      EXPECT_GT(static_cast<size_t>(st.st_size), kBound - 100);
    }
  }
  const std::vector<int> newer = numbers("kmsg"), older = numbers("kmsg.1");
  ASSERT_FALSE(newer.empty());
  ASSERT_FALSE(older.empty());
  EXPECT_EQ(newer.back(), kLines - 1);
  std::vector<int> both = older;
  both.insert(both.end(), newer.begin(), newer.end());
  for (size_t i = 1; i < both.size(); ++i) EXPECT_EQ(both[i], both[i - 1] + 1) << "line " << i;

  const std::string long_text(2 * kBound, 'x');
  kh::printk(kh::KERN_INFO, "khtest long %s", long_text.c_str());
  const auto log = kh::dmesg();
  ASSERT_FALSE(log.empty());
  ASSERT_EQ(log.back().text, "khtest long " + long_text);
  EXPECT_EQ(read(log_path("kmsg")), kh::format_log_record(log.back()).substr(0, kBound - 1) + "\n");
}

// A file an earlier run left is written on: its lines stay, its size counts towards the bound,
// and its mode is kept.
TEST_F(KernelLogFile, AFileOfAnEarlierRunIsWrittenOn) {
  const struct {
    const char* what;
    size_t bytes;  // what the earlier run wrote
    bool turned;   // the next line does not fit: the file becomes kmsg.1 as it was
  } cases[] = {
      {"room left", 100, false},
      {"nearly full", kBound - 20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"kmsg", "kmsg.1"}) std::filesystem::remove(log_path(name));
    std::string earlier;
    while (earlier.size() + 8 <= c.bytes) earlier += "earlier\n";
    std::ofstream(log_path("kmsg")) << earlier;
    ASSERT_EQ(chmod(log_path("kmsg").c_str(), 0640), 0);
    kh::log_reopen();
    write_lines(7, 1);
    const std::string line = kh::format_log_record(kh::dmesg().back()) + "\n";
    EXPECT_EQ(read(log_path("kmsg")), c.turned ? line : earlier + line);
    EXPECT_EQ(std::filesystem::exists(log_path("kmsg.1")), c.turned);
    if (c.turned) {
      EXPECT_EQ(read(log_path("kmsg.1")), earlier);
    }
    struct stat st {};
    ASSERT_EQ(stat(log_path(c.turned ? "kmsg.1" : "kmsg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
}

// Whatever stands at kmsg or kmsg.1 in place of a file of khost's own, nothing is written through
// it and khost does not wait on it: a link or a FIFO (read or not) at kmsg is refused by name on
// stderr (once) and left as it is; a link at kmsg.1 is replaced by the file turned over; a folder at kmsg.1,
// which the file cannot replace, is named and kmsg begins afresh in place, within the bound.
TEST_F(KernelLogFile, NothingInItsPlaceIsWrittenThrough) {
  const std::string victim = dir_ + "/victim";
  enum Kind { kLink, kFifo, kReadFifo, kFolder };
  const struct {
    const char* what;
    const char* name;  // where it stands
    Kind kind;
    bool replaced;     // a file of the log stands there afterwards
    bool written;      // kmsg ends up holding the newest line
    std::string told;  // what stderr says, empty for nothing
  } cases[] = {
      {"a link at kmsg", "kmsg", kLink, false, false,
       "khost: kernel log " + log_path("kmsg") + ": a link, not a regular file; not written"},
      {"a link at kmsg.1", "kmsg.1", kLink, true, true, ""},
      {"a FIFO at kmsg", "kmsg", kFifo, false, false,
       "khost: kernel log " + log_path("kmsg") + ": not a regular file; not written"},
      {"a FIFO with a reader at kmsg", "kmsg", kReadFifo, false, false,
       "khost: kernel log " + log_path("kmsg") + ": not a regular file; not written"},
      {"a folder at kmsg.1", "kmsg.1", kFolder, false, true,
       "khost: kernel log " + log_path("kmsg") + ": cannot be kept as " + log_path("kmsg.1") +
           ": Is a directory; begun afresh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"kmsg", "kmsg.1"}) std::filesystem::remove_all(log_path(name));
    std::ofstream(victim) << "victim\n";
    const std::string at = log_path(c.name);
    int reader = -1;
    if (c.kind == kFifo || c.kind == kReadFifo) {
      ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
      if (c.kind == kReadFifo) reader = open(at.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } else if (c.kind == kFolder) {
      ASSERT_EQ(mkdir(at.c_str(), 0700), 0);
    } else {
      ASSERT_EQ(symlink(victim.c_str(), at.c_str()), 0);
    }
    kh::log_reopen();
    testing::internal::CaptureStderr();
    write_lines(0, 250);  // the file turns over twice
    const std::string err = testing::internal::GetCapturedStderr();
    if (reader >= 0) {
      char b;
      EXPECT_LE(::read(reader, &b, 1), 0);  // nothing came
      close(reader);
    }
    EXPECT_EQ(read(victim), "victim\n");
    const std::vector<int> newer = numbers("kmsg");
    EXPECT_EQ(!newer.empty() && newer.back() == 249, c.written);
    struct stat st {};
    ASSERT_EQ(lstat(at.c_str(), &st), 0);
    EXPECT_EQ(S_ISREG(st.st_mode), c.replaced);
    if (c.written) {
      EXPECT_LE(std::filesystem::file_size(log_path("kmsg")), kBound);
      // Every line since the last turn, not the newest alone.
      EXPECT_GT(newer.size(), 10u);
    }
    if (c.told.empty()) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find(c.told), std::string::npos) << err;
      // Told once, not once per line or per turn.
      EXPECT_EQ(err.find("khost: kernel log", err.find("khost: kernel log") + 1), std::string::npos) << err;
    }
  }
  // The ring buffer kept every line all the same.
  const auto log = kh::dmesg();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().text, "khtest bound line 00249");
}

}  // namespace
