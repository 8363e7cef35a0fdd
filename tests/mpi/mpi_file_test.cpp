// Kernel files, shell commands and user copies. Every path is a literal system path that khost
// resolves under the test's root, so nothing outside that root is touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "khost/log.h"
#include "mpi_file.h"
#include "mpi_shell.h"
#include "mpi_test_env.h"
#include "mpi_uaccess.h"

namespace {

using mpitest::KlogMark;
using mpitest::RealPath;
namespace fs = std::filesystem;

// Takes a path already resolved by RealPath. A file that cannot be opened reads as an empty
// string, so a comparison with expected text fails instead of throwing.
std::string ReadAll(const std::string& real) {
  std::ifstream in(real);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes the parent folders first, because ofstream does not create them. An existing file is cut
// to the new text, and the temporary stream closes at the end of the statement, so the bytes are
// in place before the call under test opens the file.
void WriteAll(const std::string& real, const std::string& text) {
  fs::create_directories(fs::path(real).parent_path());
  std::ofstream(real) << text;
}

constexpr const char* kLogDir = "/opt/Varnex_NVMe/log/";

// A file of the log folder (a helper, not operator+ on a local: that trips a false bounds warning
// in the compiler's inlined string copy).
std::string LogFile(const char* name) { return std::string(kLogDir) + name; }

TEST(MpiFileTest, AppendStartsAtTheSizeAndWritesStayUnderTheRoot) {
  const std::string path = LogFile("mpi_append.txt");
  WriteAll(RealPath(path), "12345");

  // The file already holds "12345", so opening for append must set the write offset to 5, the
  // place of the first free byte.
  MPI_FILE_T* f = MPI_FileOpen(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->ullWriteOffset, 5u);
  EXPECT_STREQ(f->pcPath, path.c_str());
  char text[] = "678";
  uint32_t done = 0;
  // The offset is passed in by the caller: three bytes written at 5 end at 8, which is the size
  // asked for next.
  EXPECT_EQ(MPI_FileIo(f, MPI_FILE_OP_WRITE, f->ullWriteOffset, text, 3, &done), MPI_RET_OK);
  EXPECT_EQ(done, 3u);
  uint64_t size = 0;
  EXPECT_EQ(MPI_GetFileSize(f, &size), MPI_RET_OK);
  EXPECT_EQ(size, 8u);
  MPI_FileClose(f);

  // Appending opens read-write whatever access mode the caller named.
  f = MPI_FileOpen(path.c_str(), O_APPEND);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->ullWriteOffset, 8u);
  MPI_FileClose(f);

  MPI_FILE_T* r = MPI_FileOpenByOnlyRead(path.c_str());
  ASSERT_NE(r, nullptr);
  char back[16] = {};
  // A read that meets the end of the file is a success with a short count: from offset 2 of 8
  // bytes only 6 are left, though the buffer has room for 16. The zeroed buffer supplies the
  // terminator that the string comparison needs.
  EXPECT_EQ(MPI_FileIo(r, MPI_FILE_OP_READ, 2, back, sizeof(back), &done), MPI_RET_OK);
  EXPECT_EQ(done, 6u);
  EXPECT_STREQ(back, "345678");
  MPI_FileClose(r);

  EXPECT_EQ(ReadAll(RealPath(path)), "12345678");
  // Guards the test's own set-up: if the two paths were equal, the check above would be reading
  // the real system path and prove nothing about the root.
  EXPECT_NE(RealPath(path), path);
}

TEST(MpiFileTest, OpenForWritingCreatesWithMode0600) {
  const std::string path = LogFile("mpi_new.txt");
  // Only the folder is made here, so the file whose mode is checked below is created by the open
  // itself.
  fs::create_directories(RealPath(kLogDir));
  MPI_FILE_T* f = MPI_FileOpen(path.c_str(), O_WRONLY);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->ullWriteOffset, 0u);
  MPI_FileClose(f);
  struct stat st{};
  ASSERT_EQ(stat(RealPath(path).c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type. 0600 grants nothing to group or
  // others, so a usual umask such as 022 does not change the result.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(MpiFileTest, FailedOpenMakesTheFallbackDirectoryAndGivesNone) {
  KlogMark mark;
  EXPECT_EQ(MPI_FileOpen("/no/such/dir/file.txt", O_WRONLY), nullptr);
  EXPECT_TRUE(mark.Has("Error opening /no/such/dir/file.txt"));
  struct stat st{};
  // The directory checked is not the parent of the path that failed: a failed open for writing
  // leaves this fixed log directory behind as a side effect.
  ASSERT_EQ(stat(RealPath("/opt/Varnex/log").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(MPI_FileOpenByOnlyRead("/no/such/file"), nullptr);
  EXPECT_EQ(MPI_FileOpen(nullptr, O_WRONLY), nullptr);
}

// Each open runs on a thread of its own; one still waiting after ten seconds on the FIFO is let
// go by a writer and counts as a failure: a test never hangs on it.
MPI_FILE_T* OpenWithin(const std::function<MPI_FILE_T*()>& opener, const std::string& fifo) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  MPI_FILE_T* got = nullptr;
  std::thread t([&] {
    // The opener runs before the mutex is taken. If it blocked while holding the mutex, the
    // waiting side could not wake from its timed wait to release it.
    MPI_FILE_T* f = opener();
    std::lock_guard<std::mutex> g(mu);
    got = f;
    done = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(mu);
  // The predicate covers both a spurious wake-up and an opener that finished before the wait
  // began; in the latter case there is no wait at all.
  if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; })) {
    ADD_FAILURE() << "the open waited on what stands at the path";
    // On Linux, opening a FIFO read-write does not block and counts as both a reader and a writer,
    // so it frees an open that waits for either end. The descriptor stays open until the opener
    // has returned.
    const int release = open(RealPath(fifo).c_str(), O_RDWR | O_NONBLOCK);
    cv.wait(lock, [&] { return done; });
    if (release >= 0) close(release);
  }
  lock.unlock();
  // The thread uses this function's locals by reference, so it must have ended before they go out
  // of scope.
  t.join();
  return got;
}

// A module's file is only ever a regular file (one with a single name when it is written): a
// FIFO, a directory, a device behind a link or a second name in its place gives no file at once,
// and nothing is read from or written to what stands there.
TEST(MpiFileTest, OnlyARegularFileIsOpenedAndNeverWaitedOn) {
  const std::string path = LogFile("mpi_fixed.txt");
  const std::string outside = "/opt/outside.txt";
  const struct {
    const char* what;
    std::function<void()> make;
    bool readable;  // MPI_FileOpenByOnlyRead gives a file
  } cases[] = {
      {"fifo", [&] { ASSERT_EQ(mkfifo(RealPath(path).c_str(), 0600), 0); }, false},
      {"directory", [&] { fs::create_directories(RealPath(path)); }, false},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", RealPath(path)); }, false},
      {"second name", [&] {
         WriteAll(RealPath(outside), "kept\n");
         fs::create_hard_link(RealPath(outside), RealPath(path));
       }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(RealPath(kLogDir));
    // Clears what the previous case left at the path. For the symbolic link this removes the link
    // and not its target.
    fs::remove_all(RealPath(path));
    fs::remove(RealPath(outside));
    // An ASSERT inside a lambda only leaves the lambda. This wrapper stops the whole test when the
    // object could not be made, so the opens below never run against a missing one.
    ASSERT_NO_FATAL_FAILURE(c.make());
    MPI_FILE_T* r = OpenWithin([&] { return MPI_FileOpenByOnlyRead(path.c_str()); }, path);
    EXPECT_EQ(r != nullptr, c.readable);
    // In the three unreadable cases the handle is null, so the test also relies on the close
    // accepting null. The same holds for the refused opens in the loop below.
    MPI_FileClose(r);
    for (const int flags : {O_WRONLY | O_APPEND, O_WRONLY, O_RDONLY}) {
      SCOPED_TRACE(flags);
      MPI_FILE_T* w = OpenWithin([&] { return MPI_FileOpen(path.c_str(), flags); }, path);
      // Only the hard link opened with O_RDONLY gives a file. With either writing mode its link
      // count of 2 rules it out, and the other three objects are refused with all three sets of
      // flags.
      EXPECT_EQ(w != nullptr, c.readable && flags == O_RDONLY);
      MPI_FileClose(w);
    }
    if (c.readable) {
      // The hard link shares its data with the outside file, so a refused open that had already
      // truncated or written would show up here.
      EXPECT_EQ(ReadAll(RealPath(outside)), "kept\n");
    }
  }
  fs::remove_all(RealPath(path));
}

TEST(MpiFileTest, IoFailuresAreCodes) {
  const std::string path = LogFile("mpi_ro.txt");
  WriteAll(RealPath(path), "abc");
  MPI_FILE_T* r = MPI_FileOpenByOnlyRead(path.c_str());
  ASSERT_NE(r, nullptr);
  char buf[4] = "xyz";
  // Starts at a value no call here would produce, so the zero checked below must have been stored
  // by a call.
  uint32_t done = 99;
  KlogMark mark;
  EXPECT_EQ(MPI_FileIo(r, 3, 0, buf, 3, &done), MPI_RET_FAIL);
  EXPECT_TRUE(mark.Has("unknown flags.[uiFlags:3]"));
  // The handle was opened read-only, so the write itself fails. The log line must name the path,
  // the operation and the offset 7; the check stops at "0x" and leaves the error value open.
  EXPECT_EQ(MPI_FileIo(r, MPI_FILE_OP_WRITE, 7, buf, 3, &done), MPI_RET_FAIL);
  EXPECT_EQ(done, 0u);
  EXPECT_TRUE(mark.Has("[file:" + path + "] [OP:1] offset 7 fail = 0x"));
  EXPECT_EQ(MPI_FileIo(nullptr, MPI_FILE_OP_READ, 0, buf, 3, &done), MPI_RET_INVALID_PARAM);
  MPI_FileClose(r);
}

TEST(MpiFileTest, SizesAboveTwoGigabytesAreRefused) {
  const std::string path = LogFile("mpi_sparse.txt");
  WriteAll(RealPath(path), "");
  // Extends the empty file to 2147483648 bytes, one more than a signed 32-bit integer can hold.
  // The file is sparse, so it takes up almost no disk space.
  ASSERT_EQ(truncate(RealPath(path).c_str(), 2147483648LL), 0);
  KlogMark mark;
  MPI_FILE_T* f = MPI_FileOpenByOnlyRead(path.c_str());
  ASSERT_NE(f, nullptr);
  uint64_t size = 0;
  // The open above succeeded; it is the size query that refuses, so a caller must check its result
  // even with a valid handle.
  EXPECT_EQ(MPI_GetFileSize(f, &size), MPI_RET_FAIL);
  EXPECT_TRUE(mark.Has("file size is too big.[file:" + path + ",size:2147483648]"));
  MPI_FileClose(f);
  // Opening for appending needs the size, so it gives none.
  EXPECT_EQ(MPI_FileOpen(path.c_str(), O_WRONLY | O_APPEND), nullptr);
}

TEST(MpiFileTest, DeleteRemovesThePathItselfWhateverItContains) {
  // If this name reached a shell, the semicolon and the $(...) would each run a touch. The checks
  // below look for the resulting files in the root, where shell commands run, and in the log
  // folder.
  const std::string odd = LogFile("a b;touch pwned;$(touch pwned2)");
  WriteAll(RealPath(odd), "x");
  EXPECT_EQ(MPI_FileDelete(odd.c_str()), MPI_RET_OK);
  EXPECT_FALSE(fs::exists(RealPath(odd)));
  EXPECT_FALSE(fs::exists(RealPath("/pwned")));
  EXPECT_FALSE(fs::exists(RealPath("/pwned2")));
  EXPECT_FALSE(fs::exists(RealPath(kLogDir) + "pwned"));

  EXPECT_EQ(MPI_FileDelete(odd.c_str()), MPI_RET_OK);  // already gone, as "rm -f" says
  KlogMark mark;
  EXPECT_EQ(MPI_FileDelete(nullptr), MPI_RET_INVALID_INPUT);
  EXPECT_TRUE(mark.Has("file name is null."));
}

TEST(MpiFileTest, DeleteOfSomethingThatCannotBeRemovedNorEmptiedFails) {
  fs::create_directories(RealPath("/opt/Varnex_NVMe/log/subdir"));
  KlogMark mark;
  // A directory can neither be unlinked like a file nor truncated, so both the removal and the
  // fallback of emptying it fail, and each leaves its own message.
  EXPECT_EQ(MPI_FileDelete("/opt/Varnex_NVMe/log/subdir"), MPI_RET_FAIL);
  EXPECT_TRUE(mark.Has("Delete file /opt/Varnex_NVMe/log/subdir failed.", kh::KERN_DEBUG));
  EXPECT_TRUE(mark.Has("Clear file /opt/Varnex_NVMe/log/subdir failed."));
}

TEST(MpiFileTest, AFileThatCannotBeRemovedIsEmptied) {
  if (geteuid() == 0) GTEST_SKIP() << "directory permissions do not bind root";
  const std::string path = "/opt/Varnex_NVMe/locked/keep.txt";
  WriteAll(RealPath(path), "old contents");
  // Removing a name needs write permission on its directory, and 0500 takes that away. The file
  // itself stays writable for its owner, so it can still be emptied, and that counts as success.
  ASSERT_EQ(chmod(RealPath("/opt/Varnex_NVMe/locked").c_str(), 0500), 0);
  EXPECT_EQ(MPI_FileDelete(path.c_str()), MPI_RET_OK);
  EXPECT_TRUE(fs::exists(RealPath(path)));
  EXPECT_EQ(fs::file_size(RealPath(path)), 0u);
  // Gives the write permission back; without it the file could not be removed when the tree is
  // cleaned up.
  chmod(RealPath("/opt/Varnex_NVMe/locked").c_str(), 0700);
}

TEST(MpiFileTest, MakeDirectoryCreatesParentsUnderTheRoot) {
  EXPECT_EQ(MPI_MakeFileDirectory("/opt/Varnex_NVMe/new dir/with;odd $(name)"), MPI_RET_OK);
  struct stat st{};
  ASSERT_EQ(stat(RealPath("/opt/Varnex_NVMe/new dir/with;odd $(name)").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The owner's alone, and with the search bit: a directory of 0600 holds nothing anyone reaches.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(MPI_MakeFileDirectory("/opt/Varnex_NVMe/new dir"), MPI_RET_OK);  // exists already
  WriteAll(RealPath("/opt/Varnex_NVMe/plain"), "");
  // An existing directory counts as success, but a regular file of that name does not: it is not
  // enough that something exists at the path.
  EXPECT_EQ(MPI_MakeFileDirectory("/opt/Varnex_NVMe/plain"), MPI_RET_FAIL);
  EXPECT_EQ(MPI_MakeFileDirectory(nullptr), MPI_RET_FAIL);
}

TEST(MpiShellTest, ExitStatusDecidesTheResult) {
  struct Case {
    const char* command;
    uint32_t wait;
    MPI_RESULT_E result;
  };
  const Case cases[] = {
      {"true", MPI_SHELL_WAIT_PROC, MPI_RET_OK},
      {"exit 3", MPI_SHELL_WAIT_PROC, MPI_RET_FAIL},
      {"true", MPI_SHELL_WAIT_EXEC, MPI_RET_OK},
      {"exit 3", MPI_SHELL_NO_WAIT, MPI_RET_OK},  // not waited for: only the start counts
      {"true", 3, MPI_RET_FAIL},
      {nullptr, MPI_SHELL_WAIT_PROC, MPI_RET_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command ? c.command : "(null)");
    EXPECT_EQ(MPI_ExecuteShell(c.command, c.wait), c.result);
  }
  KlogMark mark;
  EXPECT_EQ(MPI_ExecuteShell("exit 3", MPI_SHELL_WAIT_PROC), MPI_RET_FAIL);
  // The number is the raw wait status, not the exit code: exit code 3 sits in the second byte, and
  // 3 * 256 = 768.
  EXPECT_TRUE(mark.Has("call_usermodehelper fail:768"));
  EXPECT_EQ(MPI_ExecuteShell("true", 3), MPI_RET_FAIL);
  EXPECT_TRUE(mark.Has("ExecuteShell flag error, flag:3"));
}

TEST(MpiShellTest, CommandsRunInTheRoot) {
  // The relative file name shows the working directory, and the variables show the environment the
  // command is given. echo -n leaves out the newline, so the file can be compared exactly.
  ASSERT_EQ(MPI_ExecuteShell("echo -n \"$HOME|$TERM|$PATH\" > shell_env.txt", MPI_SHELL_WAIT_PROC),
            MPI_RET_OK);
  EXPECT_EQ(ReadAll(mpitest::Root() + "/shell_env.txt"),
            "/|linux|/sbin:/usr/sbin:/bin:/usr/bin");
}

TEST(MpiUserCopyTest, CopiesWholeRangesOrFails) {
  char user[16] = "from user";
  char kernel[16] = {};
  void* kbuf = kernel;
  EXPECT_EQ(MPI_CopyFromUserToKernel(&kbuf, reinterpret_cast<uint64_t>(user), sizeof(user)),
            MPI_RET_OK);
  EXPECT_STREQ(kernel, "from user");

  std::strcpy(kernel, "to user");
  uint64_t uaddr = reinterpret_cast<uint64_t>(user);
  EXPECT_EQ(MPI_CopyFromKernelToUser(&uaddr, kernel, sizeof(kernel)), MPI_RET_OK);
  EXPECT_STREQ(user, "to user");

  // A range that runs into an unmapped page: the readable part is copied, the rest zeroed.
  long page = sysconf(_SC_PAGESIZE);
  auto* two = static_cast<char*>(
      mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(two, MAP_FAILED);
  // Unmapping the second page makes the first address after the first page fault for certain.
  ASSERT_EQ(munmap(two + page, page), 0);
  std::memset(two + page - 4, 'u', 4);
  char partial[8];
  // Filled with 'k' so that zeros found afterwards must have been written by the copy.
  std::memset(partial, 'k', sizeof(partial));
  kbuf = partial;
  // Eight bytes starting four before the page end: four 'u' can be read and four fault. The call
  // fails, yet the destination is changed.
  EXPECT_EQ(MPI_CopyFromUserToKernel(&kbuf, reinterpret_cast<uint64_t>(two + page - 4), 8),
            MPI_RET_FAIL);
  // Both strings are given a length of 8, since the zeros inside would otherwise end the
  // comparison after "uuuu".
  EXPECT_EQ(std::string(partial, 8), std::string("uuuu\0\0\0\0", 8));
  uaddr = reinterpret_cast<uint64_t>(two + page - 4);
  EXPECT_EQ(MPI_CopyFromKernelToUser(&uaddr, kernel, 8), MPI_RET_FAIL);
  munmap(two, page);

  // uaddr points into unmapped memory by now. INVALID_PARAM instead of FAIL shows that the null
  // argument was refused, not the copy.
  EXPECT_EQ(MPI_CopyFromUserToKernel(nullptr, uaddr, 8), MPI_RET_INVALID_PARAM);
  void* none = nullptr;
  EXPECT_EQ(MPI_CopyFromUserToKernel(&none, uaddr, 8), MPI_RET_INVALID_PARAM);
  EXPECT_EQ(MPI_CopyFromUserToKernel(&kbuf, 0, 8), MPI_RET_INVALID_PARAM);
  uint64_t zero = 0;
  EXPECT_EQ(MPI_CopyFromKernelToUser(&zero, kernel, 8), MPI_RET_INVALID_PARAM);
  EXPECT_EQ(MPI_CopyFromKernelToUser(&uaddr, nullptr, 8), MPI_RET_INVALID_PARAM);
}

}  // namespace
