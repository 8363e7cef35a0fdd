// Disks served as files through FUSE: dd and fio with verification run on a test disk backed by
// an in-memory queue, an open file counts as an open of the disk, and the disk's attribute files
// sit beside it in sysfs. Skipped with a message where FUSE cannot be mounted.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "blk_env.h"
#include "child_process.h"
#include "fuse_wire.h"
#include "khost/vdev.h"
#include "mem_disk.h"

namespace blktest {
namespace {

using namespace kh;

class VdevFuse : public ::testing::Test {
 protected:
  void SetUp() override {
    disk_ = std::make_unique<MemDisk>(MemDisk::Options{.name = "memdisk6", .bytes = 64ull << 20});
    ASSERT_EQ(sysfs_create_group(disk_->disk(), &kTestAttrGroup), 0);
    int rc = vdev_serve_start();
    if (rc != 0) GTEST_SKIP() << "FUSE cannot be mounted here (" << rc << "): skipping";
    file_ = root_path("/vdev/memdisk6");
  }
  void TearDown() override {
    vdev_serve_stop();
    disk_.reset();
  }
  // Threads of this process now.
  static int process_threads() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    return -1;
  }
  // A command run within the tests' bound: one that hangs on the served file is a named failure.
  static int sh(const std::string& cmd) {
    return testproc::RunCommand({"/bin/sh", "-c", cmd}, HostEnv::root()).status;
  }
  std::unique_ptr<MemDisk> disk_;
  std::string file_;
};

TEST_F(VdevFuse, DdWritesAndReadsTheDisk) {
  const std::string dir = HostEnv::root();
  const std::string in = dir + "/pattern", out = dir + "/back";
  {
    std::ofstream f(in, std::ios::binary);
    for (int i = 0; i < (1 << 20); ++i) f.put(static_cast<char>((i * 31) ^ (i >> 12)));
  }
  ASSERT_EQ(sh("dd if=" + in + " of=" + file_ + " bs=64k seek=3 conv=notrunc,fsync"), 0);
  ASSERT_EQ(std::memcmp(disk_->data() + 3 * 65536, read_file(in).data(), 1 << 20), 0);
  ASSERT_EQ(sh("dd if=" + file_ + " of=" + out + " bs=64k skip=3 count=16"), 0);
  EXPECT_EQ(read_file(out), read_file(in));
  // Unaligned access goes through whole blocks.
  ASSERT_EQ(sh("printf hello | dd of=" + file_ + " bs=1 seek=1000001 conv=notrunc"), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(disk_->data()) + 1000001, 5), "hello");
  struct stat st{};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 64 << 20);
}

TEST_F(VdevFuse, FioWithCrc32cVerificationPasses) {
  if (sh("command -v fio") != 0) GTEST_SKIP() << "fio is not installed: skipping";
  const std::string cmd = "fio --name=verify --filename=" + file_ +
                          " --rw=randwrite --bs=4k --size=16M --ioengine=psync --numjobs=1"
                          " --verify=crc32c --do_verify=1 --verify_fatal=1 --verify_state_save=0";
  EXPECT_EQ(sh(cmd), 0) << cmd;
  const std::string cmd2 = "fio --name=mixed --filename=" + file_ +
                           " --rw=randrw --bs=8k --size=8M --ioengine=libaio --iodepth=8"
                           " --direct=1 --verify=crc32c --verify_fatal=1 --verify_state_save=0";
  EXPECT_EQ(sh(cmd2), 0) << cmd2;
  // Several jobs writing one file at once, each verifying its own region.
  const std::string cmd3 = "fio --name=jobs --filename=" + file_ +
                           " --rw=randwrite --bs=4k --size=4M --offset_increment=4M --numjobs=4"
                           " --ioengine=psync --direct=1 --verify=crc32c --verify_fatal=1"
                           " --verify_state_save=0";
  EXPECT_EQ(sh(cmd3), 0) << cmd3;
}

// Eight direct requests to one file are in the driver at the same time: the session hands each
// on without waiting for it, and (where the kernel knows the open flag) writes are not
// serialised.
TEST_F(VdevFuse, DirectRequestsToOneFileReachTheDiskTogether) {
  constexpr int kJobs = 8;
  constexpr size_t kBlock = 4096;
  for (const bool write : {false, true}) {
    SCOPED_TRACE(write ? "writes" : "reads");
    std::vector<int> fds;
    for (int i = 0; i < kJobs; ++i) {
      const int fd = ::open(file_.c_str(), O_RDWR | O_DIRECT);
      ASSERT_GE(fd, 0) << std::strerror(errno);
      fds.push_back(fd);
    }
    if (write && !fusewire::parallel_direct_writes()) {
      for (int fd : fds) ::close(fd);
      GTEST_SKIP() << "the kernel serialises direct writes to one FUSE file (before Linux 6.2)";
    }
    std::memset(disk_->data(), 0x5a, kJobs * 65536);
    disk_->hold = true;
    std::atomic<int> done{0}, ok{0};
    std::vector<std::thread> jobs;
    for (int i = 0; i < kJobs; ++i) {
      jobs.emplace_back([&, i] {
        void* buf = std::aligned_alloc(kBlock, kBlock);
        std::memset(buf, 'a' + i, kBlock);
        const off_t off = static_cast<off_t>(i) * 65536;
        const ssize_t n =
            write ? ::pwrite(fds[i], buf, kBlock, off) : ::pread(fds[i], buf, kBlock, off);
        if (n == static_cast<ssize_t>(kBlock) &&
            (write || static_cast<unsigned char*>(buf)[kBlock - 1] == 0x5a)) {
          ok.fetch_add(1);
        }
        std::free(buf);
        done.fetch_add(1);
      });
    }
    bool together = false;
    for (int t = 0; t < 10000 && !together; ++t) {
      together = disk_->held_count() == kJobs;
      if (!together) usleep(1000);
    }
    const size_t held = disk_->held_count();
    disk_->hold = false;
    // A request may have seen the hold just before it was lifted: release until all are back.
    while (done.load() < kJobs) {
      disk_->release_held(BLK_STS_OK);
      usleep(1000);
    }
    for (auto& j : jobs) j.join();
    for (int fd : fds) ::close(fd);
    EXPECT_TRUE(together) << held << " of " << kJobs << " requests reached the disk together";
    EXPECT_EQ(ok.load(), kJobs);
    for (int i = 0; write && i < kJobs; ++i) {
      EXPECT_EQ(disk_->data()[i * 65536], 'a' + i);
      EXPECT_EQ(disk_->data()[i * 65536 + kBlock - 1], 'a' + i);
    }
  }
}

// A disk that holds its requests (no path works) keeps no thread of the session: with more reads
// held than the disk has tags (the rest wait for one) and than the session ever had workers, the
// other disk's file answers a read, a write and an unaligned write (a held read-modify-write
// holds back only its own disk's), khost's threads do not grow with the held requests, and every
// held request gets its data once the disk lets them go.
TEST_F(VdevFuse, HeldRequestsLeaveTheOtherDisksServed) {
  MemDisk other(MemDisk::Options{.name = "memdisk7", .bytes = 1ull << 20});
  const std::string other_file = root_path("/vdev/memdisk7");
  constexpr int kHeld = 100;  // above the held disk's 64 tags and the 64 workers the old pool grew to
  constexpr size_t kBlock = 4096;
  for (int i = 0; i < kHeld; ++i) std::memset(disk_->data() + i * kBlock, 'a' + i % 26, kBlock);
  const int fd = ::open(file_.c_str(), O_RDWR | O_DIRECT);
  const int plain = ::open(file_.c_str(), O_RDWR);
  ASSERT_TRUE(fd >= 0 && plain >= 0) << std::strerror(errno);
  // The session's threads are all there before they are counted.
  ASSERT_EQ(read_file(other_file).size(), 1u << 20);
  const int threads_before = process_threads();
  disk_->timeout_completes = false;  // held for as long as the test takes
  disk_->hold = true;
  std::atomic<int> done{0}, ok{0};
  std::vector<std::thread> jobs;
  for (int i = 0; i < kHeld; ++i) {
    jobs.emplace_back([&, i] {
      void* buf = std::aligned_alloc(kBlock, kBlock);
      if (::pread(fd, buf, kBlock, static_cast<off_t>(i) * kBlock) == static_cast<ssize_t>(kBlock) &&
          static_cast<unsigned char*>(buf)[kBlock - 1] == 'a' + i % 26)
        ok.fetch_add(1);
      std::free(buf);
      done.fetch_add(1);
    });
  }
  // An unaligned write on the held disk: its read of the blocks is held.
  jobs.emplace_back([&] {
    if (::pwrite(plain, "held", 4, kHeld * kBlock + 10) == 4) ok.fetch_add(1);
    done.fetch_add(1);
  });
  const auto all_in = [&] { return vdev_requests_in_service() >= size_t(kHeld + 1); };
  for (int t = 0; t < 60000 && !all_in(); ++t) usleep(1000);
  EXPECT_TRUE(all_in()) << vdev_requests_in_service() << " requests reached the session";
  const int threads_held = process_threads();

  std::memset(other.data(), 0x3c, kBlock);
  std::atomic<int> other_ok{0};
  std::atomic<bool> other_done{false};
  std::thread user([&] {
    const int ofd = ::open(other_file.c_str(), O_RDWR | O_DIRECT);
    const int oplain = ::open(other_file.c_str(), O_RDWR);
    void* buf = std::aligned_alloc(kBlock, kBlock);
    if (::pread(ofd, buf, kBlock, 0) == static_cast<ssize_t>(kBlock) && static_cast<unsigned char*>(buf)[0] == 0x3c)
      other_ok.fetch_add(1);
    std::memset(buf, 'W', kBlock);
    if (::pwrite(ofd, buf, kBlock, kBlock) == static_cast<ssize_t>(kBlock)) other_ok.fetch_add(1);
    // The same block as the held disk's unaligned write.
    if (::pwrite(oplain, "unaligned", 9, kHeld * kBlock + 100) == 9) other_ok.fetch_add(1);
    std::free(buf);
    ::close(ofd);
    ::close(oplain);
    other_done = true;
  });
  for (int t = 0; t < 60000 && !other_done.load(); ++t) usleep(1000);
  const bool served = other_done.load();
  const int ended_while_held = done.load();

  disk_->hold = false;
  // A request may have seen the hold just before it was lifted: release until all are back.
  for (int t = 0; t < 60000 && done.load() < kHeld + 1; ++t) {
    disk_->release_held(BLK_STS_OK);
    usleep(1000);
  }
  for (auto& j : jobs) j.join();
  user.join();
  ::close(fd);
  ::close(plain);
  EXPECT_TRUE(served) << "the other disk's file was not served while " << kHeld << " requests were held";
  EXPECT_EQ(ended_while_held, 0) << "held requests ended before the disk let them go";
  EXPECT_EQ(other_ok.load(), 3);
  EXPECT_EQ(other.data()[kBlock], 'W');
  EXPECT_EQ(std::string(reinterpret_cast<char*>(other.data()) + kHeld * kBlock + 100, 9), "unaligned");
  // The threads that appeared are the test's own.
  EXPECT_LT(threads_held - threads_before - (kHeld + 1), 8) << threads_before << " threads before, " << threads_held
                                                            << " with " << kHeld + 1 << " requests held";
  EXPECT_EQ(ok.load(), kHeld + 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(disk_->data()) + kHeld * kBlock + 10, 4), "held");
}

// A stop while a disk holds requests ends without them: the programs waiting get an error at
// once, the session goes, and the held requests end later with no answer to send; the disk's
// open is given back once the last of them has ended.
TEST_F(VdevFuse, AStopLeavesHeldRequestsToEndWithoutAnAnswer) {
  constexpr int kHeld = 8;
  constexpr size_t kBlock = 4096;
  const int fd = ::open(file_.c_str(), O_RDWR | O_DIRECT);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  disk_->timeout_completes = false;
  disk_->hold = true;
  std::atomic<int> done{0}, failed{0};
  std::vector<std::thread> jobs;
  for (int i = 0; i < kHeld; ++i) {
    jobs.emplace_back([&, i] {
      void* buf = std::aligned_alloc(kBlock, kBlock);
      std::memset(buf, 'x', kBlock);
      const off_t off = static_cast<off_t>(i) * kBlock;
      const ssize_t n = i % 2 ? ::pwrite(fd, buf, kBlock, off) : ::pread(fd, buf, kBlock, off);
      if (n < 0) failed.fetch_add(1);
      std::free(buf);
      done.fetch_add(1);
    });
  }
  for (int t = 0; t < 60000 && disk_->held_count() < size_t(kHeld); ++t) usleep(1000);
  ASSERT_EQ(disk_->held_count(), size_t(kHeld));
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    vdev_serve_stop();
    stopped = true;
  });
  for (int t = 0; t < 60000 && !(stopped.load() && done.load() == kHeld); ++t) usleep(1000);
  EXPECT_TRUE(stopped.load()) << "the stop waited for the held requests";
  EXPECT_EQ(done.load(), kHeld);
  EXPECT_EQ(failed.load(), kHeld);
  EXPECT_EQ(disk_open_count(disk_->disk()), 1) << "the held requests keep their disk open";
  EXPECT_EQ(vdev_requests_in_service(), size_t(kHeld));
  disk_->hold = false;
  EXPECT_EQ(disk_->release_held(BLK_STS_OK), size_t(kHeld));
  for (int t = 0; t < 60000 && (disk_open_count(disk_->disk()) != 0 || vdev_requests_in_service() != 0); ++t)
    usleep(1000);
  EXPECT_EQ(disk_open_count(disk_->disk()), 0);
  EXPECT_EQ(vdev_requests_in_service(), 0u);
  for (auto& j : jobs) j.join();
  stopper.join();
  ::close(fd);
}

TEST_F(VdevFuse, AnOpenFileIsAnOpenOfTheDisk) {
  EXPECT_EQ(disk_open_count(disk_->disk()), 0);
  int fd = ::open(file_.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(disk_open_count(disk_->disk()), 1);
  EXPECT_EQ(disk_->opens.load(), 1) << "the driver's open routine ran";
  ::close(fd);
  for (int i = 0; i < 1000 && disk_open_count(disk_->disk()) != 0; ++i) usleep(1000);
  EXPECT_EQ(disk_open_count(disk_->disk()), 0);

  // Its sysfs attributes hold the routine's bytes.
  EXPECT_EQ(read_file(root_path("/sys/block/memdisk6/protocol")), std::string("1\0", 2));
  EXPECT_EQ(read_file(root_path("/sys/block/memdisk6/wwid")).size(), 33u);

  // As a block device: truncation fails and changes nothing, O_TRUNC at open is ignored.
  disk_->data()[0] = 0x77;
  errno = 0;
  EXPECT_EQ(::truncate(file_.c_str(), 4096), -1);
  EXPECT_EQ(errno, EINVAL);
  fd = ::open(file_.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  errno = 0;
  EXPECT_EQ(::ftruncate(fd, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  // Calls on the open file name it by its handle alone.
  struct stat fst {};
  ASSERT_EQ(::fstat(fd, &fst), 0);
  EXPECT_TRUE(S_ISREG(fst.st_mode));
  EXPECT_EQ(fst.st_size, 64 << 20);
  ::close(fd);
  bool listed = false;
  if (DIR* dir = ::opendir(file_.substr(0, file_.rfind('/')).c_str())) {
    while (dirent* e = ::readdir(dir)) listed |= std::string(e->d_name) == "memdisk6";
    ::closedir(dir);
  }
  EXPECT_TRUE(listed) << "the directory lists the disk";
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 64 << 20);
  EXPECT_EQ(disk_->data()[0], 0x77);

  set_disk_ro(disk_->disk(), true);
  EXPECT_LT(::open(file_.c_str(), O_RDWR), 0);
  EXPECT_EQ(errno, EROFS);
  set_disk_ro(disk_->disk(), false);
}

// Another user opens a disk's file only as the mode it shows allows, judged as a block device
// node is: the file's user and group by their bits (a supplementary group counts), anyone else by
// the others' bits (none), a read needing the read bit and a write the write bit; access(2)
// answers alike. No one but the owner changes the file, its mode or its owner.
TEST_F(VdevFuse, OtherUsersUseAFileOnlyAsItsModeAllows) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  ASSERT_EQ(::chmod(HostEnv::root().c_str(), 0755), 0);  // the way to the files is open to all
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(st.st_uid, 0u);
  const gid_t gid = st.st_gid;

  using Words = std::vector<std::string>;
  const auto as = [](const Words& who, Words argv) {
    argv.insert(argv.begin(), who.begin(), who.end());
    return testproc::RunCommand(argv, HostEnv::root());
  };
  const std::string g = std::to_string(gid);
  const Words other = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  const Words group = {"setpriv", "--reuid=65534", "--regid=" + g, "--clear-groups", "--"};
  const Words member = {"setpriv", "--reuid=65534", "--regid=65534", "--groups=" + g, "--"};
  constexpr size_t kAt = 1000 * 4096;  // block 1000 of 4 KiB
  const std::string block(4096, 'Z');
  struct Case {
    const char* who;
    const Words& as;
    bool read_only_disk;
    bool may_read;
    bool may_write;
  } cases[] = {
      {"another user", other, false, false, false},
      {"the group", group, false, true, true},
      {"a member of the group", member, false, true, true},
      {"the group, read-only disk", group, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    set_disk_ro(disk_->disk(), c.read_only_disk);
    std::memset(disk_->data() + kAt, 'Z', block.size());
    const auto rd =
        as(c.as, {"dd", "if=" + file_, "bs=4096", "skip=1000", "count=1", "status=none"});
    if (c.may_read) {
      EXPECT_EQ(rd.status, 0) << rd.out;
      EXPECT_EQ(rd.out, block);
    } else {
      EXPECT_NE(rd.status, 0);
      EXPECT_NE(rd.out.find("Permission denied"), std::string::npos) << rd.out;
    }
    const auto wr = as(c.as, {"dd", "if=/dev/zero", "of=" + file_, "bs=4096", "seek=1000",
                              "count=1", "conv=notrunc", "status=none"});
    EXPECT_EQ(wr.status == 0, c.may_write) << wr.out;
    if (!c.may_write) {
      EXPECT_NE(wr.out.find("Permission denied"), std::string::npos) << wr.out;
    }
    EXPECT_EQ(disk_->data()[kAt], c.may_write ? 0 : 'Z');
    EXPECT_EQ(disk_->data()[kAt + 4095], c.may_write ? 0 : 'Z');
    const auto ok =
        as(c.as, {"sh", "-c", "test -r \"$1\"; r=$?; test -w \"$1\"; echo $r$?", "sh", file_});
    EXPECT_EQ(ok.out, std::string(c.may_read ? "0" : "1") + (c.may_write ? "0" : "1") + "\n");
  }
  set_disk_ro(disk_->disk(), false);

  // Neither a user of the group (it holds the write bit) nor anyone else changes what the file
  // is: its mode, owner, times, size or name, nor adds a file beside it.
  std::memset(disk_->data() + kAt, 'Z', block.size());
  const std::string dir = file_.substr(0, file_.rfind('/'));
  const Words changes[] = {
      {"chmod", "0666", file_},           {"chown", "65534", file_},
      {"chgrp", "65534", file_},          {"truncate", "-s", "0", file_},
      {"touch", "-d", "@0", file_},       {"rm", "-f", file_},
      {"mv", file_, dir + "/moved"},      {"touch", dir + "/new"},
  };
  for (const Words* who : {&other, &group}) {
    for (const Words& change : changes) {
      const auto r = as(*who, change);
      EXPECT_NE(r.status, 0) << (*who)[3] << " " << change[0] << " " << change[1] << ": " << r.out;
    }
  }
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, gid);
  EXPECT_EQ(st.st_size, 64 << 20);
  EXPECT_NE(::access((dir + "/moved").c_str(), F_OK), 0);
  EXPECT_NE(::access((dir + "/new").c_str(), F_OK), 0);
  EXPECT_EQ(disk_->data()[kAt], 'Z');
}

// Served by root, the files belong to group "disk", as a host's block devices do: root's own
// group, which a user may hold to run the administration views, reaches no disk through them.
TEST_F(VdevFuse, ServedByRootTheFilesBelongToGroupDisk) {
  if (geteuid() != 0) GTEST_SKIP() << "khost does not run as root here: its files keep its own group";
  const group* disk = ::getgrnam("disk");
  if (disk == nullptr) GTEST_SKIP() << "this host has no group \"disk\": the files keep root's group";
  ASSERT_EQ(::chmod(HostEnv::root().c_str(), 0755), 0);
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, disk->gr_gid);

  const std::vector<std::string> root_group = {"setpriv", "--reuid=65534", "--regid=0", "--clear-groups", "--"};
  const auto as_root_group = [&](std::vector<std::string> argv) {
    argv.insert(argv.begin(), root_group.begin(), root_group.end());
    return testproc::RunCommand(argv, HostEnv::root());
  };
  std::memset(disk_->data(), 'Z', 4096);
  const auto rd = as_root_group({"dd", "if=" + file_, "bs=4096", "count=1", "status=none"});
  EXPECT_NE(rd.status, 0);
  EXPECT_NE(rd.out.find("Permission denied"), std::string::npos) << rd.out;
  const auto wr = as_root_group({"dd", "if=/dev/zero", "of=" + file_, "bs=4096", "count=1", "conv=notrunc",
                                 "status=none"});
  EXPECT_NE(wr.status, 0);
  EXPECT_NE(wr.out.find("Permission denied"), std::string::npos) << wr.out;
  EXPECT_EQ(disk_->data()[0], 'Z');
}

}  // namespace
}  // namespace blktest
