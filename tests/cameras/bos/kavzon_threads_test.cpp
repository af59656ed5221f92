// KAVZON's array master with two threads: the sensor-status thread's temperature read (text
// command 104 and its reply) and an API call's power command run at the same time; each
// command keeps its reply (the accessory lock spans both), which ThreadSanitizer checks too.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "cameras/bos/kavzon.h"
#include "kavrin.h"
#include "sim/usb3/bos_model.h"
#include "support/command_blocks.h"

namespace {

class ZonMaster : public KAVZON {
 public:
  ZonMaster() : KAVZON(true, true) {}
};

class Master : public kavtest::CommandCameraTest<ZonMaster, sim::ZonCameraModel> {
 protected:
  Master() : CommandCameraTest(0xC993) {}
  void Reply(const std::string &text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.resize(128, 0);
    model->reply(0xC3, bytes);
  }
};

// Catches a temperature read and a command of another thread whose transfers interleave (each
// command and its reply must be one exchange): the reply the reader gets is always its own.
TEST_F(Master, ExchangesNeverCross) {
  Reply("{\"idx\":3,\"temp\":-12345,\"c_r\":40}");
  std::thread reader([&] {
    for (int i = 0; i < 40; ++i) cam->GetChipCoolTemp(handle);
  });
  for (int i = 0; i < 40; ++i) cam->SetChipCoolPWM(handle, 100 + i);
  reader.join();
  EXPECT_DOUBLE_EQ(cam->currentTEMP, -12.345);
  // Every 104 is followed by its own reply read before another command goes out.
  const std::vector<sim::Usb3Request> j = model->journal();
  for (size_t i = 0; i < j.size(); ++i) {
    if (j[i].setup.request != 0xC1 || j[i].data.size() != 16) continue;
    ASSERT_LT(i + 1, j.size());
    EXPECT_EQ(j[i + 1].setup.request, 0xC3) << i;
  }
}

}  // namespace
