// The protocol tables against the simulated SAN: which devices are taken over, the NVMe ioctl
// road and its results, and discards turned into the arrays' dataset-management command.
#include <atomic>
#include <chrono>
#include <cstring>
#include <ostream>
#include <thread>

#include "bal_sgl.h"
#include "khost/nvme.h"
#include "khost/sched.h"
#include "pia_fixture.h"

namespace piatest {
namespace {

// One row of the takeover table. A row varies the SAN's protocol, the store's text and the vendor
// word independently, so that two neighbouring rows differ in the one condition that flips the
// decision.
struct TakeoverCase {
  const char* what;
  const char* protocol;     // of the SAN
  const char* common;       // [common] lines of the store
  const char* vendor;       // vendor word of the information string ("" keeps the device's)
  MPI_RESULT_E expect;
};

// GoogleTest finds this by argument-dependent lookup when it reports a parameter. Without it, a
// failing row would be shown as the raw bytes of its pointers.
void PrintTo(const TakeoverCase& c, std::ostream* os) { *os << c.what; }

class PiaTakeoverTest : public PiaTest, public ::testing::WithParamInterface<TakeoverCase> {};

TEST_P(PiaTakeoverTest, Decision) {
  const TakeoverCase& c = GetParam();
  StartStore(c.common);
  LoadSan(small_san(c.protocol));
  ASSERT_FALSE(devs_.empty());
  // A copy, so the edit of the information string below stays out of devs_. Both copies still
  // point to the same open block device.
  Dev d = devs_[0];
  if (c.vendor[0] != '\0') {
    // The string has to contain VARNEX: a failed find would make replace throw. Only the six
    // letters are exchanged, so "VARNEXXXX" yields a nine-character vendor word and shifts the
    // rest of the string by three.
    const size_t at = d.info.find("VARNEX");
    d.info.replace(at, 6, c.vendor);
  }
  PIA_ATTACH_INFO_T a = d.attach();
  uint8_t proto = 9;
  // The parsed type is the input of the takeover check, so a parse failure ends the test here
  // instead of running that check with the placeholder 9.
  ASSERT_EQ(PIA_ProtocolParseType(&a, &proto), MPI_RET_OK);
  EXPECT_EQ(PIA_ProtocolCheckTakeover(proto, &a), c.expect) << c.what;
}

// MPI_RET_NOTHING_DONE means the device is left alone, while MPI_RET_FAIL marks an information
// string that cannot be used. Tests are named by index because the descriptions contain spaces,
// which GoogleTest does not accept in a test name.
INSTANTIATE_TEST_SUITE_P(
    Devices, PiaTakeoverTest,
    ::testing::Values(
        TakeoverCase{"nvme of the default array", "nvme", "", "", MPI_RET_OK},
        TakeoverCase{"nvme of an unknown vendor", "nvme", "", "OTHER", MPI_RET_NOTHING_DONE},
        TakeoverCase{"nvme vendor too long", "nvme", "", "VARNEXXXX", MPI_RET_FAIL},
        TakeoverCase{"scsi without the switch", "scsi", "", "", MPI_RET_NOTHING_DONE},
        TakeoverCase{"scsi switch 0", "scsi", "takeover_scsi_device = \"0\";\n", "", MPI_RET_NOTHING_DONE},
        TakeoverCase{"scsi switch 1", "scsi", "takeover_scsi_device = \"1\";\n", "", MPI_RET_OK},
        // SCSI takes the identity from the device, not from the information string.
        TakeoverCase{"scsi switch 1, other word", "scsi", "takeover_scsi_device = \"1\";\n", "OTHER",
                     MPI_RET_OK}),
    [](const ::testing::TestParamInfo<TakeoverCase>& i) { return std::to_string(i.index); });

TEST_F(PiaTest, NamesAndParentsDecideWhatIsAnNvmeNamespace) {
  LoadSan(small_san("scsi"));
  // A SCSI disk announced as nvme.
  Dev d = devs_[0];
  // Both words have four letters, so the other fields keep their places. Only the announcement
  // changes; the block device behind it is still the SCSI disk, and that must outweigh the string.
  d.info.replace(d.info.find("scsi"), 4, "nvme");
  PIA_ATTACH_INFO_T a = d.attach();
  EXPECT_EQ(PIA_ProtocolCheckTakeover(PIA_PROTOCOL_NVME, &a), MPI_RET_NOTHING_DONE);

  // nvme0n1 whose parent is not of the nvme class, and one without a parent.
  auto disk = std::make_unique<kh::Gendisk>();
  // The disk name, the information string and the block device stay the same for the three checks
  // that follow. Only the parent changes, from class "block" to class "nvme" to none, so the
  // differing results come from the parent alone.
  std::snprintf(disk->disk_name, sizeof(disk->disk_name), "nvme0n1");
  kh::Device parent{};
  parent.class_name = "block";
  disk->dev.parent = &parent;
  kh::BlockDevice bdev{};
  bdev.bd_disk = disk.get();
  PIA_ATTACH_INFO_T fake = {};
  std::snprintf(fake.acDevInfo, sizeof(fake.acDevInfo), "259:0 nvme VARNEX VX5600 0:0:0:1");
  fake.pstBlockDevice = &bdev;
  EXPECT_EQ(PIA_ProtocolCheckTakeover(PIA_PROTOCOL_NVME, &fake), MPI_RET_NOTHING_DONE);
  parent.class_name = "nvme";
  EXPECT_EQ(PIA_ProtocolCheckTakeover(PIA_PROTOCOL_NVME, &fake), MPI_RET_OK);
  disk->dev.parent = nullptr;
  EXPECT_EQ(PIA_ProtocolCheckTakeover(PIA_PROTOCOL_NVME, &fake), MPI_RET_NOTHING_DONE);
}

TEST_F(PiaTest, HctlFromTheScsiDeviceOrTheInformationString) {
  StartStore("takeover_scsi_device = \"1\";\n");
  LoadSan(small_san("scsi"));
  // Zeroed C memory owned by this test and reused for both protocols; it is released at the end.
  auto* path = static_cast<LPM_PATH_T*>(std::calloc(1, sizeof(LPM_PATH_T)));
  PIA_ATTACH_INFO_T a = devs_[1].attach();
  ASSERT_EQ(PIA_ProtocolSetPathHctl(PIA_PROTOCOL_SCSI, path, &a, a.pstBlockDevice), MPI_RET_OK);
  // The expected address is looked up by device name, not by position. If no name matched,
  // info.hctl would stay empty and the comparison below would fail rather than pass by accident.
  sansim::DeviceInfo info;
  for (auto& d : sansim::san_devices())
    if (d.name == devs_[1].name) info = d;
  EXPECT_EQ(std::to_string(path->uiHostId) + ":" + std::to_string(path->uiChannelId) + ":" +
                std::to_string(path->uiTgtId) + ":" + std::to_string(path->ullPLunId),
            info.hctl);

  // From here the address can come from the string alone, since the block device argument is null.
  // "3:0:4:12" is read as host 3, channel 0, target 4 and LUN 12.
  std::snprintf(a.acDevInfo, sizeof(a.acDevInfo), "259:9 nvme VARNEX VX5600 3:0:4:12");
  ASSERT_EQ(PIA_ProtocolSetPathHctl(PIA_PROTOCOL_NVME, path, &a, nullptr), MPI_RET_OK);
  EXPECT_EQ(path->uiHostId, 3u);
  EXPECT_EQ(path->uiTgtId, 4u);
  EXPECT_EQ(path->ullPLunId, 12u);
  // The address needs exactly four numbers: a fifth one is refused here, and a string that ends
  // after the product word is refused below.
  std::snprintf(a.acDevInfo, sizeof(a.acDevInfo), "259:9 nvme VARNEX VX5600 3:0:4:12:1");
  EXPECT_EQ(PIA_ProtocolSetPathHctl(PIA_PROTOCOL_NVME, path, &a, nullptr), MPI_RET_FAIL);
  std::snprintf(a.acDevInfo, sizeof(a.acDevInfo), "259:9 nvme VARNEX VX5600");
  EXPECT_EQ(PIA_ProtocolSetPathHctl(PIA_PROTOCOL_NVME, path, &a, nullptr), MPI_RET_FAIL);
  std::free(path);
}

// A driver command of the NVMe ioctl road as the virtual disk prepares it: the checked NVMe
// command, the data length, and the pass-through record in the data buffer.
class PiaIoctlTest : public PiaTest {
 public:
  // Runs one ioctl through the protocol layer. The whole record is assigned anew, so no result of
  // an earlier send survives in it. The context lives on this stack frame, which is sound only
  // because the completion runs before PIA_ProtocolSendCmd returns.
  void Send(uint32_t code, void* user) {
    *Rec() = {kh::FMODE_READ | kh::FMODE_WRITE, code, reinterpret_cast<uint64_t>(user), 99, 0};
    done_ = 0;
    PIA_CMD_T ctx = {};
    ctx.pstCmd = cmd_;
    // The callback cannot capture anything, so the address of done_ travels as its integer
    // argument. Counting instead of setting a flag also catches a completion that runs twice.
    ctx.pfnDone = [](VLM_CMD_T*, uint64_t arg) { ++*reinterpret_cast<int*>(arg); };
    ctx.ullDoneArg = reinterpret_cast<uint64_t>(&done_);
    PIA_ProtocolSendCmd(cmd_, &ctx, devs_[0].bdev, nullptr);
    EXPECT_EQ(done_, 1) << "the completion runs once, before the send returns";
  }

 protected:
  void SetUp() override {
    PiaTest::SetUp();
    LoadSan(small_san("nvme"));
    cmd_ = static_cast<VLM_CMD_T*>(std::calloc(1, sizeof(VLM_CMD_T)));
    cmd_->usFlags = VLM_CMD_FLAG_NVME;
    cmd_->ucKind = VLM_CMD_KIND_VHBA;
    cmd_->stNvme.ucNvmeCmdClass = VLM_NVME_CLASS_IOCTL;
    // The buffer has room for one pass-through record, not for the ioctl's data, which stays in
    // the caller's memory. Rec() depends on this allocation.
    ASSERT_EQ(BAL_CmdSglBufferAlloc(&cmd_->stSgl, sizeof(PIA_NVME_IOCTL_REC_T)), MPI_RET_OK);
  }
  void TearDown() override {
    // The buffer list is a member of the command, so it has to be released before the command
    // itself, and both before the base class tears down.
    BAL_CmdSglBufferFree(&cmd_->stSgl);
    std::free(cmd_);
    PiaTest::TearDown();
  }
  PIA_NVME_IOCTL_REC_T* Rec() { return static_cast<PIA_NVME_IOCTL_REC_T*>(BAL_SglEntry(&cmd_->stSgl, 0)->pBuffer); }
  // Plays the virtual disk's check: it stores the command that is allowed to go out. Fields other
  // than opcode and cdw10 are zero. uiDataLen is the length of the caller's data, not the size of
  // the record in the buffer.
  void Check(uint8_t opcode, uint32_t cdw10, uint32_t data_len) {
    kh::NvmeCommand c{};
    c.opcode = opcode;
    c.cdw10 = cdw10;
    std::memcpy(cmd_->stNvme.aucNvmeCmd, &c, sizeof(c));
    cmd_->uiDataLen = data_len;
  }
  VLM_CMD_T* cmd_ = nullptr;
  int done_ = 0;
};

TEST_F(PiaIoctlTest, AdminCommandGoesAsTheVirtualDiskCheckedIt) {
  uint8_t buf[4096] = {};
  kh::NvmePassthruCmd user{};
  user.opcode = kh::nvme_admin_vendor_write;  // changed after the check: must not go out
  user.flags = 1;
  user.nsid = 77;
  user.addr = reinterpret_cast<uint64_t>(buf);
  user.data_len = sizeof(buf);
  Check(kh::nvme_admin_identify, 1, sizeof(buf));
  Send(kh::NVME_IOCTL_ADMIN_CMD, &user);
  EXPECT_EQ(Rec()->iResult, 0);
  EXPECT_EQ(cmd_->ucDrvStatus, VX_DRVRET_SUCCESS);
  EXPECT_EQ(cmd_->uiRealLen, sizeof(buf));
  // In NVMe Identify Controller data the serial number takes 20 bytes from offset 4. Finding it in
  // the caller's buffer shows that the checked identify ran, and the counter below shows that the
  // vendor write did not.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf + 4), 20), "2102354VXS10N7000009");
  EXPECT_EQ(sansim::san_counter(devs_[0].name, sansim::OpKind::kNvmeAdmin, kh::nvme_admin_vendor_write), 0u);
}

TEST_F(PiaIoctlTest, ResultsOfTheIoctlRoad) {
  uint8_t buf[4096] = {};
  kh::NvmePassthruCmd user{};
  user.addr = reinterpret_cast<uint64_t>(buf);
  struct Case {
    const char* what;
    uint32_t code;
    uint8_t opcode;
    uint32_t data_len;
    int32_t result;
    uint8_t drv;
    uint32_t upper;
  } cases[] = {
      {"NVMe status of an unknown opcode", kh::NVME_IOCTL_IO_CMD, 0x55, 0, 0x4001,
       VX_DRVRET_ILLEGAL_PARAMETER, kh::BLK_STS_NOTSUPP},
      {"refused by the host driver", kh::NVME_IOCTL_ADMIN_CMD, kh::nvme_admin_identify, 16u << 20,
       -EINVAL, VX_DRVRET_ILLEGAL_PARAMETER, kh::BLK_STS_IOERR},
      {"a code the namespace does not know", 0x1234, 0, 0, -ENOTTY, VX_DRVRET_ILLEGAL_PARAMETER,
       kh::BLK_STS_IOERR},
  };
  for (const Case& c : cases) {
    Check(c.opcode, 1, c.data_len);
    Send(c.code, &user);
    EXPECT_EQ(Rec()->iResult, c.result) << c.what;
    EXPECT_EQ(cmd_->ucDrvStatus, c.drv) << c.what;
    EXPECT_EQ(cmd_->uiUpperStatus, c.upper) << c.what;
    // The status field is unsigned and takes the errno's bit pattern, so -EINVAL (-22) appears as
    // 0xFFFFFFEA.
    EXPECT_EQ(cmd_->stNvme.uiNvmeStatus, static_cast<uint32_t>(c.result)) << c.what;
  }
}

TEST_F(PiaIoctlTest, SubmitIoMovesTheCallersDataAndAKernelThreadHasNone) {
  std::vector<uint8_t> out(4096), in(4096);
  // The product is cut to a byte, so i = 37 gives 259 - 256 = 3. The input vector starts as zeros,
  // so a read that moved nothing would not compare equal.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7);
  kh::NvmeUserIo io{};
  // NVMe counts blocks from zero: 7 means 8 blocks, which at 512 bytes each are the 4096 bytes
  // given to Check.
  io.nblocks = 7;
  io.slba = 16;
  io.addr = reinterpret_cast<uint64_t>(out.data());
  Check(kh::nvme_cmd_write, 0, 4096);
  Send(kh::NVME_IOCTL_SUBMIT_IO, &io);
  EXPECT_EQ(Rec()->iResult, 0);
  EXPECT_EQ(cmd_->ucDrvStatus, VX_DRVRET_SUCCESS);
  io.addr = reinterpret_cast<uint64_t>(in.data());
  io.opcode = kh::nvme_cmd_write;  // the check said read
  Check(kh::nvme_cmd_read, 0, 4096);
  Send(kh::NVME_IOCTL_SUBMIT_IO, &io);
  EXPECT_EQ(Rec()->iResult, 0);
  EXPECT_EQ(in, out);

  // Sent again from a kernel thread, the caller's memory cannot be reached: -14, and the virtual
  // disk sends it again from the caller's context.
  struct Arg {
    PiaIoctlTest* t;
    kh::NvmeUserIo* io;
    std::atomic<bool> done{false};
  } arg{this, &io};
  // The thread borrows arg, io and the fixture from this stack frame, so the wait below must
  // finish before they are used again or go out of scope.
  kh::KThread* th = kh::kthread_run(
      [](void* p) {
        auto* a = static_cast<Arg*>(p);
        a->t->Send(kh::NVME_IOCTL_SUBMIT_IO, a->io);
        a->done = true;
        return 0;
      },
      &arg, "piatest");
  kh::kthread_wait(th);
  EXPECT_TRUE(arg.done.load());
  EXPECT_EQ(Rec()->iResult, -EFAULT);
  EXPECT_EQ(cmd_->ucDrvStatus, VX_DRVRET_ILLEGAL_PARAMETER);
  EXPECT_EQ(cmd_->stNvme.uiNvmeStatus, static_cast<uint32_t>(-EFAULT));
}

// Discards as the clone road hands them over: a source request of n bios on a path of a given
// array version.
class PiaDiscardTest : public PiaTest {
 protected:
  void SetUp() override { PiaTest::SetUp(); }
  // Builds the source request and the path by hand. The version must have a one-digit major
  // number: "2.17" is split into 2 for byte 0 and 17 for byte 2, and byte 1 stays zero.
  void Prepare(const std::string& version, uint32_t bios) {
    LoadSan(small_san("nvme", version));
    path_ = static_cast<LPM_PATH_T*>(std::calloc(1, sizeof(LPM_PATH_T)));
    path_->aucArrayVersion[0] = static_cast<uint8_t>(std::stoi(version.substr(0, 1)));
    path_->aucArrayVersion[2] = static_cast<uint8_t>(std::stoi(version.substr(2)));
    pia_ = std::make_unique<PIA_PATH_T>();
    pia_->pstBlockDevice = devs_[0].bdev;
    pia_->ucProtocol = PIA_PROTOCOL_NVME;
    path_->pPiaData = pia_.get();
    src_ = std::make_unique<kh::Request>();
    src_->cmd_flags = kh::REQ_OP_DISCARD;
    // The vector gets its final size before the bios are linked, because growing it later would
    // move the elements and leave bi_next pointing at freed memory.
    bios_.assign(bios, kh::Bio{});
    for (uint32_t i = 0; i < bios; ++i) {
      // Each bio covers 8 sectors and the next starts 16 further on, at 64, 80, 96 and so on. The
      // gaps keep the ranges separate, so one bio has to become one range.
      bios_[i].bi_sector = 64 + i * 16;  // 8 KiB apart
      bios_[i].bi_size = 4096;
      bios_[i].bi_next = i + 1 < bios ? &bios_[i + 1] : nullptr;
    }
    src_->bio = bios ? &bios_[0] : nullptr;
    cmd_ = static_cast<VLM_CMD_T*>(std::calloc(1, sizeof(VLM_CMD_T)));
    cmd_->usFlags = VLM_CMD_FLAG_NVME;
    cmd_->ucKind = VLM_CMD_KIND_VHBA;
    ctx_ = {};
    ctx_.pstCmd = cmd_;
    ctx_.pstSrcRequest = src_.get();
    ctx_.pstPath = path_;
  }
  void TearDown() override {
    // Prepare may have stopped before the command was allocated, and the buffer list can only be
    // reached through it. A null path_ needs no such test, as free accepts it.
    if (cmd_) {
      BAL_CmdSglBufferFree(&cmd_->stSgl);
      std::free(cmd_);
    }
    std::free(path_);
    PiaTest::TearDown();
  }
  LPM_PATH_T* path_ = nullptr;
  std::unique_ptr<PIA_PATH_T> pia_;
  std::unique_ptr<kh::Request> src_;
  std::vector<kh::Bio> bios_;
  VLM_CMD_T* cmd_ = nullptr;
  PIA_CMD_T ctx_ = {};
};

// The two answers are kept apart because they can disagree: 257 bios on version 2.17 need
// translation by version, yet the handler refuses them for their number.
struct DiscardCase {
  const char* version;
  uint32_t bios;
  uint8_t need;
  MPI_RESULT_E handled;
};

void PrintTo(const DiscardCase& c, std::ostream* os) { *os << c.version << " " << c.bios << " bios"; }

class PiaDiscardTableTest : public PiaDiscardTest, public ::testing::WithParamInterface<DiscardCase> {};

TEST_P(PiaDiscardTableTest, TranslatedOnlyAbove216AndUpTo256Bios) {
  const DiscardCase& c = GetParam();
  Prepare(c.version, c.bios);
  EXPECT_EQ(PIA_ProtocolNeedTransPrivHandle(&ctx_, path_), c.need);
  ASSERT_EQ(PIA_ProtocolHandleTransPrivReq(&ctx_, devs_[0].bdev, 1), c.handled);
  if (c.handled != MPI_RET_OK) return;
  kh::NvmeCommand n;
  std::memcpy(&n, cmd_->stNvme.aucNvmeCmd, sizeof(n));
  EXPECT_EQ(n.opcode, 0xC5);
  EXPECT_EQ(n.nsid, 1u);
  // The range count is zero-based, as in NVMe Dataset Management: 256 bios are sent as 255. The 4
  // in cdw11 is the bit that command uses for deallocate.
  EXPECT_EQ(n.cdw10, c.bios - 1);
  EXPECT_EQ(n.cdw11, 4u);
  ASSERT_EQ(cmd_->uiDataLen, c.bios * 16);
  // Checking the last range also proves the stride of 16 bytes. With 256 bios it lies at offset
  // 4080, its block count at 4084 and its start, 64 + 255 * 16 = 4144, at 4088.
  const uint8_t* r = static_cast<uint8_t*>(BAL_SglEntry(&cmd_->stSgl, 0)->pBuffer);
  uint32_t nlb;
  uint64_t slba;
  std::memcpy(&nlb, r + (c.bios - 1) * 16 + 4, 4);
  std::memcpy(&slba, r + (c.bios - 1) * 16 + 8, 8);
  EXPECT_EQ(nlb, 8u);  // 4096 bytes of 512-byte blocks
  EXPECT_EQ(slba, 64u + (c.bios - 1) * 16);

  // Sent as a private command, the array deallocates the ranges and counts the opcode.
  std::vector<uint8_t> ones(4096, 0xAB), back(4096, 0);
  // Fills the first range, sectors 64 to 71, with a non-zero pattern first. Otherwise the zeros
  // read back at the end could simply be blocks that nobody had written.
  ASSERT_EQ(kh::blkdev_issue_rw(devs_[0].bdev, kh::REQ_OP_WRITE, 64, ones.data(), ones.size()), 0);
  cmd_->ucKind = VLM_CMD_KIND_LPM;
  std::atomic<int> done{0};
  PIA_CMD_T send_ctx = {};
  PIA_SendCmdOnPath(cmd_, &send_ctx, path_, reinterpret_cast<uint64_t>(&done),
                              [](VLM_CMD_T*, uint64_t a) { ++*reinterpret_cast<std::atomic<int>*>(a); });
  // This completion may arrive later from another context, unlike the ioctl road's, so the test
  // polls for about five seconds. The counter and send_ctx must stay alive until then.
  for (int i = 0; i < 5000 && done.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(done.load(), 1);
  EXPECT_EQ(cmd_->ucDrvStatus, VX_DRVRET_SUCCESS);
  EXPECT_EQ(sansim::san_counter(devs_[0].name, sansim::OpKind::kNvmeIo, 0xC5), 1u);
  ASSERT_EQ(kh::blkdev_issue_rw(devs_[0].bdev, kh::REQ_OP_READ, 64, back.data(), back.size()), 0);
  EXPECT_EQ(back, std::vector<uint8_t>(4096, 0));
  ctx_.pstCmd = cmd_;
  EXPECT_EQ(PIA_ProtocolEndTransPrivReq(&ctx_), MPI_RET_OK);
}

// The rows sit on both limits: 2.16 against 2.17, and 256 against 257 bios. "3.0" shows that the
// major number counts first, since its minor 0 alone would be below 16.
INSTANTIATE_TEST_SUITE_P(
    Versions, PiaDiscardTableTest,
    ::testing::Values(DiscardCase{"2.17", 1, 1, MPI_RET_OK}, DiscardCase{"2.17", 256, 1, MPI_RET_OK},
                      DiscardCase{"2.17", 257, 1, MPI_RET_FAIL},  // goes on as a plain clone
                      DiscardCase{"3.0", 2, 1, MPI_RET_OK},
                      DiscardCase{"2.16", 1, 0, MPI_RET_FAIL},    // never translated
                      DiscardCase{"2.16", 256, 0, MPI_RET_FAIL}),
    [](const ::testing::TestParamInfo<DiscardCase>& i) { return std::to_string(i.index); });

}  // namespace
}  // namespace piatest

namespace piatest {
namespace {

// The driver's own SCSI commands go out as private pass-through requests.
TEST_F(PiaTest, ScsiPrivateCommandsAndTheLastFailure) {
  StartStore("takeover_scsi_device = \"1\";\n");
  LoadSan(small_san("scsi"));
  auto* path = static_cast<LPM_PATH_T*>(std::calloc(1, sizeof(LPM_PATH_T)));
  PIA_ATTACH_INFO_T a = devs_[0].attach();
  // Attaching makes the device known to the adapter, so the lookup by "major:minor" can find its
  // path data. The hand-made path only borrows that pointer, and the lookup is paired with
  // PIA_LookdownPath at the end.
  ASSERT_EQ(PIA_ExtHandleByType(PIA_EXT_HANDLE_ATTACH, &a, sizeof(a)), MPI_RET_OK);
  PIA_PATH_T* pia = PIA_LookupPathByDevNumber(devs_[0].devnum.c_str());
  ASSERT_NE(pia, nullptr);
  path->pPiaData = pia;
  pia->stLastFail.iResult = 7;  // a failure logged earlier

  // Sends and waits, because ctx and done live in this call's frame. The command itself belongs to
  // the caller and is reused for the second send.
  auto send = [&](VLM_CMD_T* cmd) {
    std::atomic<int> done{0};
    PIA_CMD_T ctx = {};
    PIA_SendCmdOnPath(cmd, &ctx, path, reinterpret_cast<uint64_t>(&done),
                                [](VLM_CMD_T*, uint64_t p) { ++*reinterpret_cast<std::atomic<int>*>(p); });
    for (int i = 0; i < 5000 && done.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(done.load(), 1);
  };
  auto* cmd = static_cast<VLM_CMD_T*>(std::calloc(1, sizeof(VLM_CMD_T)));
  cmd->ucKind = VLM_CMD_KIND_LPM;
  cmd->ucDirection = VLM_CMD_DIR_READ;
  // The CDB is all zero from calloc, and opcode 0 is TEST UNIT READY, so only its length has to be
  // set.
  cmd->stScsi.ucCdbLen = 6;  // TEST UNIT READY
  send(cmd);
  EXPECT_EQ(cmd->ucDrvStatus, VX_DRVRET_SUCCESS);
  EXPECT_EQ(cmd->stScsi.ucScsiStatus, 0);
  EXPECT_EQ(pia->stLastFail.iResult, 0);  // a good TEST UNIT READY clears it

  // INQUIRY of 255 bytes: the bytes the array sent are the real length.
  const uint8_t inquiry[6] = {0x12, 0, 0, 0, 0xFF, 0};
  // The length of 6 set earlier still holds. Bytes 3 and 4 give the allocation length 0x00FF =
  // 255, matching the buffer, while the array has less to send, so uiRealLen must not just echo
  // the request.
  std::memcpy(cmd->stScsi.aucCdb, inquiry, sizeof(inquiry));
  ASSERT_EQ(BAL_CmdSglBufferAlloc(&cmd->stSgl, 255), MPI_RET_OK);
  cmd->uiDataLen = 255;
  send(cmd);
  EXPECT_EQ(cmd->ucDrvStatus, VX_DRVRET_SUCCESS);
  EXPECT_GT(cmd->uiRealLen, 36u);
  EXPECT_LT(cmd->uiRealLen, 255u);
  const auto* data = static_cast<const char*>(BAL_SglEntry(&cmd->stSgl, 0)->pBuffer);
  EXPECT_EQ(std::string(data + 8, 6), "VARNEX");
  BAL_CmdSglBufferFree(&cmd->stSgl);
  std::free(cmd);
  PIA_LookdownPath(pia);
  std::free(path);
}

}  // namespace
}  // namespace piatest

namespace piatest {
namespace {

// A pass-through clone carries its source's CDB; one longer than a clone holds is refused
// rather than sent without it.
TEST(PiaClone, ScsiPassThroughCloneCarriesItsCdb) {
  auto src = std::make_unique<kh::Request>();
  auto clone = std::make_unique<kh::Request>();
  uint8_t long_cdb[32] = {0x7F};
  src->cmd_flags = kh::REQ_OP_SCSI_IN;
  src->scsi.cmd = long_cdb;
  src->scsi.cmd_len = 16;
  // The source holds a pointer to this array, so the change is seen through it. A marker in the
  // last of the 16 bytes shows that the copy is complete.
  long_cdb[15] = 0xEE;
  // A leftover result in the clone, which initialisation has to clear so that it is not taken for
  // the outcome of the new request.
  clone->scsi.result = 5;
  EXPECT_EQ(PIA_ProtocolInitCloneRequest(PIA_PROTOCOL_SCSI, clone.get(), src.get()), MPI_RET_OK);
  EXPECT_EQ(clone->scsi.result, 0u);
  EXPECT_EQ(clone->scsi.cmd_len, 16);
  EXPECT_EQ(clone->scsi.cmd[0], 0x7F);
  EXPECT_EQ(clone->scsi.cmd[15], 0xEE);
  src->scsi.cmd_len = 32;
  EXPECT_EQ(PIA_ProtocolInitCloneRequest(PIA_PROTOCOL_SCSI, clone.get(), src.get()), MPI_RET_FAIL);
  // A read or write has no CDB to carry.
  src->cmd_flags = kh::REQ_OP_READ;
  // cmd_len is still the 32 that was just refused, so success here shows that the CDB is looked at
  // only for pass-through operations.
  EXPECT_EQ(PIA_ProtocolInitCloneRequest(PIA_PROTOCOL_SCSI, clone.get(), src.get()), MPI_RET_OK);
  clone->nvme.status = 0x281;
  EXPECT_EQ(PIA_ProtocolInitCloneRequest(PIA_PROTOCOL_NVME, clone.get(), src.get()), MPI_RET_OK);
  EXPECT_EQ(clone->nvme.status, 0u);
}

}  // namespace
}  // namespace piatest
