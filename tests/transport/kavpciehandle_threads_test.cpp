// Vendor commands and card register reads of one camera from several threads: the
// transfer mutex keeps each exchange whole, so that every caller gets its own reply.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "sim/pcie/fpga_sim.h"
#include "support/test_env.h"
#include "transport/kavpciedevice.h"
#include "transport/kavpciehandle.h"

namespace {

constexpr int kCard = 7;

}  // namespace

// Without the mutex one thread's receive takes the other thread's reply.
TEST(CameraThreads, EachVendorCommandGetsItsOwnReply) {
  kavtest::UseClock<kavtest::ManualClock> clock;
  fpgasim::reset();
  fpgasim::set_cards({{kCard, 5, "fibre", 0x10EE, 0x7024}});
  auto camera = std::make_shared<fpgasim::CameraModel>();
  // The reply body repeats the command's index.
  camera->set_vendor_handler([](const fpgasim::VendorCommand &c) {
    return fpgasim::Bytes{uint8_t(c.index), uint8_t(c.index >> 8)};
  });
  fpgasim::attach_camera(kCard, 1, camera);
  fpgasim::card(kCard)->set_register(6, 0x5A);
  KAVPCIEDEVICE card;
  ASSERT_NE(card.Open(kCard), nullptr);
  KAVPCIEHANDLE handle;
  handle.card = &card;
  handle.data_ch = 1;
  handle.ctrl_ch = 2;

  constexpr int kThreads = 4, kCommands = 50;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      uint8_t data[64] = {};
      for (int i = 0; i < kCommands; ++i) {
        uint16_t index = uint16_t(t * 1000 + i);
        uint8_t reply[80] = {};
        handle.VendCommand(0xD5, index, 0, 64, data, reply, 1000);
        if ((reply[0] | reply[1] << 8) != index) ++wrong;
        if (handle.WriteCameraRegister2(6, 0) != 0x5A) ++wrong;
      }
    });
  }
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(handle.cmd_seq, uint32_t(kThreads * kCommands));
  EXPECT_EQ(camera->vendor_commands().size(), size_t(kThreads * kCommands));
}
