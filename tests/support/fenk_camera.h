// A camera of the KAVFENK sensor family (KAVFENK_C, KAVFENK_M, VORENTALIS and the cooled
// VESPANOT models) on the family's simulated camera, found, opened and initialised through
// the C API by its type code:
//
//   class MyTest : public kavtest::FenkCameraTest {};
//   TEST_F(MyTest, X) {
//     StartFenk(3002);                  // KAVFENK_M on product 0x0921, record 6 / 0
//     BeginKAVRINLive(handle);          // the first register batch
//     EXPECT_EQ(Journal(), ...);        // what the camera received, decoded
//   }
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "cameras/kavfenk/kavfenkbase.h"
#include "cameras/kavfenk/vorentalis.h"
#include "kavrin.h"
#include "sim/usb2/usb2cmos_model.h"
#include "support/usb2_camera.h"

namespace kavtest {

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

}  // namespace kavtest
