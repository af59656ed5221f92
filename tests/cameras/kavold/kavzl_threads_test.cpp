// KAVZL's cooler calls from another thread while a frame is read: the camera must get no
// cooler traffic during its read-out.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "cameras/kavold/kavzl.h"
#include "cameras/kavold/old_ccd_fixture.h"
#include "support/test_env.h"

namespace {

using Bytes = std::vector<uint8_t>;

class KavzlThreads : public kavtest::OldCcdTest<KAVZL> {};

// Catches: a cooler command or status read sent while the frame is read, and the read's
// mark left behind afterwards, which would keep the cooler silent for good.
TEST_F(KavzlThreads, TheCoolerIsSilentWhileAFrameIsRead) {
  cam->SetChipBinMode(handle, 4, 4);
  model->set_sends_frames(false);
  ASSERT_EQ(cam->BeginSingleExposure(handle), KAVRIN_SUCCESS);
  kavtest::Frame f;
  f.data.assign(cam->GetChipMemoryLength(), 0);
  std::thread reader(
      [&] { f.result = cam->GetSingleFrame(handle, &f.width, &f.height, &f.bits, &f.channels, f.data.data()); });
  ASSERT_TRUE(kavtest::WaitUntil([&] { return cam->isReadoutData == 1; }));
  EXPECT_EQ(cam->SetChipCoolPWM(handle, 100), KAVRIN_SUCCESS);
  cam->GetChipCoolTemp(handle);
  cam->AutoTempControl(handle, -10);
  EXPECT_TRUE(model->commands().empty());
  EXPECT_EQ(model->status_reads(), 0u);
  model->push_in(sim::CcdCameraModel::kImageEndpoint, sim::CcdCameraModel::Frame(model->blocks().back()));
  reader.join();
  EXPECT_EQ(f.result, KAVRIN_SUCCESS);
  EXPECT_EQ(cam->isReadoutData, 0);

  EXPECT_EQ(cam->SetChipCoolPWM(handle, 100), KAVRIN_SUCCESS);
  EXPECT_EQ(model->commands(), std::vector<Bytes>{Bytes({0x01, 100, 0x81})});
}

}  // namespace
