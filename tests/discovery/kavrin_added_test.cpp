// Camera types added while the process runs: the device test, the match and the factory
// take them before their tables, and the library's own tables stay as they are.
#include <gtest/gtest.h>

#include <cstring>

#include "discovery/fake_device.h"
#include "discovery/fake_slot.h"
#include "discovery/kavrin_devices.h"
#include "discovery/kavrin_factory.h"
#include "discovery/kavrin_match.h"

namespace {

using kavdisc::AddedCameraType;

KAVBASE *MakeNothing(const kavdisc::CameraArgs &) { return nullptr; }

class Added : public ::testing::Test {
 protected:
  void TearDown() override { kavdisc::ClearAddedCameraTypes(); }
};

TEST_F(Added, AnAddedTypeIsACameraWithItsCodeAndPrefix) {
  EXPECT_EQ(kavdisc::LibusbIsKAVRIN(0x1618, 0xFE01), 0u);
  kavdisc::AddCameraType({0x1618, 0xFE01, 9901, "KAVTEST-", &MakeNothing});
  EXPECT_EQ(kavdisc::LibusbIsKAVRIN(0x1618, 0xFE01), 1u);
  EXPECT_EQ(kavdisc::LibusbIsKAVRIN(0x1619, 0xFE01), 0u);  // another vendor

  kavtest::FakeDevice device;
  kavdisc::RecordFields fields{};
  EXPECT_EQ(kavdisc::KAVRINSeriesMatch(0x1618, 0xFE01, &device, fields), 9901);
  EXPECT_TRUE(device.requests.empty());  // no record is read for it

  kavtest::FakeSlot slot;
  EXPECT_EQ(kavdisc::InitKAVRINClass(9901, 2, slot), 0);
  EXPECT_STREQ(slot.id_, "KAVTEST-");
  EXPECT_EQ(slot.constructs, 1);
  EXPECT_EQ(slot.camtype, 9901);
  EXPECT_EQ(slot.is_fx3, 0);
  EXPECT_EQ(slot.queue_inits, 1);
}

TEST_F(Added, AddingAgainReplacesAndClearingForgets) {
  kavdisc::AddCameraType({0x1618, 0xFE01, 9901, "KAVTEST-", &MakeNothing});
  kavdisc::AddCameraType({0x1618, 0xFE01, 9902, "KAVTWO-", &MakeNothing});  // same IDs
  ASSERT_TRUE(kavdisc::FindAddedCameraType(0x1618, 0xFE01).has_value());
  EXPECT_EQ(kavdisc::FindAddedCameraType(0x1618, 0xFE01)->code, 9902);
  EXPECT_FALSE(kavdisc::FindAddedCameraCode(9901).has_value());
  kavdisc::ClearAddedCameraTypes();
  EXPECT_FALSE(kavdisc::FindAddedCameraCode(9902).has_value());
  kavtest::FakeSlot slot;
  EXPECT_EQ(kavdisc::InitKAVRINClass(9902, 0, slot), -1);  // no row, no added type
}

// A code of the tables keeps its own row; only an added type with that very code replaces it.
TEST_F(Added, TheTablesAnswerAsBeforeForEveryOtherDevice) {
  kavdisc::AddCameraType({0x1618, 0xFE01, 9901, "KAVTEST-", &MakeNothing});
  kavtest::FakeDevice device;
  kavdisc::RecordFields fields{};
  EXPECT_EQ(kavdisc::KAVRINSeriesMatch(0x1618, 0x5301, &device, fields), 4046);
  kavtest::FakeSlot slot;
  EXPECT_EQ(kavdisc::InitKAVRINClass(4046, 0, slot), 0);
  EXPECT_STREQ(slot.id_, "KAVDevelopDev-");
}

}  // namespace
