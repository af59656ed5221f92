// The array camera over real member classes: KAVZON and KAVMOVU cameras on their simulated devices,
// found by the scan as array members, opened, initialised and closed through the array.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "array/kavarraycam.h"
#include "array/kavarrayplan.h"
#include "core/kavtime.h"
#include "cameras/bos/kavzon.h"
#include "cameras/zos/kavmovu.h"
#include "kavrin.h"
#include "sim/usb3/bos_model.h"
#include "sim/usb3/zos_model.h"
#include "support/api_camera.h"

namespace {

using kavarray::Kind;

class RealMembers : public kavtest::ApiCameraTest {
 protected:
  void TearDown() override {
    CloseKAVRIN(KAVRIN_ARRAY_HANDLE);
    ReleaseLibrary();
  }
  // On an empty bus, one camera of `product` per member number, slot i holding order[i].
  template <class Model, size_t N>
  std::vector<std::shared_ptr<Model>> Plug(uint16_t product, const int (&order)[N]) {
    FreshBus();
    std::vector<std::shared_ptr<Model>> plugged;
    for (size_t i = 0; i < N; ++i) {
      auto model = std::make_shared<Model>();
      model->set_clock([] { return kavtime::steady_us(); });
      model->reply(0xCA, kavtest::Serial(static_cast<uint8_t>(i)), 0x10);
      std::vector<uint8_t> record(16, 0);
      record[0] = static_cast<uint8_t>(order[i]);
      model->reply(0xCA, record, 8);
      sim::bus().add(kavtest::CameraInfo(2, static_cast<uint8_t>(i + 1), static_cast<uint8_t>(i + 10), product), model);
      plugged.push_back(model);
    }
    return plugged;
  }

  std::vector<std::shared_ptr<sim::ZonCameraModel>> models;
};

bool Has(const std::vector<sim::RegWrite> &writes, const sim::RegWrite &w) {
  return std::find(writes.begin(), writes.end(), w) != writes.end();
}

// Catches real members that the factory does not number and place, that the array does not
// open, initialise with their synchronisation registers, or close.
TEST_F(RealMembers, NineRealMembersMakeAnArrayThatOpensInitialisesAndCloses) {
  const int order[] = {4, 1, 7, 2, 9, 3, 5, 8, 6};
  models = Plug<sim::ZonCameraModel>(0xC993, order);
  ASSERT_NO_FATAL_FAILURE(StartLibrary(10));
  for (int i = 0; i < 9; ++i) {
    ASSERT_NE(dynamic_cast<KAVZON *>(cydev[i].vade.get().get()), nullptr) << i;
    EXPECT_EQ(cydev[i].ArrayIndex, order[i]);
    EXPECT_EQ(cydev[9].ArrayOrder[order[i] - 1], i);
  }
  handle = OpenKAVRIN(kavarray::ArrayIdentifier(Kind::kZon).text);
  ASSERT_EQ(handle, KAVRIN_ARRAY_HANDLE);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(cydev[i].isopen, 1) << i;
  for (auto &m : models) m->clear_journal();

  ASSERT_EQ(InitKAVRIN(handle), 0u);
  for (int i = 0; i < 9; ++i) {
    const std::vector<sim::RegWrite> writes = models[i]->writes();
    EXPECT_TRUE(Has(writes, sim::Fpga(150, 1))) << i;
    EXPECT_TRUE(Has(writes, sim::Fpga(151, 1))) << i;
    EXPECT_TRUE(Has(writes, sim::Fpga(58, 5))) << i;
    EXPECT_EQ(Has(writes, sim::Fpga2(158, 1)), order[i] == 1) << i;
  }
  // The mosaic of the master's image size, at the master's widest sample.
  const KAVBASE &master = *cydev[std::find(order, order + 9, 1) - order].vade.get();
  EXPECT_EQ(GetKAVRINMemLength(handle),
            *KAVARRAYCAM::MosaicLength(master.ccdimagew, master.ccdimageh, 3, 3, KAVARRAYCAM::MosaicBytes(master)));

  EXPECT_EQ(CloseKAVRIN(handle), 0u);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(cydev[i].isopen, 0) << i;
  EXPECT_EQ(sim::bus().stats().handles, 0u);
  EXPECT_EQ(sim::bus().misuses(), std::vector<std::string>{});
}

// Catches real twelve-member cameras that the factory does not number, an array whose master
// and second member are not the members numbered 12 and 1, and members left open by the close.
TEST_F(RealMembers, TwelveRealKavmovuMembersMakeAnArrayWithItsMasterAndSecondMember) {
  const int order[] = {12, 3, 7, 1, 9, 5, 11, 2, 8, 4, 10, 6};
  Plug<sim::MovuModel>(0xC254, order);
  ASSERT_NO_FATAL_FAILURE(StartLibrary(13));
  for (int i = 0; i < 12; ++i) {
    ASSERT_NE(dynamic_cast<KAVMOVU *>(cydev[i].vade.get().get()), nullptr) << i;
    EXPECT_EQ(cydev[12].ArrayOrder[order[i] - 1], i);
  }
  auto *array = dynamic_cast<KAVARRAYCAM *>(cydev[12].vade.get().get());
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->cammaster, 0);  // member 12
  EXPECT_EQ(array->camsecond, 3);  // member 1
  handle = OpenKAVRIN(kavarray::ArrayIdentifier(Kind::kMovu).text);
  ASSERT_EQ(handle, KAVRIN_ARRAY_HANDLE);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(cydev[i].isopen, 1) << i;
  EXPECT_EQ(CloseKAVRIN(handle), 0u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(cydev[i].isopen, 0) << i;
  EXPECT_EQ(sim::bus().stats().handles, 0u);
}

}  // namespace
