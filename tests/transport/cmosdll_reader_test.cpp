// The live readout without its reader thread: header types, preparation, the frame read and
// the traffic statistics.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/kavslotaccess.h"
#include "api/kavslotrelease.h"
#include "core/kavlog.h"
#include "support/bus_camera.h"
#include "support/logs.h"
#include "support/spy_cameras.h"
#include "support/test_env.h"
#include "transport/cmosdll.h"
#include "transport/kavpciehandle.h"
#include "transport/libusbio.h"

namespace {

using kavtest::LogCapture;

TEST(LiveHeaderType, FirstMatchingRowGivesTheType) {
  struct Case {
    uint16_t vid, pid;
    int32_t type;
  };
  const Case cases[] = {
      {0x1618, 0x0921, 355}, {0x1618, 0x0951, 355}, {0x1234, 0x0011, 355},  // row 2: any vendor
      {0x19B4, 0x29A3, 355}, {0x1618, 0x0941, 359}, {0x1618, 0x0931, 359}, {0x1618, 0xC175, 900},
      {0x1618, 0x0179, 910}, {0x1618, 0x0186, 931}, {0x1618, 0x0205, 933},  // list A, first
      {0x1618, 0xC586, 933},                                                // list A, last
      {0x19B4, 0x0678, 933}, {0x1618, 0x1623, 200}, {0x1618, 0x8323, 202}, {0x1618, 0x6953, 299},
      {0x1618, 0x1651, 207}, {0x1618, 0x1671, 204}, {0x1618, 0x2951, 203}, {0x1618, 0xC225, 920},
      {0x1618, 0x0463, 934}, {0x1618, 0xC166, 936}, {0x1618, 0xC12B, 937}, {0x1618, 0xC184, 938},
      {0x1618, 0x8311, 201}, {0x1618, 0xA815, 205}, {0x1618, 0x1633, 206}, {0x1618, 0x9001, 208},
      {0x6618, 0x4043, 933},  // list B, first
      {0x6618, 0xC662, 933},  // list B, last
      // Misses: a PID of another vendor's row, or in no row.
      {0x1618, 0x0678, -1},  {0x19B4, 0xC414, -1},  {0x6618, 0xC184, -1},  {0x6618, 0x0205, -1},
      {0x1618, 0x1234, -1},
  };
  for (const Case &k : cases) EXPECT_EQ(HeaderTypeOf(k.vid, k.pid), k.type) << std::hex << k.vid << ":" << k.pid;
}

TEST(LiveEndpoint, TypeCodes4000To4999ReadFrom0x81) {
  EXPECT_EQ(LiveEndpoint(3999), 0x82);
  EXPECT_EQ(LiveEndpoint(4000), 0x81);
  EXPECT_EQ(LiveEndpoint(4999), 0x81);
  EXPECT_EQ(LiveEndpoint(5000), 0x82);
}

// A slot with a camera and a frame queue, no device behind it (no transfer is made).
struct Slot {
  explicit Slot(uint16_t pid, uint8_t usbtype = KAVCAM::LIBUSB, uint32_t index = 3) : index(index) {
    cam = std::make_shared<kavtest::LiveTestCamera>(3001);
    cam->usbtype = usbtype;
    CyDev &s = kavtest::PlaceCamera(index, cam, "KAVLIVE-3", handle, true);
    s.vid = 0x1618;
    s.pid = pid;
    EXPECT_TRUE(s.imagequeue.Initialize(1 << 22));
  }
  ~Slot() { ResetDeviceSlot(index); }
  CyDev &slot() const { return cydev[index]; }
  uint32_t index;
  void *handle = kavtest::FakeHandle(0x3000);
  std::shared_ptr<kavtest::LiveTestCamera> cam;
};

TEST(InitAsyVAdeLive, SetsTheLayoutOfTheHeaderTypeAndTheCameraLengths) {
  struct Case {
    uint16_t pid;
    int32_t x, y, bits;
    int32_t headertype, frameLen, headerLen;
  };
  const Case cases[] = {
      {0x1623, 1000, 1000, 8, 200, 1048576, 5},  // padded to a multiple of 524288
      {0x0921, 1000, 1000, 8, 355, 1000000, 5},
      {0xC184, 300, 100, 16, 938, 60000, 4},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.pid);
    Slot s(k.pid);
    s.cam->HeaderSize = s.cam->TailSize = 99;
    ASSERT_EQ(InitAsyVAdeLive(s.handle, k.x, k.y, k.bits, 1), 0u);
    const LiveFrameState &live = s.slot().live;
    EXPECT_EQ(live.headertype, k.headertype);
    EXPECT_EQ(live.frameLen, k.frameLen);
    EXPECT_EQ(live.headerLen, k.headerLen);
    EXPECT_EQ(s.cam->HeaderSize, static_cast<uint32_t>(k.headerLen));
    EXPECT_EQ(s.cam->TailSize, 0u);
    EXPECT_GE(live.rawDataCacheLen, static_cast<uint32_t>(k.frameLen));
  }
}

TEST(InitAsyVAdeLive, RefusesAnUnknownCameraAndThePcieCardWithItsLastError) {
  {
    Slot s(0x1234);
    LogCapture log;
    EXPECT_EQ(InitAsyVAdeLive(s.handle, 10, 10, 8, 100), KAVRIN_ERROR);
    EXPECT_STREQ(GetLastErrorInfo(), "headertype is VADE_CAMTYPE_UNKNOWN");
    EXPECT_TRUE(log.contains("KAVRINRD|CMOSDLL|EnumCam|Error LiveFrameMode need EnumCam here!"));
    EXPECT_TRUE(log.contains("KAVRINERROR | cmosdll.cpp | InitAsyVAdeLive | headertype is VADE_CAMTYPE_UNKNOWN"));
  }
  {
    // A PCIe camera whose handle has no receive ring (nor card) cannot be prepared.
    KAVPCIEHANDLE pcie;
    auto cam = std::make_shared<kavtest::LiveTestCamera>(3001);
    cam->usbtype = KAVCAM::PCIE;
    CyDev &s = kavtest::PlaceCamera(4, cam, "KAVLIVE-4", &pcie, true);
    s.vid = 0x6618;
    s.pid = 0xC414;
    EXPECT_EQ(InitAsyVAdeLive(&pcie, 10, 10, 8, 100), KAVRIN_ERROR);
    EXPECT_STREQ(GetLastErrorInfo(), "PCIEDataProcess initRingbuffer failed");
    ResetDeviceSlot(4);
  }
}

// The frame read takes a frame only when all of it is queued, and exactly one.
TEST(ReadAsyVAdeLiveFrame, TakesOneWholeFrameOrNothing) {
  Slot s(0x1623);
  std::vector<uint8_t> frame(1048576 + 1);
  {
    LogCapture log;
    EXPECT_EQ(ReadAsyVAdeLiveFrame(s.handle, frame.data(), uint32_t(frame.size()), nullptr), -1);
    EXPECT_TRUE(log.contains("KAVRIN|CMOSDLL|ReadAsyVAdeLiveFrame| cydev[index].Live=false"));
  }
  ASSERT_EQ(InitAsyVAdeLive(s.handle, 1000, 1000, 8, 0), 0u);
  s.slot().Live = 1;  // as the start leaves it; no reader is needed to fill the queue here
  UnlockImageQueue &q = s.slot().imagequeue;
  std::vector<uint8_t> data(1048576, 0x5A);
  ASSERT_EQ(q.Put(data.data(), 1048575), 1048575u);
  EXPECT_EQ(ReadAsyVAdeLiveFrame(s.handle, frame.data(), uint32_t(frame.size()), nullptr), -1);
  EXPECT_EQ(q.GetDataLen(), 1048575u);
  ASSERT_EQ(q.Put(data.data(), 1), 1u);
  frame[1048576] = 0x11;
  EXPECT_EQ(ReadAsyVAdeLiveFrame(s.handle, frame.data(), uint32_t(frame.size()), nullptr), 1048576);  // the padded length
  EXPECT_EQ(q.GetDataLen(), 0u);
  EXPECT_EQ(frame[1048575], 0x5A);
  EXPECT_EQ(frame[1048576], 0x11);  // nothing beyond the frame
  s.slot().Live = 0;
}

// A camera states the geometry it takes the frame apart with: a queued frame laid out for
// another geometry, even one of the same length (300 x 100 against 100 x 300), is neither
// taken nor dropped; a frame of the reader's own geometry is.
TEST(ReadAsyVAdeLiveFrame, HandsOutAFrameOnlyForTheGeometryItWasLaidOutFor) {
  Slot s(0xC414);  // frames from the first byte of the period, no padding
  ASSERT_EQ(InitAsyVAdeLive(s.handle, 300, 100, 16, 0), 0u);
  s.slot().Live = 1;
  std::vector<uint8_t> data(60000, 0x5A), frame(60000);
  ASSERT_EQ(s.slot().imagequeue.Put(data.data(), 60000), 60000u);
  const struct {
    LiveGeometry geometry;
    int32_t taken;
  } cases[] = {{{100, 300, 16}, -1}, {{300, 100, 8}, -1}, {{600, 100, 8}, -1}, {{300, 100, 16}, 60000}};
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << k.geometry.width << " x " << k.geometry.height << " x " << k.geometry.bits);
    EXPECT_EQ(ReadAsyVAdeLiveFrame(s.handle, k.geometry, frame.data(), uint32_t(frame.size()), nullptr), k.taken);
    EXPECT_EQ(s.slot().imagequeue.GetDataLen(), k.taken < 0 ? 60000u : 0u);
  }
  EXPECT_EQ(frame[59999], 0x5A);
  s.slot().Live = 0;
}

TEST(StopAsyVAdeLive, OnAnIdleSlotDoesNothing) {
  Slot s(0xC414);
  ASSERT_EQ(InitAsyVAdeLive(s.handle, 300, 100, 16, 0), 0u);
  LogCapture log;
  StopAsyVAdeLive(s.handle);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(s.slot().live.frameLen, 60000);
}

TEST(TrafficStatistics, ReportsTheRatesOncePerSlice) {
  kavtest::UseClock<kavtest::ManualClock> clock;
  traffic_debug_info_reset();
  raw_fps = 10;
  out_fps = 5;
  data_count = 1000;
  LogCapture log;
  clock->advance_ms(4999);
  traffic_debug_info_tick();
  EXPECT_TRUE(log.lines().empty());
  clock->advance_ms(1);
  traffic_debug_info_tick();
  EXPECT_EQ(log.lines(), std::vector<std::string>{"KAVRINRD|CMOSDLL|IoThread|raw_fps = 2.000000 out_fps = "
                                                  "1.000000  raw_data_speed=200.000000 [5/5] "});
  EXPECT_EQ(raw_fps, 0);
  EXPECT_EQ(out_fps, 0);
  EXPECT_EQ(data_count, 0u);
}

// At a frame end the bytes since the last marker must make one period (or the marker block
// alone): anything else is a damaged frame.
TEST(TrafficStatistics, FrameEndChecksTheBytesOfThePeriod) {
  struct Case {
    std::vector<int32_t> pieces;  // the last one ends the frame
    bool error;
  };
  const Case cases[] = {
      {{16384, 16384, 100 + 4}, false},  // frame 32868 + marker 4
      {{4}, false},                      // the marker block alone
      {{16384, 16384, 99 + 4}, true},
      {{16384, 16384, 101 + 4}, true},
  };
  for (const Case &k : cases) {
    LogCapture log;
    for (size_t i = 0; i < k.pieces.size(); ++i)
      traffic_debug_info_head_data(k.pieces[i], i + 1 == k.pieces.size(), 32868, 4);
    EXPECT_EQ(log.contains("KAVRINRD|CMOSDLL|IoThread|frame data error"), k.error);
    EXPECT_EQ(head_debug_data_len, 0);
  }
}

}  // namespace
