// Host information: the host fields, FC ports merged into the list and pruned on each reading.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "kcf_test_env.h"
#include "mpi_test_env.h"

namespace {

using kcftest::kHostInfo;
using kcftest::RemoveRooted;
using kcftest::StoreTest;
using kcftest::WriteRooted;

struct Port {
  std::string wwn;
  std::string firmware;
  bool operator==(const Port&) const = default;
};

std::string Hex(const uint8_t* b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 8; ++i) {
    s += d[b[i] >> 4];
    s += d[b[i] & 15];
  }
  return s;
}

std::vector<Port> Ports(uint32_t* count) {
  std::vector<Port> out;
  INTF_KCF_WriteLockForKCFHostInfo();
  USI_LIST_T* head = INTF_KCF_GetHostFcInfoList();
  for (USI_LIST_T* n = head->pstNext; n != head; n = n->pstNext) {
    auto* p = USI_LIST_ENTRY(n, KCF_FC_PORT_INFO_T, stList);
    out.push_back({Hex(p->aucPortWwn), p->acFirmwareVersion});
  }
  *count = INTF_KCF_GetHostInfo()->uiFcPortCount;
  INTF_KCF_UnLockForKCFHostInfo();
  return out;
}

std::string PortLine(const std::string& wwn, const std::string& fw) {
  return "FC_Port_WWN = " + wwn + ", FC_Model = QLE2742, FC_Driver_Version = 10.02, FC_Firmware_Version = " + fw + ";\n";
}

const std::string kConf = "[common]\n[vendors]\nruler_name=r, vendor_id=V;\n";

TEST_F(StoreTest, HostFieldsAndPortsMergedAndPruned) {
  WriteRooted(kHostInfo,
              "HostName = \"my host\";\nIpAddress = 10.0.0.1;\nOsVersion = os 8;\nNofIniStatus = 1x;\n" +
                  PortLine("2100000000000001", "1.0") + PortLine("2100000000000002", "1.0") +
                  PortLine("21000000000000031", "1.0") +  // 17 digits: the odd one is ignored
                  PortLine("210000000000000400", "1.0") + // 18 digits: rejected
                  PortLine("21000000000000zz", "1.0"));
  ASSERT_EQ(Start(kConf), MPI_RET_OK);
  KCF_HOST_INFO_T* host = INTF_KCF_GetHostInfo();
  EXPECT_STREQ(host->acHostName, "my host");
  EXPECT_STREQ(host->acOsVersion, "os8");
  EXPECT_STREQ(host->acIpAddress, "10.0.0.1");
  EXPECT_EQ(host->ucNofIniStatus, '1');
  uint32_t count = 0;
  EXPECT_EQ(Ports(&count), (std::vector<Port>{{"2100000000000001", "1.0"}, {"2100000000000002", "1.0"},
                                             {"2100000000000003", "1.0"}}));
  EXPECT_EQ(count, 3u);

  // Port 1 gone, port 2 with a new firmware, port 3 with its pairs out of order, a new port 5.
  WriteRooted(kHostInfo, "HostName = other;\n" + PortLine("2100000000000002", "2.0") +
                             "FC_Model = m, FC_Port_WWN = 2100000000000003, FC_Driver_Version = d, FC_Firmware_Version = f;\n" +
                             PortLine("2100000000000005", "1.0"));
  ASSERT_EQ(INTF_KCF_UpdateHostinfo(), MPI_RET_OK);
  EXPECT_EQ(Ports(&count), (std::vector<Port>{{"2100000000000002", "2.0"}, {"2100000000000005", "1.0"}}));
  EXPECT_EQ(count, 2u);
  EXPECT_STREQ(host->acHostName, "other");
  EXPECT_STREQ(host->acOsVersion, "os8");  // not named again: kept

  // An empty file lists no port.
  WriteRooted(kHostInfo, "");
  ASSERT_EQ(INTF_KCF_UpdateHostinfo(), MPI_RET_OK);
  EXPECT_TRUE(Ports(&count).empty());
  EXPECT_EQ(count, 0u);
  EXPECT_STREQ(host->acHostName, "other");
}

TEST_F(StoreTest, AMissingHostFileIsCreatedEmptyAndTakesEveryPortAway) {
  // The store starts without the file and leaves it there, empty.
  ASSERT_EQ(Start(kConf), MPI_RET_OK);
  struct stat st = {};
  ASSERT_EQ(stat(mpitest::RealPath(kHostInfo).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  WriteRooted(kHostInfo, "HostName = kept;\n" + PortLine("2100000000000001", "1.0"));
  ASSERT_EQ(INTF_KCF_UpdateHostinfo(), MPI_RET_OK);
  uint32_t count = 0;
  EXPECT_EQ(Ports(&count).size(), 1u);

  // The file goes away: the reading succeeds on the new empty file and no stale port stays.
  RemoveRooted(kHostInfo);
  EXPECT_EQ(INTF_KCF_UpdateHostinfo(), MPI_RET_OK);
  EXPECT_TRUE(Ports(&count).empty());
  EXPECT_EQ(count, 0u);
  EXPECT_STREQ(INTF_KCF_GetHostInfo()->acHostName, "kept");
  ASSERT_EQ(stat(mpitest::RealPath(kHostInfo).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
}

}  // namespace
