// KAVMOVU through the C API, found by the scan on its simulated camera: the markers of an
// exposure change sent while the API holds the camera's key-operation lock (its single frames
// are in kavzos_frames_test.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kavrin.h"
#include "sim/usb3/zos_model.h"
#include "support/command_blocks.h"
#include "support/usb3_camera.h"
#include "zos_requests.h"

namespace {

using zostest::kMovu;

class MovuApi : public kavtest::CommandScanTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(OpenCamera<sim::MovuModel>(kMovu, 0, SINGLE_MODE)); }
  std::vector<std::string> Sent() { return zostest::Sent(*camera); }
};

// Catches markers that go back through the API's lock (the call would not return), marker A
// or B sent in the wrong LED-calibration mode or width, the table's speed-0 row mixed up, an
// exposure past the frame time not moving marker B behind it, and the calibration not ended
// in mode 0. Single frames run at speed 0 and 16 bits.
TEST_F(MovuApi, ExposureSendsTheTableMarkers) {
  struct Case {
    double us;
    uint32_t b;
  };
  for (const Case c : {Case{100, 754080}, Case{50, 754977}, Case{2000, 755238 - 25004}, Case{60000, 11100}}) {
    SCOPED_TRACE(c.us);
    Sent();
    ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, c.us), 0u);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"a3", "d9 v2 i0", "da v100 pos 1110", "d9 v1 i0",
                                                "da v100 pos " + std::to_string(c.b), "d9 v0 i0"}));
  }
  // GPS stamping does not change them.
  ASSERT_EQ(SetKAVRINParam(handle, CAM_GPS, 1), 0u);
  Sent();
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 100), 0u);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"a3", "d9 v2 i0", "da v100 pos 1110", "d9 v1 i0", "da v100 pos 754080",
                                              "d9 v0 i0"}));
}

}  // namespace
