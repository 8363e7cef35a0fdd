// Attributes of the device information string: by index, with their longest accepted lengths,
// empty attributes between two blanks, and only the first 127 characters looked at.
#include <gtest/gtest.h>

#include <string>

#include "pia_ext.h"

namespace {

struct ParseCase {
  std::string info;
  int32_t index;
  uint32_t max_len;
  MPI_RESULT_E expect;
  std::string value;
};

TEST(PiaDevInfo, AttributesByIndex) {
  const std::string full = "259:3 nvme VARNEX VX5600 1:0:2:7";
  const std::string long_tail = std::string(120, 'x') + " a bcdefghij";  // index 3 starts at 123
  const ParseCase cases[] = {
      {full, 1, 127, MPI_RET_OK, "259:3"},
      {full, 2, 127, MPI_RET_OK, "nvme"},
      {full, 3, 8, MPI_RET_OK, "VARNEX"},
      {full, 4, 16, MPI_RET_OK, "VX5600"},
      {full, 5, 64, MPI_RET_OK, "1:0:2:7"},
      {"259:3 nvme VARNEXXX P", 3, 8, MPI_RET_OK, "VARNEXXX"},  // exactly the longest
      {"259:3 nvme VARNEXXXX P", 3, 8, MPI_RET_FAIL, ""},       // one longer
      {"259:3  VARNEX", 2, 127, MPI_RET_OK, ""},                // two blanks: empty attribute
      {"259:3  VARNEX", 3, 8, MPI_RET_OK, "VARNEX"},
      {"259:3 nvme", 3, 8, MPI_RET_FAIL, ""},                   // fewer attributes
      {"", 1, 127, MPI_RET_OK, ""},
      {full, 0, 127, MPI_RET_FAIL, ""},                         // index outside 1..5
      {full, 6, 127, MPI_RET_FAIL, ""},
      {"1234567890:12345 nvme", 1, 15, MPI_RET_FAIL, ""},       // 16 characters kept as 15 fail
      {"1234567890:12345 nvme", 1, 127, MPI_RET_OK, "1234567890:12345"},
      {long_tail, 3, 8, MPI_RET_OK, "bcde"},                    // cut after 127 characters
      {long_tail, 4, 8, MPI_RET_FAIL, ""},
  };
  for (const ParseCase& c : cases) {
    char out[PIA_DEV_INFO_LEN] = {};
    EXPECT_EQ(PIA_ParseDevInfoByAttr(c.info.c_str(), out, c.max_len, c.index), c.expect)
        << "'" << c.info << "' #" << c.index;
    if (c.expect == MPI_RET_OK) {
      EXPECT_EQ(std::string(out), c.value) << "'" << c.info << "' #" << c.index;
    }
  }
}

}  // namespace
