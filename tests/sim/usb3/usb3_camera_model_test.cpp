// The simulated USB3 camera: its journal and decoders, register files, IN answers, failure
// injection, the stream after the stream-on request and the hooks of a family's model.
#include <gtest/gtest.h>
#include <libusb.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/usb3/usb3_camera_model.h"

namespace {

using sim::Setup;
using Bytes = std::vector<uint8_t>;

sim::Reply Out(sim::Usb3CameraModel &m, uint8_t request, uint16_t value, uint16_t index, Bytes data) {
  return m.control({0x40, request, value, index, static_cast<uint16_t>(data.size())}, data);
}
Bytes In(sim::Usb3CameraModel &m, uint8_t request, uint16_t value, uint16_t index, uint16_t length,
         int *status = nullptr) {
  Bytes buf(length, 0x5A);
  sim::Reply r = m.control({0xC0, request, value, index, length}, buf);
  if (status) *status = r.status;
  buf.resize(r.status == 0 ? r.length : 0);
  return buf;
}

// Catches a decoder that reads a register, value, target or word from the wrong bytes, and
// register files that do not keep what was written.
TEST(Usb3CameraModel, DecodesEachKindOfRequestIntoTheRegisterFiles) {
  sim::Usb3CameraModel m;
  Out(m, 0xB9, 1, 35, {0});
  Out(m, 0xBD, 0x1234, 7, {0});
  Out(m, 0xB8, 0x81, 0x3000, {0x10});
  Out(m, 0xB8, 0, 0x20, {0x34, 0x12});  // two bytes: low first
  Out(m, 0xBA, 2, 0, {0x02, 0x04, 0x24, 0x00, 0x07});
  Bytes block(16, 0);
  block[0] = 0xA5;
  block[1] = 0x1E;
  Out(m, 0xD1, 0, 0, block);
  Out(m, 0xF0, 1, 11, {0x26, 0xE6, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00});
  Out(m, 0xC0, 0, 0x80, {0x40});

  EXPECT_EQ(m.writes(), (std::vector<sim::RegWrite>{sim::Fpga(35, 1), sim::Fpga2(7, 0x1234), sim::Sensor(0x81, 0x3000, 0x10),
                                                    sim::Sensor(0, 0x20, 0x1234), sim::Sensor(2, 4, 0x24),
                                                    sim::Sensor(2, 5, 0), sim::Sensor(2, 6, 7)}));
  EXPECT_EQ(m.trace(), (std::vector<std::string>{
                           "fpga 35=0x1", "fpga2 7=0x1234", "sensor[0x81] 0x3000=0x10", "sensor[0x0] 0x20=0x1234",
                           "burst[0x2] 0x4: 24 00 07", "lowlevel a5 1e 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
                           "longexp 0x26e6 0x1000", "out 0xc0 v=0x0 i=0x80 [40]"}));
  EXPECT_EQ(m.fpga(35), 1);
  EXPECT_EQ(m.fpga2(7), 0x1234);
  EXPECT_EQ(m.sensor(0x81, 0x3000), 0x10u);
  EXPECT_EQ(m.sensor(2, 6), 7u);
  EXPECT_EQ(m.blocks(), std::vector<Bytes>{block});
  EXPECT_EQ(m.long_exposures(), (std::vector<sim::LongExposure>{{1, 11, 0x26E6, 0x1000}}));
  EXPECT_LT(m.position(sim::Sensor(0x81, 0x3000, 0x10)), m.position(sim::Sensor(2, 4, 0x24)));
  EXPECT_EQ(m.position(0xC0, 0x80), 7u);
}

// Catches IN answers taken from the wrong script, stale bytes where the camera has
// nothing to say, and an injected failure that still changes the camera's registers.
TEST(Usb3CameraModel, AnswersInRequestsAndFailsOnDemand) {
  sim::Usb3CameraModel m;
  m.reply(0xC2, {0x19, 0x07, 0x01});
  m.reply(0xD5, {0x08}, 36);
  m.set_fpga_read(4, {0x00, 0x10, 0x00});
  EXPECT_EQ(In(m, 0xC2, 0, 0, 10), (Bytes{0x19, 0x07, 0x01}));
  EXPECT_EQ(In(m, 0xD5, 0, 36, 64), Bytes{0x08});
  EXPECT_EQ(In(m, 0xD5, 0, 2, 4), Bytes(4, 0));
  EXPECT_EQ(In(m, 0xBC, 0, 4, 3), (Bytes{0x00, 0x10, 0x00}));
  EXPECT_EQ(In(m, 0xBC, 0, 4, 4), (Bytes{0x00, 0x10, 0x00, 0x00}));

  for (int error : {LIBUSB_ERROR_PIPE, LIBUSB_ERROR_TIMEOUT, LIBUSB_ERROR_NO_DEVICE}) {
    m.answer({0x40, 0xB9, -1, 35}, sim::Answer::fail(error));
    EXPECT_EQ(Out(m, 0xB9, 9, 35, {0}).status, error);
  }
  EXPECT_EQ(m.fpga(35), 0);
  EXPECT_TRUE(m.writes().empty());
  EXPECT_EQ(m.trace().back(), "fpga 35=0x9 !" + std::to_string(LIBUSB_ERROR_NO_DEVICE));
  m.answer({0xC0, 0xC2, -1, -1}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  int status = 0;
  EXPECT_TRUE(In(m, 0xC2, 0, 0, 10, &status).empty());
  EXPECT_EQ(status, LIBUSB_ERROR_PIPE);
}

// Catches an extended window that does not compose its index and value from the window
// registers, or a read strobe that does not latch the value for the result addresses.
TEST(Usb3CameraModel, ExtendedSpaceBehindTheWindow) {
  sim::Usb3CameraModel m;
  const std::pair<uint16_t, uint16_t> write[] = {{223, 0x56}, {222, 0x01}, {227, 0xEF}, {226, 0xCD},
                                                 {225, 0xAB}, {224, 0x89}, {228, 8}};
  for (auto [reg, value] : write) Out(m, 0xB9, value, reg, {0});
  EXPECT_EQ(m.extended(0x0156), 0x89ABCDEFu);
  Out(m, 0xB9, 8, 229, {0});
  Bytes result;
  for (uint16_t reg = 60; reg <= 63; ++reg) result.push_back(In(m, 0xBC, 0, reg, 1).at(0));
  EXPECT_EQ(result, (Bytes{0x89, 0xAB, 0xCD, 0xEF}));
}

// A family's model: its own request, and a frame whose length follows a register.
class FamilyModel : public sim::Usb3CameraModel {
 public:
  std::vector<bool> switches;

 protected:
  std::optional<sim::Reply> vendor(const Setup &s, std::span<uint8_t> data) override {
    if (s.request != 0xC8) return std::nullopt;
    data[0] = 0x77;
    return sim::Reply::ok(1);
  }
  void written(const sim::RegWrite &w) override {
    if (w.space != sim::Space::Fpga || w.reg != 22) return;
    set_frame(w.value, [](uint8_t *f, uint32_t n, uint64_t seq) { std::memset(f, static_cast<int>(seq + 1), n); });
  }
  void stream_switched(bool on) override { switches.push_back(on); }
};

// Catches a stream that starts before the stream-on request, does not stop at the
// stream-off, ignores the periods per start, or frames without their marker; and hooks of
// a family's model that are not called.
TEST(Usb3CameraModel, StreamsAfterTheStreamOnRequest) {
  FamilyModel m;
  EXPECT_EQ(In(m, 0xC8, 0, 0, 1), Bytes{0x77});
  Out(m, 0xB9, 6, 22, {0});
  Bytes buf(64);
  EXPECT_EQ(m.in(0x81, buf, sim::Pipe::Bulk).status, sim::Reply::kPending);
  m.set_frames_per_start(2);
  Out(m, 0xD0, 0, 0, {1});
  EXPECT_TRUE(m.streaming());
  for (uint8_t seq = 1; seq <= 2; ++seq) {
    sim::Reply r = m.in(0x81, buf, sim::Pipe::Bulk);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + r.length), (Bytes{seq, seq, seq, seq, seq, seq, 0xEE, 0x11, 0xDD, 0x22}));
  }
  EXPECT_EQ(m.in(0x81, buf, sim::Pipe::Bulk).status, sim::Reply::kPending);
  m.set_frames_per_start(sim::StreamModel::kEndless);
  Out(m, 0xD0, 0, 0, {1});
  EXPECT_EQ(m.in(0x81, buf, sim::Pipe::Bulk).status, 0);
  Out(m, 0xD0, 0, 0, {0});
  EXPECT_FALSE(m.streaming());
  EXPECT_EQ(m.in(0x81, buf, sim::Pipe::Bulk).status, sim::Reply::kPending);
  EXPECT_EQ(m.switches, (std::vector<bool>{true, true, false}));
}

}  // namespace
