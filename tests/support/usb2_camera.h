// The USB2 CMOS cameras of the KAVDORBASE family on the simulated bus, found by the library's
// start, opened and initialised through the C API: the family's fixture (Usb2CameraTest),
// what the tests of the sensor leaves share (Usb2SensorTest), the KAVFENK sensor family's
// cameras by type code (FenkCameraTest), and a sensor leaf for the tests of the family base
// (Usb2Leaf).
//
//   class MyTest : public kavtest::Usb2CameraTest {};
//   TEST_F(MyTest, X) {
//     Start();                          // a KAVDOR (record model byte 1), opened and initialised
//     ExpKAVRINSingleFrame(handle);     // the camera streams once told to:
//     model->frames(2);                 // the first frame synchronises the reader, the second is read
//   }
//
// A test camera class of the family can take the place of the real one (StartWith): it is
// registered for the family's product ID, so the same device, reader framing and slot set-up
// serve it.
#pragma once

#include <gtest/gtest.h>
#include <libusb.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/kavslotaccess.h"
#include "cameras/kavfenk/vorentalis.h"
#include "core/kavtime.h"
#include "discovery/kavrin_classes.h"
#include "kavrin.h"
#include "sim/bus/bus.h"
#include "sim/usb2/usb2cmos_model.h"
#include "support/api_camera.h"
#include "support/test_env.h"
#include "transport/libusbio.h"
#include "usb2/kavdorbase.h"
#include "usb2/kavfenkbase.h"

namespace kavtest {

// ---- The family's fixture ----
constexpr uint16_t kUsb2Vid = 0x1618;
constexpr uint16_t kUsb2Pid = 0x0921;  // the product ID the family shares

class Usb2CameraTest : public ApiCameraTest {
 protected:
  // Plugs in a camera whose record answers `model` and `colour`, starts the library, and
  // opens and initialises the camera it finds. The request log starts empty after that.
  void Start(uint8_t model_byte = 1, uint8_t colour = 0) {
    Plug(model_byte, colour);
    ASSERT_NO_FATAL_FAILURE(OpenFound());
  }

  // The same with a camera class of the test's own, built for type code `code`.
  void StartWith(int32_t code, kavdisc::CameraMaker make, uint8_t colour = 0) {
    kavdisc::AddCameraType({kUsb2Vid, kUsb2Pid, code, "USB2TEST-", make});
    Start(0, colour);
  }

  void TearDown() override {
    if (handle != nullptr) CloseKAVRIN(handle);
    kavdisc::ClearAddedCameraTypes();
    EXPECT_EQ(sim::bus().misuses(), std::vector<std::string>{});
  }

  KAVDORBASE &cam() { return *static_cast<KAVDORBASE *>(cydev[index].vade.get().get()); }

  // Waits (bounded, in real time) until the reader has queued a whole frame.
  bool AwaitQueuedFrame() {
    return WaitUntil([this] {
      const int32_t frame = slot().live.frameLen;
      return frame > 0 && slot().imagequeue.GetDataLen() >= static_cast<uint32_t>(frame);
    });
  }

  std::shared_ptr<sim::Usb2CmosModel> model;

  // The camera on the simulated bus, not yet found: `vid` and `pid` choose the family's
  // product (and so the type code and the reader's framing).
  void Plug(uint8_t model_byte, uint8_t colour, uint16_t vid = kUsb2Vid, uint16_t pid = kUsb2Pid) {
    FreshBus();
    model = std::make_shared<sim::Usb2CmosModel>(model_byte, colour);
    sim::DeviceInfo info;
    info.vid = vid;
    info.pid = pid;
    info.bus = 1;
    info.port = 4;
    info.address = 9;
    info.speed = LIBUSB_SPEED_HIGH;
    device = sim::bus().add(info, model);
  }

  // Finds, opens and initialises the plugged camera; the request log starts empty after that.
  void OpenFound() {
    ASSERT_NO_FATAL_FAILURE(Find());
    ASSERT_NO_FATAL_FAILURE(OpenId());
    ASSERT_EQ(InitKAVRIN(handle), 0u);
    sim::bus().clear_log();
    model->clear_writes();
  }
};

// ---- The sensor leaves ----
// Frame reads into a buffer of the announced length, the last value written to a sensor
// register, the last long-exposure request, and the camera's request journal timed on the
// test's clock (from the open on).
class Usb2SensorTest : public Usb2CameraTest {
 protected:
  using Heard = sim::Usb2CmosModel::Heard;

  // Opens and initialises the camera whose record answers `model_byte` and `colour`. A read
  // that waits for a frame that never comes ends after 200 s of the test's clock (a few
  // seconds for real) instead of the fixture's generous bound.
  void StartSensor(uint8_t model_byte, uint8_t colour = 0) {
    Start(model_byte, colour);
    model->set_clock([] { return kavtime::steady_us(); });
    SetKAVRINSingleFrameTimeOut(handle, 200'000);
  }

  // An exposure start, and the frames the camera needs to send for one to be read: the
  // first only lets the reader find the frame marker when it starts afresh; a camera that
  // drops frames after a change needs as many more.
  void Expose(uint64_t frames = 2) {
    ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
    model->frames(frames);
  }
  uint32_t Read() {
    buf.assign(GetKAVRINMemLength(handle), 0xEE);
    return GetKAVRINSingleFrame(handle, &w, &h, &bpp, &ch, buf.data());
  }
  // A single frame read while the camera sends up to `frames` periods at its own pace: each
  // once the reader has parsed the last one (a frame handed to a transfer is not parsed until
  // the reader's round completes it) and its queue is empty (the queue keeps at most two
  // frames and drops more), so a read that drops frames after a change finds each of them.
  // With `exact` the read must need all of them: it must still be waiting (for 50 ms) once
  // all but the last were taken.
  uint32_t ReadPaced(uint64_t frames, bool exact = false) {
    buf.assign(GetKAVRINMemLength(handle), 0xEE);
    std::atomic<bool> done{false};
    uint32_t result = KAVRIN_ERROR;
    std::thread read([&] {
      result = GetKAVRINSingleFrame(handle, &w, &h, &bpp, &ch, buf.data());
      done = true;
    });
    const uint64_t sent = model->frames_sent();
    for (uint64_t i = 1; i <= frames && !done; ++i) {
      if (exact && i == frames) {
        EXPECT_FALSE(WaitUntil([&] { return done.load(); }, 50)) << "the read ended after " << i - 1 << " frames";
      }
      model->frames(1);
      WaitUntil([&] { return done || model->frames_sent() >= sent + i; });
      if (!done) SettleLiveTransfers(index, 10000);
      WaitUntil([&] { return done || slot().imagequeue.GetDataLen() == 0; });
    }
    read.join();
    return result;
  }
  // The next live frame (bounded wait).
  bool ReadLive() {
    buf.assign(GetKAVRINMemLength(handle), 0xEE);
    return WaitUntil([&] { return GetKAVRINLiveFrame(handle, &w, &h, &bpp, &ch, buf.data()) == 0; });
  }
  uint16_t At16(size_t i) const { return static_cast<uint16_t>(buf[2 * i] | buf[2 * i + 1] << 8); }

  // The last value written to `reg` since the writes were cleared (0xDEAD: none).
  uint16_t LastWrite(uint16_t reg) const {
    uint16_t value = 0xDEAD;
    for (const auto &[r, v] : model->writes())
      if (r == reg) value = v;
    return value;
  }
  // The last long-exposure request's four bytes.
  std::vector<uint8_t> LongExposure() const {
    std::vector<sim::LogEntry> sent = Requests(0xC1);
    return sent.empty() ? std::vector<uint8_t>{} : sent.back().data;
  }
  // The journal's requests with this request code (and register, unless -1).
  std::vector<Heard> HeardOf(uint8_t request, int reg = -1) const {
    std::vector<Heard> out;
    for (const Heard &e : model->heard())
      if (e.request == request && (reg < 0 || e.index == reg)) out.push_back(e);
    return out;
  }

  std::vector<uint8_t> buf;
  uint32_t w = 0, h = 0, bpp = 0, ch = 0;
};

// ---- The KAVFENK sensor family ----
// KAVFENK_C, KAVFENK_M, VORENTALIS and the cooled VESPANOT models on the family's simulated
// camera, found, opened and initialised through the C API by their type code:
//
//   class MyTest : public kavtest::FenkCameraTest {};
//   TEST_F(MyTest, X) {
//     StartFenk(3002);                  // KAVFENK_M on product 0x0921, record 6 / 0
//     BeginKAVRINLive(handle);          // the first register batch
//     EXPECT_EQ(Journal(), ...);        // what the camera received, decoded
//   }
class FenkCameraTest : public Usb2CameraTest {
 protected:
  static constexpr uint8_t kBoardCommandEndpoint = 0x01;

  // Plugs the camera that identification answers `code` for, with the sensor's window
  // registers in the simulated camera; VORENTALIS carries its signature, the cooled models
  // their cooler board.
  void PlugFenk(uint32_t code) {
    struct Product {
      uint32_t code;
      uint16_t vid, pid;
      uint8_t model, colour;
    };
    constexpr Product kProducts[] = {
        {3002, kUsb2Vid, 0x0921, 6, 0}, {3003, kUsb2Vid, 0x0921, 6, 1}, {4095, 0x16C0, 0x29A1, 0, 0},
        {4096, 0x16C0, 0x29A3, 0, 0},   {3016, kUsb2Vid, 0x0941, 0, 0}, {3009, kUsb2Vid, 0x0931, 6, 0},
        {3010, kUsb2Vid, 0x0931, 6, 1}, {3013, kUsb2Vid, 0x0931, 7, 0},
    };
    for (const Product &p : kProducts) {
      if (p.code != code) continue;
      Plug(p.model, p.colour, p.vid, p.pid);
      model->set_window_rule(sim::Usb2CmosModel::FenkWindow);
      // The SDK reads the frames of type codes 4000 .. 4999 on 0x81.
      if (code >= 4000) model->set_image_endpoint(0x81);
      if (code == 3016) model->set_eeprom(SignedRecord());
      if (code == 3009 || code == 3010 || code == 3013) model->set_board(0, 0);
      return;
    }
    FAIL() << "no product for type code " << code;
  }

  void StartFenk(uint32_t code) {
    ASSERT_NO_FATAL_FAILURE(PlugFenk(code));
    ASSERT_NO_FATAL_FAILURE(OpenFound());
  }

  // A 16-byte EEPROM record that carries VORENTALIS's signature in bytes 1 .. 4.
  static std::vector<uint8_t> SignedRecord() {
    std::vector<uint8_t> record(16, 0x11);
    std::copy(std::begin(VORENTALIS::kSignature), std::end(VORENTALIS::kSignature), record.begin() + 1);
    return record;
  }

  KAVFENKBASE &fenk() { return static_cast<KAVFENKBASE &>(cam()); }

  // What the camera received since the log was last cleared, in order and decoded:
  //   "reg 3002=0004"    a sensor register write (0xBB)
  //   "long 00 0b 79"    the long-exposure time (0xC1, its last three bytes)
  //   "speed 1", "depth 0", "stream", "wheel 3"
  //   "board 01 ff 81"   a command to the cooler board
  // IN requests are left out.
  std::vector<std::string> Journal() const {
    std::vector<std::string> out;
    char text[64];
    for (const sim::LogEntry &e : sim::bus().log(device)) {
      const std::vector<uint8_t> &d = e.data;
      if (e.op == sim::Op::Control && !e.setup.is_in()) {
        const uint8_t r = e.setup.request;
        if (r == 0xBB && d.size() == 2)
          std::snprintf(text, sizeof text, "reg %04x=%04x", e.setup.index, d[0] << 8 | d[1]);
        else if (r == 0xC1 && d.size() == 4)
          std::snprintf(text, sizeof text, "long %02x %02x %02x", d[1], d[2], d[3]);
        else if (r == 0xC8 && d.size() == 1)
          std::snprintf(text, sizeof text, "speed %d", d[0]);
        else if (r == 0xCD && d.size() == 1)
          std::snprintf(text, sizeof text, "depth %d", d[0]);
        else if (r == 0xB3)
          std::snprintf(text, sizeof text, "stream");
        else if (r == 0xD0 && d.size() == 1)
          std::snprintf(text, sizeof text, "wheel %c", d[0]);
        else
          std::snprintf(text, sizeof text, "request %02x", r);
        out.push_back(text);
      } else if (e.op != sim::Op::Control && e.endpoint == kBoardCommandEndpoint && d.size() == 3) {
        std::snprintf(text, sizeof text, "board %02x %02x %02x", d[0], d[1], d[2]);
        out.push_back(text);
      }
    }
    return out;
  }

  // The journal's sensor register writes only.
  std::vector<std::string> RegisterWrites() const {
    std::vector<std::string> out;
    for (const std::string &s : Journal())
      if (s.rfind("reg ", 0) == 0) out.push_back(s);
    return out;
  }

  static std::string Reg(uint16_t reg, uint16_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "reg %04x=%04x", reg, value);
    return text;
  }

  uint32_t ReadSingle() {
    buf.assign(GetKAVRINMemLength(handle), 0xEE);
    return GetKAVRINSingleFrame(handle, &w, &h, &bpp, &ch, buf.data());
  }
  // Polls for a live frame (bounded, in real time).
  bool ReadLive() {
    buf.assign(GetKAVRINMemLength(handle), 0xEE);
    return WaitUntil([this] { return GetKAVRINLiveFrame(handle, &w, &h, &bpp, &ch, buf.data()) == 0; });
  }

  // Sends what changed while streaming live, as every live frame read does first.
  void Update() {
    if (buf.empty()) buf.assign(GetKAVRINMemLength(handle), 0xEE);
    GetKAVRINLiveFrame(handle, &w, &h, &bpp, &ch, buf.data());
  }
  uint16_t At16(size_t i) const { return static_cast<uint16_t>(buf[2 * i] | buf[2 * i + 1] << 8); }

  // The delivered w x h frame in `buf` (8 or 16 bits a sample, as bpp says) holds, at each of
  // its rows and columns, `expect` of the sensor row and column it came from: the frame's
  // first row and column are the sensor's `row` and `column`.
  using Sample = std::function<uint32_t(uint32_t row, uint32_t column)>;
  testing::AssertionResult FrameIs(uint32_t row, uint32_t column, const Sample &expect) const {
    for (uint32_t r = 0; r < h; ++r) {
      for (uint32_t c = 0; c < w; ++c) {
        const size_t i = size_t{r} * w + c;
        const uint32_t got = bpp == 16 ? At16(i) : buf[i];
        if (got != expect(row + r, column + c))
          return testing::AssertionFailure() << "row " << r << " column " << c << ": " << got;
      }
    }
    return testing::AssertionSuccess();
  }
  static uint32_t Light(uint32_t row, uint32_t column) { return sim::Usb2CmosModel::Pixel8(row, column); }

  std::vector<uint8_t> buf;
  uint32_t w = 0, h = 0, bpp = 0, ch = 0;
};

// ---- A sensor leaf for the tests of the family base ----
// It sends its window in plain sensor rows and columns (registers 0x01 first row, 0x02 first
// column, 0x03 height - 1, 0x04 width - 1, which the simulated camera reads), 8-bit or
// 12-bit-in-16 transfer by request 0xCD, and keeps every other setting without sending it. It
// keeps the base's focus window and does not restart the stream on a window change, so the
// base's own stream handling shows.
class Usb2Leaf : public KAVDORBASE {
 public:
  static constexpr uint32_t kWidth = 1280, kHeight = 1024;

  explicit Usb2Leaf(uint32_t pattern = 0) {
    ccdimagew = camx = kWidth;
    ccdimageh = camy = kHeight;
    cambits = 8;
    chipoutputbits = 8;
    streammode = 0;
    debayerformat = pattern;
  }

  uint32_t SetChipExposeTime(void *, double us) override {
    camtime = us;
    return 0;
  }
  uint32_t SetChipGain(void *, double gain) override {
    camgain = gain;
    return 0;
  }
  uint32_t SetChipWBRed(void *, double v) override {
    camred2green = v;
    return 0;
  }
  uint32_t SetChipWBGreen(void *, double v) override {
    camgreen = v;
    return 0;
  }
  uint32_t SetChipWBBlue(void *, double v) override {
    camblue2green = v;
    return 0;
  }
  uint32_t SetChipUSBTraffic(void *, double v) override {
    usbtraffic = v;
    return 0;
  }
  uint32_t SetChipSpeed(void *, uint32_t v) override {
    usbspeed = v;
    return 0;
  }
  // 16: 12-bit samples in two bytes; anything else 8 bits.
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override {
    ++bitsmodes;
    uint8_t depth = bits == 16 ? 1 : 0;
    cambits = depth ? 16 : 8;
    chipoutputbits = depth ? 12 : 8;
    return vendTXD(handle, 0xCD, &depth, 1);
  }
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t w, uint32_t h) override {
    const uint32_t bx = camxbin, by = camybin;
    if ((uint64_t{x} + w) * bx > kWidth || (uint64_t{y} + h) * by > kHeight || w == 0 || h == 0) return KAVRIN_ERROR;
    chipoutputx = x * bx;
    chipoutputy = y * by;
    chipoutputsizex = w * bx;
    chipoutputsizey = h * by;
    uint32_t ret = I2CTwoWrite(handle, 0x01, static_cast<uint16_t>(chipoutputy));
    ret |= I2CTwoWrite(handle, 0x02, static_cast<uint16_t>(chipoutputx));
    ret |= I2CTwoWrite(handle, 0x03, static_cast<uint16_t>(chipoutputsizey - 1));
    ret |= I2CTwoWrite(handle, 0x04, static_cast<uint16_t>(chipoutputsizex - 1));
    roixstart = roiystart = 0;
    roixsize = chipoutputsizex;
    roiysize = chipoutputsizey;
    curroixstart = x;
    curroiystart = y;
    curroixsize = w;
    curroiysize = h;
    return ret;
  }

  int bitsmodes = 0;  // SetChipBitsMode calls

  static KAVBASE *MakeMono(const kavdisc::CameraArgs &) { return new Usb2Leaf(0); }
  static KAVBASE *MakeColour(const kavdisc::CameraArgs &) { return new Usb2Leaf(2); }
};

}  // namespace kavtest
