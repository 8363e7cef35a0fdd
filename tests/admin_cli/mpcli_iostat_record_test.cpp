// "show iostat file_name=": the report's name and directory with their refusals and the traps a
// shared directory may hold, free space at its limit, and the recording loop on an injected clock
// and sampler (blocks, a vanished directory or file, the disk filling up, the duration, Ctrl-C).
#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "mpcli_iostat_env.h"
#include "mpcli_iostat_print.h"
#include "vx_root.h"

namespace mpclitest {
namespace {

namespace fs = std::filesystem;

const std::string kNoPath = "The path or file name contains invalid characters or the path does not exist.\n";
const std::string kBadName = "Please enter the correct report name.\n";
const std::string kLowSpace = "The specified disk space is less than 180M or get disk space failed.\n";

std::string Read(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> FileLines(const std::string &path)
{
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

class IostatFileTest : public IostatEnv {
 protected:
    void SetUp() override
    {
        IostatEnv::SetUp();
        fs::create_directories(Under("/opt/Varnex_NVMe/log"));
        // A directory of the installation: typed as "/scratch", seen by the file system as scratch_.
        scratch_ = fs::canonical(Under("/")).string() + "/scratch";
        fs::create_directories(scratch_);
        vlunTypes_ = {{1, 37}};
        vlunList_ = {{1, 10, 0, 0, 3, {10, 30, 40, 120, 4, 8, 7}}};
    }
    void TearDown() override
    {
        if (!cwd_.empty()) fs::current_path(cwd_);
        IostatEnv::TearDown();
    }
    // The name step of one "file_name=" value: its result, what it printed and the record.
    int32_t Name(const std::string &value, std::string *out, MPCLI_PERF_SAMPLE_INFO_T *info)
    {
        memset(info, 0, sizeof(*info));
        info->uiPerfDirLen = MPCLI_PERF_DIR_LEN;
        Words w{"file_name=" + value};
        int32_t ret = 0;
        *out = Output([&] { ret = MPCLI_GetPerfFileNameFromArgv(0, w.argv(), info); });
        return ret;
    }
    std::string scratch_;
    fs::path cwd_;
};

TEST_F(IostatFileTest, NamesAndDirectories)
{
    fs::create_directories(scratch_ + "/b");
    fs::create_directories(scratch_ + "/data");
    fs::create_directory_symlink(scratch_ + "/b", scratch_ + "/link");
    std::ofstream(scratch_ + "/old.csv") << "x";
    // A directory of this machine that the installation does not have, and a link to it.
    const fs::path outside = fs::path(fs::canonical(Under("/")).string() + "-outside");
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, scratch_ + "/out");
    const std::string defaultDir = fs::canonical(Under("/opt/Varnex_NVMe/log")).string() + "/perf_log";
    const std::string rootDir = fs::canonical(Under("/")).string();
    cwd_ = fs::current_path();
    fs::current_path(scratch_);
    // The longest name whose report path still fits in 255 characters.
    const std::string longest(255 - scratch_.size() - 1 - 4, 'n');
    const struct {
        std::string value;
        int32_t ret;
        std::string file;  // the report path, or what was printed
        uint8_t dirGiven = 1;
    } cases[] = {
        {"rep", 1024, defaultDir + "/rep.csv", 0},
        {"rep.csv", 1024, defaultDir + "/rep.csv.csv", 0},
        {"/scratch/./b/../link/rep", 1024, scratch_ + "/b/rep.csv"},
        {"/rep", 1024, rootDir + "/rep.csv"},
        {"data/rep", 1024, scratch_ + "/data/rep.csv"},
        {"/scratch/", 1029, kBadName},
        {"/no/such/dir/rep", 1029, kNoPath},
        {outside.string() + "/rep", 1029, kNoPath},
        {"/scratch/out/rep", 1029, kNoPath},
        {"/../rep", 1029, kNoPath},
        {"a;b", 1028, kNoPath},
        {"a!b", 1028, kNoPath},
        {"/scratch/old", 1029, "Performance report file {" + scratch_ + "/old.csv} already exists.\n"},
        {"/scratch/" + longest + "n", 1029, kBadName},
        {"/scratch/" + longest, 1024, scratch_ + "/" + longest + ".csv"},
    };
    for (const auto &c : cases) {
        std::string out;
        MPCLI_PERF_SAMPLE_INFO_T info;
        EXPECT_EQ(Name(c.value, &out, &info), c.ret) << c.value;
        if (c.ret == 1024) {
            EXPECT_EQ(out, "") << c.value;
            EXPECT_EQ(info.acPerfFile, c.file) << c.value;
            EXPECT_EQ(info.ucPerfDirGiven, c.dirGiven) << c.value;
            EXPECT_EQ(info.ucWritePerfFile, 1) << c.value;
        } else {
            EXPECT_EQ(out, c.file) << c.value;
        }
    }
    fs::remove_all(outside);
    // The default directory is made for its owner alone; nothing else is created.
    EXPECT_EQ(fs::status(defaultDir).permissions(), fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(scratch_ + "/b/rep.csv"));
    // Under the real root the root directory takes the name without another "/"; nothing is
    // created by the name step.
    vxroot::set_root("/");
    MPCLI_PERF_SAMPLE_INFO_T root;
    memset(&root, 0, sizeof(root));
    MPCLI_GetPerfFileByInput("/rep", 256, &root);
    vxroot::set_root(Under(""));
    EXPECT_EQ(root.ucPerfFileReady, 1);
    EXPECT_STREQ(root.acPerfFile, "/rep.csv");
}

TEST_F(IostatFileTest, FreeSpaceMustExceedTheLimit)
{
    std::string out;
    MPCLI_PERF_SAMPLE_INFO_T info;
    free_ = 184320;
    EXPECT_EQ(Name("/scratch/rep", &out, &info), 1029);
    EXPECT_EQ(out, kLowSpace);
    free_ = 184321;
    EXPECT_EQ(Name("/scratch/rep", &out, &info), 1024);
}

// Names another user put in a shared sticky directory are refused, and what they lead to is left
// alone, also when the name appears between the check and the recording's start.
TEST_F(IostatFileTest, TrapsInASharedDirectory)
{
    if (geteuid() != 0) GTEST_SKIP() << "planting names as another user needs root";
    const std::string shared = scratch_ + "/shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    const std::string target = scratch_ + "/target";
    std::ofstream(target) << "keep";
    ASSERT_EQ(symlink(target.c_str(), (shared + "/sym.csv").c_str()), 0);
    ASSERT_EQ(symlink((scratch_ + "/nowhere").c_str(), (shared + "/dangling.csv").c_str()), 0);
    ASSERT_EQ(link(target.c_str(), (shared + "/hard.csv").c_str()), 0);
    for (const char *name : {"sym", "dangling", "hard"}) {
        ASSERT_EQ(lchown((shared + "/" + name + ".csv").c_str(), 1000, 1000), 0);
        std::string out;
        MPCLI_PERF_SAMPLE_INFO_T info;
        EXPECT_EQ(Name("/scratch/shared/" + std::string(name), &out, &info), 1029) << name;
        EXPECT_EQ(out, "Performance report file {" + shared + "/" + name + ".csv} already exists.\n");
    }
    std::string out;
    MPCLI_PERF_SAMPLE_INFO_T info;
    ASSERT_EQ(Name("/scratch/shared/late", &out, &info), 1024);
    ASSERT_EQ(symlink(target.c_str(), (shared + "/late.csv").c_str()), 0);
    ASSERT_EQ(lchown((shared + "/late.csv").c_str(), 1000, 1000), 0);
    const uint32_t ids[] = {1};
    out = Output([&] { EXPECT_FALSE(MPCLI_ShowIoPerfInfo(ids, 1, 0, 37, &info)); });
    EXPECT_EQ(out, "Performance report file {" + shared + "/late.csv} already exists.\n");
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(Read(target), "keep");
    EXPECT_EQ(fs::hard_link_count(target), 2u);
}

// Recording with archive time 5, duration 60 and interval 2; each sample takes one second.
class IostatRecordTest : public IostatFileTest {
 protected:
    uint8_t Record(std::string *out = nullptr)
    {
        uint8_t result = 9;
        const std::string printed =
            Iostat("iostat vlun_id=1 interval=2 file_name=/scratch/rep archive_time=5 duration=60", &result);
        if (out != nullptr) *out = printed;
        return result;
    }
    std::string File() const { return scratch_ + "/rep.csv"; }
    // Blocks of rows in the report: one vlun line each.
    size_t Blocks(const std::string &path) const
    {
        size_t n = 0;
        for (const std::string &l : FileLines(path)) n += l.find("],VLUN") != std::string::npos;
        return n;
    }
    static size_t Tables(const std::string &out)
    {
        size_t n = 0;
        for (size_t at = 0; (at = out.find("IO Performance Information", at)) != std::string::npos; ++at) ++n;
        return n;
    }
};

TEST_F(IostatRecordTest, BlocksEveryArchiveTimeUntilTheDuration)
{
    std::string out;
    EXPECT_EQ(Record(&out), 1);
    EXPECT_EQ(calls_.size(), 60u);
    EXPECT_EQ(MPCLI_GetIostatRunCount(), 0);
    // The first sample, then one table per two samples and one block per five seconds.
    EXPECT_EQ(Tables(out), 1u + 29);
    EXPECT_EQ(Blocks(File()), 1u + 11);
    const std::vector<std::string> lines = FileLines(File());
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind("-", 0), 0u);
    EXPECT_EQ(lines[1].rfind("Time", 0), 0u);
    EXPECT_EQ(lines[2].substr(0, 1), "[");
    EXPECT_THAT(Bodies(), ::testing::Contains("[show iostat file_name] has reached the maximum running time."));
    EXPECT_THAT(Read(Under("/opt/Varnex_NVMe/log/oper_log")),
                ::testing::HasSubstr("[1396789593] [show iostat vlun_id=1 interval=2 file_name=/scratch/rep "));
    // The same name again is refused before anything runs.
    calls_.clear();
    EXPECT_EQ(Record(&out), 0);
    EXPECT_EQ(out, "Performance report file {" + File() + "} already exists.\n");
    EXPECT_TRUE(calls_.empty());
}

TEST_F(IostatRecordTest, AveragesOfTheSamplesSinceTheLastTableOrBlock)
{
    // Read IOPS 10 in odd samples and 20 in even ones: every later table shows 15.
    onSample_ = [this](size_t n) {
        vlunList_[0].rates = {n % 2 == 1 ? 10u : 20u, 0, 0, 0, 0, 0, 0};
        if (n == 7) MPCLI_DecIostatRunCount();
    };
    std::string out;
    EXPECT_EQ(Record(&out), 1);
    EXPECT_THAT(out, ::testing::HasSubstr("Path 3     :15      |15      |0 "));
    // Samples 2 to 6 in the block at six seconds: (20 + 10 + 20 + 10 + 20) / 5 = 16.
    const std::vector<std::string> lines = FileLines(File());
    ASSERT_EQ(Blocks(File()), 2u);
    EXPECT_THAT(lines.back(), ::testing::HasSubstr(",16      ,16      ,0 "));
}

TEST_F(IostatRecordTest, VanishedDirectoryOrFile)
{
    onSample_ = [this](size_t n) {
        if (n == 8) fs::remove_all(scratch_);
        if (n == 13) MPCLI_DecIostatRunCount();
    };
    EXPECT_EQ(Record(), 1);
    // A new file in the recreated directory, headed, with the block at eleven seconds.
    std::vector<std::string> lines = FileLines(File());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1].rfind("Time", 0), 0u);
    EXPECT_EQ(Blocks(File()), 1u);

    fs::remove(File());
    calls_.clear();
    onSample_ = [this](size_t n) {
        if (n == 8) fs::remove(File());
        if (n == 13) MPCLI_DecIostatRunCount();
    };
    EXPECT_EQ(Record(), 1);
    lines = FileLines(File());
    ASSERT_EQ(lines.size(), 2u);  // only the rows of the block: no header lines
    EXPECT_EQ(lines[0].substr(0, 1), "[");
}

TEST_F(IostatRecordTest, DiskFillingUpEndsAfterItsBlock)
{
    onSample_ = [this](size_t n) {
        if (n == 10) free_ = 184320;
    };
    std::string out;
    EXPECT_EQ(Record(&out), 0);
    EXPECT_EQ(calls_.size(), 11u);
    EXPECT_EQ(Blocks(File()), 3u);
    EXPECT_EQ(out.substr(out.size() - kLowSpace.size() - 1), "\n" + kLowSpace);
    EXPECT_EQ(MPCLI_GetIostatRunCount(), 0);
}

TEST_F(IostatRecordTest, CtrlCOrARefusedSampleEndsIt)
{
    onSample_ = [](size_t n) {
        if (n == 13) MPCLI_DecIostatRunCount();
    };
    EXPECT_EQ(Record(), 1);
    EXPECT_EQ(calls_.size(), 13u);
    EXPECT_EQ(Blocks(File()), 3u);  // the samples after the last block are dropped
    fs::remove(File());
    calls_.clear();
    onSample_ = nullptr;
    refuseFrom_ = 4;
    EXPECT_EQ(Record(), 0);
    EXPECT_EQ(calls_.size(), 4u);
    EXPECT_EQ(Blocks(File()), 1u);
    EXPECT_EQ(MPCLI_GetIostatRunCount(), 0);
}

TEST_F(IostatRecordTest, SigintAtEachPointOfTheRecording)
{
    ShellSigint sigint;
    const struct {
        size_t at, refuseFrom;
        uint8_t result;
        size_t samples, blocks;
    } cases[] = {
        {1, 0, 1, 1, 1},    // during the first sample: its block is written, then the loop ends
        {6, 0, 1, 6, 2},    // during a sample whose block is due: the block is still written
        {8, 0, 1, 8, 2},    // during a sample between blocks: those samples are dropped
        {4, 4, 0, 4, 1},    // during a refused sample
    };
    for (const auto &c : cases) {
        fs::remove(File());
        calls_.clear();
        refuseFrom_ = c.refuseFrom;
        const size_t at = c.at;
        onSample_ = [at](size_t n) {
            if (n == at) ShellSigint::Interrupt();
        };
        EXPECT_EQ(Record(), c.result) << c.at;
        EXPECT_EQ(calls_.size(), c.samples) << c.at;
        EXPECT_EQ(Blocks(File()), c.blocks) << c.at;
        EXPECT_EQ(MPCLI_GetIostatRunCount(), 0) << c.at;
    }
}

TEST_F(IostatRecordTest, ArraysRecordTheirPhysicalPaths)
{
    vlunList_.clear();
    phyList_ = {{0, 0, 1, {10, 30, 40, 120, 4, 8, 7}}};
    onSample_ = [](size_t n) {
        if (n == 6) MPCLI_DecIostatRunCount();
    };
    uint8_t result = 9;
    const std::string out = Iostat("iostat array_id=0 file_name=/scratch/arr archive_time=5", &result);
    EXPECT_EQ(result, 1);
    EXPECT_THAT(out, ::testing::HasSubstr("Phypath 1  :40 "));
    size_t arrays = 0;
    for (const std::string &l : FileLines(scratch_ + "/arr.csv")) arrays += l.find("],Array") != std::string::npos;
    EXPECT_EQ(arrays, 2u);
}

}  // namespace
}  // namespace mpclitest
