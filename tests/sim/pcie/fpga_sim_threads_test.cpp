// The simulated card used from several threads at once, as the SDK does (an API thread
// and a receive thread per camera, all on one card handle), while the test reads the
// records: no data race, and no reply lands on the wrong camera.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "sim/pcie/fpga_sim.h"

namespace {

using fpgasim::Bytes;

Bytes vendor_command(uint32_t seq, uint8_t request) {
  Bytes p(112, 0);
  fpgasim::put_le32(&p[0], seq);
  fpgasim::put_le32(&p[4], 7);
  fpgasim::put_le32(&p[8], fpgasim::kKindVendor);
  fpgasim::put_le32(&p[12], fpgasim::kCameraMagic);
  p[17] = request;
  fpgasim::put_le32(&p[108], fpgasim::byte_sum(p.data(), 96));
  return p;
}

TEST(FpgaSimThreads, CamerasOnOneHandleAnswerTheirOwnCommands) {
  fpgasim::reset();
  fpgasim::set_cards({{1, 7, "card", 0x10EE, 0x7024}});
  std::vector<std::shared_ptr<fpgasim::CameraModel>> cams;
  for (int pair = 0; pair < 3; ++pair) {
    auto cam = std::make_shared<fpgasim::CameraModel>();
    cam->set_reply(0xD5, 0, {uint8_t(pair)});
    fpgasim::attach_camera(1, 1 + 2 * pair, cam);
    cams.push_back(cam);
  }
  fpga_handle *h = fpga_open(1);
  ASSERT_NE(h, nullptr);
  constexpr int kRounds = 200;
  std::atomic<int> wrong{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int pair = 0; pair < 3; ++pair) {
    threads.emplace_back([&, pair] {
      int ctrl = 2 + 2 * pair;
      for (int i = 1; i <= kRounds; ++i) {
        Bytes p = vendor_command(uint32_t(i), 0xD5);
        if (fpga_send(h, ctrl, p.data(), 28, 0, 1, 10000) != 28) ++wrong;
        Bytes r(112);
        if (fpga_recv(h, ctrl, r.data(), 28, 1000) != 28 || r[16] != pair || fpgasim::le32(&r[0]) != uint32_t(i))
          ++wrong;
      }
    });
  }
  std::thread reader([&] {
    while (!done) {
      (void)fpgasim::sends(1);
      for (auto &c : cams) (void)c->vendor_commands();
    }
  });
  for (auto &t : threads) t.join();
  done = true;
  reader.join();
  EXPECT_EQ(wrong, 0);
  for (auto &c : cams) EXPECT_EQ(c->vendor_commands().size(), size_t(kRounds));
  fpga_close(h);
}

}  // namespace
