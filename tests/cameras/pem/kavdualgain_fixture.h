// The dual-gain cameras of the PEM family in the tests (KAVGRIVVOP, KAVVESPANOZ, KAVTOVA): a
// class in front of its simulated camera with the FPGA version that camera answers, and a
// camera found by the scan and opened through the C API in a read mode.
#pragma once

#include <gtest/gtest.h>

#include <libusb.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "kavrin.h"
#include "sim/usb3/pem_model.h"
#include "support/command_blocks.h"
#include "support/logs.h"
#include "support/usb3_camera.h"

namespace kavtest {

// The row window block with its mode byte (1: a column band), x size, x start, y size and
// y start.
inline Block Band(uint8_t mode, uint16_t xsize, uint16_t xstart, uint16_t ysize, uint16_t ystart) {
  return B({0xA2, mode, static_cast<uint8_t>(xsize >> 8), static_cast<uint8_t>(xsize),
            static_cast<uint8_t>(xstart >> 8), static_cast<uint8_t>(xstart), static_cast<uint8_t>(ysize >> 8),
            static_cast<uint8_t>(ysize), static_cast<uint8_t>(ystart >> 8), static_cast<uint8_t>(ystart)});
}

// The FPGA version the camera answers at read addresses 200 to 202.
using FpgaVersion = std::array<uint8_t, 3>;
inline void AnswerVersion(sim::Usb3CameraModel &m, FpgaVersion v) {
  for (uint16_t i = 0; i < 3; ++i) m.set_fpga_read(static_cast<uint16_t>(200 + i), {v[i]});
}

// A class of a colour flag as the tests build it.
template <class Class, bool Colour>
struct Built : Class {
  Built() : Class(Colour) {}
};

// A region asked of a dual-gain class and what it must send and keep.
struct RegionCase {
  const char *what;
  uint8_t live, overscan;
  uint32_t read_mode, bin;
  uint32_t x, y, w, h;  // binned, as asked
  Block window;         // the row window block; empty: refused with a last error, nothing sent or changed
  uint32_t chip_w, chip_h;
  int64_t crop_x = -1;                 // the crop's first column; -1: the region's unbinned x
  std::vector<uint8_t> firmware = {};  // the firmware date the camera answers; empty: as before
  bool date_fails = false;             // the firmware date cannot be read
};

// An FPGA version (or a read of it that fails), the read modes it counts and those it takes.
struct GateCase {
  const char *what;
  FpgaVersion version;
  bool fails;
  uint32_t counted;
  std::vector<uint32_t> taken;
};

// A dual-gain class in front of its family's simulated camera `Model` (product `Product`),
// whose HDR read modes need an FPGA of version A.B.C.
template <class Camera, class Model, uint16_t Product, uint8_t A, uint8_t B, uint8_t C>
class DualGainTest : public CommandCameraTest<Camera, Model> {
 protected:
  DualGainTest() : CommandCameraTest<Camera, Model>(Product) {}
  void Version(uint8_t a, uint8_t b, uint8_t c) { AnswerVersion(*this->model, {a, b, c}); }
  // The blocks `call` sends; it answers 0.
  template <class F>
  std::vector<Block> SentBy(F call) {
    this->model->clear_journal();
    EXPECT_EQ(call(), 0u);
    return this->Blocks();
  }
  // An FPGA with the HDR read modes, in read mode `mode`.
  void HdrMode(uint32_t mode) {
    Version(A, B, C);
    ASSERT_EQ(this->cam->SetReadMode(this->handle, mode), 0u);
  }
  // Each case's FPGA version: the read modes counted, and of `tried` (from read mode 0) the
  // modes taken exactly where the case says; a refused mode changes nothing.
  void ExpectReadModeGate(const std::vector<GateCase> &cases, const std::vector<uint32_t> &tried) {
    auto &cam = *this->cam;
    for (const GateCase &c : cases) {
      SCOPED_TRACE(c.what);
      AnswerVersion(*this->model, c.version);
      if (c.fails) this->model->answer({0xC0, 0xBC, -1, 201}, sim::Answer::fail(LIBUSB_ERROR_PIPE), 100);
      ASSERT_EQ(cam.SetReadMode(this->handle, 0), 0u);
      uint32_t count = 0;
      EXPECT_EQ(cam.GetNumberOfReadModes(this->handle, &count), 0u);
      EXPECT_EQ(count, c.counted);
      for (uint32_t mode : tried) {
        const bool taken = std::find(c.taken.begin(), c.taken.end(), mode) != c.taken.end();
        const uint32_t before = cam.currentReadMode;
        EXPECT_EQ(cam.SetReadMode(this->handle, mode), taken ? 0u : KAVRIN_ERROR) << mode;
        EXPECT_EQ(cam.currentReadMode, taken ? mode : before) << mode;
      }
    }
  }
  // One guide pulse in `direction`: request 0xC0 on port `index` with `data`, the pulse's
  // length, the same with bit 0 set; a direction outside 0..3 refused with nothing sent.
  void ExpectGuidePulse(uint32_t direction, uint16_t index, uint8_t data) {
    this->model->clear_journal();
    EXPECT_EQ(this->cam->Send2GuiderPort(this->handle, 4, 10), KAVRIN_ERROR);
    EXPECT_TRUE(this->model->journal().empty());
    EXPECT_EQ(this->cam->Send2GuiderPort(this->handle, direction, 10), 0u);
    const std::vector<sim::Usb3Request> j = this->model->journal();
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0].setup.index, index) << direction;
    EXPECT_EQ(j[0].data, (std::vector<uint8_t>{data})) << direction;
    EXPECT_EQ(j[1].data, (std::vector<uint8_t>{static_cast<uint8_t>(data | 1)})) << direction;
    EXPECT_EQ(j[1].at_us - j[0].at_us, 10000u);
  }
  // The read modes' names and images: `names` in order, each with its `widths` entry x
  // `height`; the mode after them "NON-EXIST", 0 x 0 and KAVRIN_ERROR.
  void ExpectReadModeNames(const std::vector<const char *> &names, const std::vector<uint32_t> &widths,
                           uint32_t height) {
    for (uint32_t mode = 0; mode <= names.size(); ++mode) {
      const bool known = mode < names.size();
      char name[64] = {};
      uint32_t w = 1, h = 1;
      EXPECT_EQ(this->cam->GetReadModeName(this->handle, mode, name), known ? 0u : KAVRIN_ERROR) << mode;
      EXPECT_STREQ(name, known ? names[mode] : "NON-EXIST");
      EXPECT_EQ(this->cam->GetReadModeResolution(this->handle, mode, &w, &h), known ? 0u : KAVRIN_ERROR) << mode;
      EXPECT_EQ((std::vector<uint32_t>{w, h}), (std::vector<uint32_t>{known ? widths[mode] : 0, known ? height : 0}));
    }
  }
  // The trigger's names: one interface counted, those of `interfaces` taken, the one mode
  // "STD Mode"; an interface past them refused with no last error, a mode past it with
  // `no_mode`; a refused index changes nothing.
  void ExpectTriggerNames(const std::vector<const char *> &interfaces, const char *no_mode) {
    auto &cam = *this->cam;
    void *handle = this->handle;
    uint32_t count = 0;
    EXPECT_EQ(cam.GetTrigerInterfaceNumber(handle, &count), 0u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(cam.GetTrigerModeNumber(handle, &count), 0u);
    EXPECT_EQ(count, 1u);
    for (uint32_t index = 0; index <= interfaces.size(); ++index) {
      const bool known = index < interfaces.size();
      char name[16] = {};
      PutLastErrorInfo("");
      EXPECT_EQ(cam.GetTrigerInterfaceName(handle, index, name), known ? 0u : KAVRIN_ERROR) << index;
      EXPECT_STREQ(name, known ? interfaces[index] : "NON-EXIST");
      EXPECT_EQ(cam.SetTrigerInterface(handle, index), known ? 0u : KAVRIN_ERROR) << index;
      EXPECT_EQ(cam.trigerInterface, known ? index : interfaces.size() - 1);
      EXPECT_STREQ(GetKAVRINLastError(), "");
    }
    char mode[16] = {};
    EXPECT_EQ(cam.GetTrigerModeName(handle, 0, mode), 0u);
    EXPECT_STREQ(mode, "STD Mode");
    EXPECT_EQ(cam.SetTrigerMode(handle, 0), 0u);
    for (uint32_t index : {1u, 0xFFFFFFFFu}) {
      PutLastErrorInfo("");
      EXPECT_EQ(cam.GetTrigerModeName(handle, index, mode), KAVRIN_ERROR);
      EXPECT_STREQ(mode, "NON-EXIST");
      EXPECT_STREQ(GetKAVRINLastError(), no_mode);
      PutLastErrorInfo("");
      EXPECT_EQ(cam.SetTrigerMode(handle, index), KAVRIN_ERROR);
      EXPECT_STREQ(GetKAVRINLastError(), no_mode);
      EXPECT_EQ(cam.trigerMode, 0u);
    }
  }
  // Each case's region asked on an FPGA with the HDR read modes in its read mode, stream
  // mode, overscan setting and binning; `accepted` looks at the journal of an accepted one.
  void ExpectRegions(const std::vector<RegionCase> &cases, const std::function<void()> &accepted = {}) {
    Version(A, B, C);
    auto &cam = *this->cam;
    for (const RegionCase &c : cases) {
      SCOPED_TRACE(c.what);
      ASSERT_EQ(cam.SetReadMode(this->handle, c.read_mode), 0u);
      if (c.date_fails)
        this->model->answer({0xC0, 0xC2, -1, -1}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
      else if (!c.firmware.empty())
        this->model->reply(0xC2, c.firmware);
      cam.streammode = c.live;
      cam.overScanRemove = c.overscan;
      cam.camxbin = cam.camybin = c.bin;
      const std::vector<uint32_t> before{cam.chipoutputsizex, cam.chipoutputsizey, cam.roixstart, cam.roixsize};
      this->model->clear_journal();
      PutLastErrorInfo("");
      const uint32_t r = cam.SetChipResolution(this->handle, c.x, c.y, c.w, c.h);
      if (c.window.empty()) {
        EXPECT_EQ(r, KAVRIN_ERROR);
        EXPECT_TRUE(this->model->journal().empty());
        EXPECT_EQ((std::vector<uint32_t>{cam.chipoutputsizex, cam.chipoutputsizey, cam.roixstart, cam.roixsize}),
                  before);
        EXPECT_STRNE(GetKAVRINLastError(), "");
        continue;
      }
      ASSERT_EQ(r, 0u);
      EXPECT_EQ(this->Blocks(), std::vector<Block>{c.window});
      const uint32_t crop_x = c.crop_x < 0 ? c.x * c.bin : static_cast<uint32_t>(c.crop_x);
      EXPECT_EQ((std::vector<uint32_t>{cam.chipoutputsizex, cam.chipoutputsizey, cam.roixstart, cam.roiystart,
                                       cam.roixsize, cam.roiysize}),
                (std::vector<uint32_t>{c.chip_w, c.chip_h, crop_x, 0, c.w * c.bin, c.h * c.bin}));
      EXPECT_LE(uint64_t{cam.roixstart} + cam.roixsize, cam.chipoutputsizex);
      EXPECT_LE(uint64_t{cam.roiystart} + cam.roiysize, cam.chipoutputsizey);
      if (accepted) accepted();
    }
  }
};

// A dual-gain camera `M` (product `Product`) found by the scan and opened through the C API,
// its FPGA of version A.B.C (with the HDR read modes) and, where `firmware` holds one, the
// firmware date reply.
template <class M, uint16_t Product, uint8_t A, uint8_t B, uint8_t C>
class DualGainFrames : public CommandScanTest {
 protected:
  // Found with the record's colour byte, opened in `read_mode` for single frames or in
  // `stream_mode`.
  void OpenCamera(uint8_t colour, uint32_t read_mode, uint8_t stream_mode = SINGLE_MODE) {
    CommandScanTest::OpenCamera<M>(Product, colour, stream_mode, static_cast<int>(read_mode), [this](M &m) {
      AnswerVersion(m, {A, B, C});
      if (!firmware.empty()) m.reply(0xC2, firmware);
    });
  }
  // Live frames of `r` (at 8 bits, from the camera's rows `r.y` on) through the API.
  void ExpectLiveFrames(Region r) {
    ASSERT_EQ(SetKAVRINResolution(handle, r.x, r.y, r.w, r.h), 0u);
    ASSERT_EQ(BeginKAVRINLive(handle), 0u);
    Image img;
    ASSERT_EQ(PollFrame([&] { return img.ReadApi(handle, false, size_t{r.w} * r.h); }), 0u);
    EXPECT_EQ(img, Expected8(r));
    EXPECT_EQ(StopKAVRINLive(handle), 0u);
  }
  std::vector<uint8_t> firmware;
};

// The range `cam` reports for `id` as {min, max, step}; empty when it reports none.
inline std::vector<double> RangeOf(KAVBASE &cam, CONTROL_ID id) {
  double lo = 0, hi = 0, step = 0;
  if (cam.GetControlMinMaxStepValue(id, &lo, &hi, &step) != 0) return {};
  return {lo, hi, step};
}

}  // namespace kavtest
