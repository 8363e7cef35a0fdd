// Controller texts through the real driver: on the default SAN with controller B reporting no
// name, A is shown by its name and B by its id, alone or as pair and letter.
#include <gmock/gmock.h>

#include "admin_e2e_env.h"
#include "e2e_road.h"

namespace admintest {
namespace {

class CtrlNameE2e : public e2etest::E2eRoad {};

TEST_F(CtrlNameE2e, NamedAndUnnamedControllers)
{
    nlohmann::json san = sansim::san_default_desc();
    san["arrays"][0]["controllers"][1]["name_reported"] = false;
    ASSERT_NO_FATAL_FAILURE(BuildRoad(&san));
    struct Case {
        std::string array, tpg, flags, text;
    } cases[] = {
        {"0", "0", "0", "A"},        {"0", "0", "0x1000000", "A"}, {"0", "1", "0", "1"},
        {"0", "1", "0x1000000", "0B"}, {"0", "32", "0", "-"},       {"9", "0", "0", "-"},
    };
    for (const Case &c : cases) {
        const Result r = RunCommand({ADMIN_CTRL_CLIENT, c.array, c.tpg, c.flags}, root_);
        EXPECT_EQ(r.status, 0) << c.array << " " << c.tpg;
        EXPECT_EQ(r.out, c.text + "\n") << c.array << " " << c.tpg << " " << c.flags;
    }
}

}  // namespace
}  // namespace admintest
