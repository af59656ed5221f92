// The FPGA-command cameras in the tests: their low-level command blocks as the simulated
// camera's journal holds them (sim::Usb3CameraModel::blocks: 16 bytes, the gain block 32,
// values most significant byte first), a class in front of its family's simulated camera, a
// camera opened through the C API, and the checks the families of these cameras share.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kavrin.h"
#include "sim/bus/bus.h"
#include "sim/usb3/command_model.h"
#include "support/logs.h"
#include "support/usb3_camera.h"
#include "usb3/kavddrpoller.h"
#include "usb3/kavgrivcommand.h"

namespace kavtest {

using Block = std::vector<uint8_t>;

// A block of `size` bytes: `bytes`, zeros after.
inline Block B(std::vector<uint8_t> bytes, size_t size = 16) {
  bytes.resize(size, 0);
  return bytes;
}
// The extended gain block of eight values.
inline Block Gains(std::vector<uint16_t> v) {
  Block b(32, 0);
  b[0] = 0xA4;
  for (size_t i = 0; i < v.size(); ++i) {
    b[1 + 2 * i] = static_cast<uint8_t>(v[i] >> 8);
    b[2 + 2 * i] = static_cast<uint8_t>(v[i]);
  }
  return b;
}
// The row window block of `w` with its mode byte.
inline Block Window(kavcommand::RowWindow w, uint8_t mode = 0) {
  return B({0xA2, mode, 0, 0, 0, 0, static_cast<uint8_t>(w.ysize >> 8), static_cast<uint8_t>(w.ysize),
            static_cast<uint8_t>(w.ystart >> 8), static_cast<uint8_t>(w.ystart)});
}

// The chip output and the region cut from it: chipoutputsizex, chipoutputsizey, roixstart,
// roiystart, roixsize, roiysize.
inline std::vector<uint32_t> ChipAndRegion(const KAVBASE &cam) {
  return {cam.chipoutputsizex, cam.chipoutputsizey, cam.roixstart, cam.roiystart, cam.roixsize, cam.roiysize};
}

// A 16-bit camera that takes only 8 and 16 bits: every other depth refused with nothing sent
// or stored (64 would make a frame twice the buffers, 0 empty ones), the two depths' blocks.
inline void ExpectOnlyDepths8And16(KAVBASE &cam, void *handle, sim::Usb3CameraModel &model) {
  for (uint32_t bits : {0u, 1u, 12u, 14u, 24u, 32u, 64u}) {
    SCOPED_TRACE(bits);
    EXPECT_EQ(cam.SetChipBitsMode(handle, bits), KAVRIN_ERROR);
    EXPECT_EQ((std::vector<uint32_t>{cam.cambits, cam.chipoutputbits}), (std::vector<uint32_t>{16, 16}));
  }
  EXPECT_TRUE(model.journal().empty());
  ASSERT_EQ(cam.SetChipBitsMode(handle, 8), 0u);
  ASSERT_EQ(cam.SetChipBitsMode(handle, 16), 0u);
  EXPECT_EQ(model.blocks(), (std::vector<Block>{B({0xA7, 0}), B({0xA7, 1})}));
}

// The captured lines that contain `text`.
inline size_t CountLines(LogCapture &log, const std::string &text) {
  size_t n = 0;
  for (const std::string &line : log.lines()) n += line.find(text) != std::string::npos;
  return n;
}

// A command-block camera class in front of its family's simulated camera (product `pid`), the
// bus's time-outs a thousand times shorter.
template <class Camera, class Model>
class CommandCameraTest : public Usb3CameraTest<Camera, Model> {
 protected:
  explicit CommandCameraTest(uint16_t product) { this->pid = product; }
  void SetUp() override {
    Usb3CameraTest<Camera, Model>::SetUp();
    sim::bus().set_timeout_scale(0.001);
    sim::bus().set_log_limit(16);
  }
  std::vector<Block> Blocks() const { return this->model->blocks(); }
  // SetChipGain with each case's gain sends its block; an empty block: refused with nothing
  // sent and the stored gain kept.
  struct GainCase {
    double gain;
    Block want;
  };
  void ExpectGainBlocks(const std::vector<GainCase> &cases) {
    for (const GainCase &c : cases) {
      this->model->clear_journal();
      const double before = this->cam->camgain;
      EXPECT_EQ(this->cam->SetChipGain(this->handle, c.gain), c.want.empty() ? KAVRIN_ERROR : 0u) << c.gain;
      EXPECT_EQ(Blocks(), c.want.empty() ? std::vector<Block>{} : std::vector<Block>{c.want}) << c.gain;
      if (c.want.empty()) {
        EXPECT_EQ(this->cam->camgain, before) << c.gain;
      }
    }
  }
  // InitChipRegs in stream mode `mode` sends `want` (the work mode at `pause_after` and the
  // FPGA's 200 ms to switch behind it), sets the depth of the mode (16 bits single frame, 8
  // live) and one frame dropped after a change, and leaves the camera in its work mode.
  void ExpectSetUp(uint8_t mode, const std::vector<Block> &want, size_t pause_after = 1) {
    this->model->clear_journal();
    this->cam->streammode = mode;
    this->cam->specialdropbychip = 0;
    ASSERT_EQ(this->cam->InitChipRegs(this->handle), 0u);
    const std::vector<sim::Usb3Request> j = this->model->journal();
    ASSERT_EQ(j.size(), want.size());
    EXPECT_EQ(j[pause_after + 1].at_us - j[pause_after].at_us, 200000u);  // on the manual clock
    EXPECT_EQ(Blocks(), want);
    EXPECT_EQ(this->cam->cambits, mode == 0 ? 16u : 8u);
    EXPECT_EQ(this->cam->chipoutputbits, this->cam->cambits);
    EXPECT_EQ(this->cam->specialdropbychip, 1);
    EXPECT_EQ(this->model->work_mode(), mode == 0 ? 1 : 0);
  }
  // The version the simulated camera answers (1.2.3.4) from the first FPGA; the second's is
  // zeros and an error.
  void ExpectFpgaVersion() {
    uint8_t v[4] = {9, 9, 9, 9};
    EXPECT_EQ(this->cam->GetFPGAVersion(this->handle, 0, v), 0u);
    EXPECT_EQ(std::vector<uint8_t>(v, v + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(this->cam->GetFPGAVersion(this->handle, 1, v), KAVRIN_ERROR);
    EXPECT_EQ(std::vector<uint8_t>(v, v + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
  }
};

// An opened camera whose frame memory never fills: an exposure of a 64 x 8 region read
// through the API with a read time-out of 1 s ends in an error with a last error, long
// before the fixture's read time-out would have passed. (The bound leaves room: on the scaled
// clock every real millisecond the threads take counts a thousand times. So the transfers'
// own time-outs, which the simulated bus waits in real time, are cut short meanwhile: a packet
// read that waits out its 1 s on a busy machine let the clock run past any bound.)
inline void ExpectNeverFilledReadFails(void *handle) {
  ASSERT_EQ(SetKAVRINSingleFrameTimeOut(handle, 1000), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 64, 8), 0u);
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), 0u);
  sim::bus().set_timeout_scale(0.001);
  const uint64_t start = kavtime::steady_ms();
  Image img;
  EXPECT_EQ(img.ReadApi(handle, true, 64 * 8 * 2), KAVRIN_ERROR);
  const uint64_t took = kavtime::steady_ms() - start;
  sim::bus().set_timeout_scale(1.0);  // the bus's own
  EXPECT_LT(took, 150'000u);
  EXPECT_STRNE(GetKAVRINLastError(), "");
}

// A camera whose memory never fills (ExpectNeverFilledReadFails), then a read whose exposure
// was cancelled: both end in an error.
inline void ExpectUnfilledAndCancelledReadsFail(sim::Usb3DdrCameraModel &camera, void *handle) {
  camera.set_fill_rate(0);
  ASSERT_NO_FATAL_FAILURE(ExpectNeverFilledReadFails(handle));
  Image img;
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), 0u);
  ASSERT_EQ(CancelKAVRINExposing(handle), 0u);
  EXPECT_EQ(img.ReadApi(handle, true, 64 * 8 * 2), KAVRIN_ERROR);
}

// One exposure and its frame through the API into a buffer of the length GetKAVRINMemLength
// announces, with a guard behind it: answers the read and leaves the frame in `img`;
// `guard_kept` tells whether the guard kept its bytes. The first `frame_bytes` of the buffer
// start marked too (a frame not written whole shows), the rest as the allocator leaves it: a
// camera's announced length may be hundreds of megabytes, whose pages cost nothing unwritten.
inline uint32_t GuardedSingle(void *handle, Image &img, size_t frame_bytes, bool &guard_kept) {
  constexpr size_t kGuard = 64 * 1024;
  constexpr uint8_t kMark = 0xC3;
  guard_kept = false;
  const uint32_t length = GetKAVRINMemLength(handle);
  EXPECT_NE(length, KAVRIN_ERROR);
  EXPECT_LE(frame_bytes, length);
  if (length == KAVRIN_ERROR || frame_bytes > length) return KAVRIN_ERROR;
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(size_t{length} + kGuard);
  std::fill_n(buffer.get(), frame_bytes, kMark);
  std::fill_n(buffer.get() + length, kGuard, kMark);
  EXPECT_EQ(ExpKAVRINSingleFrame(handle), 0u);
  const uint32_t r = GetKAVRINSingleFrame(handle, &img.width, &img.height, &img.bits, &img.channels, buffer.get());
  guard_kept = std::all_of(buffer.get() + length, buffer.get() + length + kGuard, [](uint8_t b) { return b == kMark; });
  const size_t bytes = std::min<size_t>(size_t{img.width} * img.height * img.bits / 8 * img.channels, length);
  img.bytes.assign(buffer.get(), buffer.get() + bytes);
  return r;
}

// A stall of the image endpoint in the middle of a single frame's read-out (`good` packets
// in): that read ends in an error whose last error is the reader's own reason, and the next
// exposure's frame arrives whole as `want` without a new set-up; neither read writes into the
// caller's buffer past the length GetKAVRINMemLength announced. (The reads' time-out is the fixtures' usual one: a
// reader that tried the halted endpoint again and again would do so for no longer.)
inline void ExpectStalledReadEndsAlone(sim::Usb3DdrCameraModel &camera, void *handle, const Image &want,
                                       int good = 1) {
  ASSERT_EQ(SetKAVRINSingleFrameTimeOut(handle, kReadTimeOutMs), 0u);
  camera.fail_reads(1, LIBUSB_ERROR_PIPE, good);
  Image img;
  bool kept = false;
  EXPECT_EQ(GuardedSingle(handle, img, want.bytes.size(), kept), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "image endpoint stalled during the read-out");
  EXPECT_TRUE(kept);
  ASSERT_EQ(GuardedSingle(handle, img, want.bytes.size(), kept), 0u) << GetKAVRINLastError();
  EXPECT_TRUE(kept);
  EXPECT_EQ(img, want);
}

// ---- The DDR-polling reader of a family's row ----
// A w x h frame at `pixel_bytes` bytes a pixel: the count the reader expects and the fill
// target it waits for; with a `pause_ms`, the pause of its fill wait between two count reads
// while the memory fills (0: the wait is not run).
struct PollCase {
  uint32_t w, h, pixel_bytes;
  int64_t approx, target;
  uint64_t pause_ms;
};
inline void ExpectPollTargets(KAVGRIVBASE &cam, void *handle, sim::Usb3DdrCameraModel &model,
                              const kavddrpoll::Row &row, const std::vector<PollCase> &cases) {
  for (const PollCase &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h << " x " << c.pixel_bytes);
    KAVDDRPOLLER poll(cam, handle, row);
    poll.Expect(c.w, c.h, c.pixel_bytes);
    EXPECT_EQ((std::vector<int64_t>{poll.approx(), poll.target()}), (std::vector<int64_t>{c.approx, c.target}));
    if (c.pause_ms == 0) continue;
    // The memory reaches the target after about two and a half pauses and stops a little
    // above it.
    const size_t bytes = static_cast<size_t>(c.target + 16) * row.unit;
    model.set_memory(std::vector<uint8_t>(bytes, 0x11));
    model.set_fill_rate(std::max<uint64_t>(1, bytes * 2 / (5 * c.pause_ms)));
    cam.ReleaseIDLE(handle);
    cam.flagquit = 0;  // as an exposure start leaves it
    model.clear_journal();
    ASSERT_TRUE(poll.WaitFilled(c.w, c.h, c.pixel_bytes)) << GetKAVRINLastError();
    // The first two reads come at once, then one after each pause.
    const std::vector<uint64_t> t = model.count_reads_ms();
    ASSERT_GE(t.size(), 4u);
    EXPECT_EQ((std::vector<uint64_t>{t[1] - t[0], t[2] - t[1], t[3] - t[2]}),
              (std::vector<uint64_t>{0, c.pause_ms, c.pause_ms}));
  }
}

// Where a reader read the fill count (FPGA read address 4) again among its packets: for each
// count read after the first bulk read of `endpoint`, how many bulk reads came before it.
inline std::vector<size_t> PacketsBeforeCountReads(int device, uint8_t endpoint = 0x81) {
  std::vector<size_t> at;
  size_t packets = 0;
  for (const sim::LogEntry &e : sim::bus().log(device)) {
    if (e.op == sim::Op::Bulk && e.endpoint == endpoint) {
      ++packets;
    } else if (packets > 0 && e.op == sim::Op::Control && e.setup.request == 0xBC && e.setup.index == 4) {
      at.push_back(packets);
    }
  }
  return at;
}

// A command-block camera opened through the C API by its test.
class CommandFramesTest : public Usb3ScanTest {
 protected:
  // One exposure and its frame through the API, read into a buffer of `bytes`.
  uint32_t Single(Image &img, size_t bytes) {
    EXPECT_EQ(ExpKAVRINSingleFrame(handle), 0u);
    return img.ReadApi(handle, true, bytes);
  }
};

// A command-block camera found by the scan on its family's simulated camera and opened
// through the C API.
class CommandScanTest : public CommandFramesTest {
 protected:
  // The identification record with the colour byte.
  static std::vector<uint8_t> Record(uint8_t colour) {
    return {0, colour, 0, 0x07, 0xE5, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  }
  // The camera `M` found as `product` with the record's colour byte (`ready` readies it
  // before the scan), opened in `mode`; the read mode set first where `read_mode` is given.
  template <class M>
  void OpenCamera(uint16_t product, uint8_t colour, uint8_t mode, int read_mode = -1,
                  const std::function<void(M &)> &ready = {}) {
    auto made = std::make_shared<M>();
    if (ready) ready(*made);
    camera = made;
    Plug(product, camera);
    model->reply(0xCA, Record(colour), 8);
    sim::bus().set_timeout_scale(0.001);
    if (read_mode < 0) {
      Open(mode);
      return;
    }
    ASSERT_NO_FATAL_FAILURE(Find());
    ASSERT_NO_FATAL_FAILURE(OpenId());
    ASSERT_EQ(SetKAVRINReadMode(handle, static_cast<uint32_t>(read_mode)), 0u);
    ASSERT_EQ(SetKAVRINStreamMode(handle, mode), 0u);
    model->clear_journal();
    ASSERT_EQ(InitKAVRIN(handle), 0u);
    SetKAVRINSingleFrameTimeOut(handle, kReadTimeOutMs);
  }
  // The array member of record mode `member_mode` (mono) on `member`, found by the scan on its
  // own and opened in single-frame mode; its identifier begins with `prefix`. Returns once the
  // sensor-status thread the initialisation started has asked its capabilities: their
  // refusals set the last error, which the test's own calls are then alone to set.
  void OpenMember(uint16_t product, std::shared_ptr<sim::Usb3CameraModel> member, uint8_t member_mode,
                  const std::string &prefix) {
    Plug(product, std::move(member));
    std::vector<uint8_t> record = Record(0);
    record[0] = member_mode;
    model->reply(0xCA, record, 8);
    sim::bus().set_timeout_scale(0.001);
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(Open(0));
    ASSERT_EQ(id.rfind(prefix, 0), 0u) << id;
    const std::string asked = "KAVRIN|KAVGRIVCOOLBASE.CPP|GetSensorWorkingStatus end, index=";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (CountLines(log, asked) == 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(CountLines(log, asked), 1u);
  }
  // A frame memory that never fills: the read ends in an error within its time-out
  // (ExpectNeverFilledReadFails); so does a read whose exposure was cancelled.
  void ExpectFailedReadsAreErrors() { ExpectUnfilledAndCancelledReadsFail(*camera, handle); }
  std::shared_ptr<sim::CommandModel> camera;
};

// The region as the host holds it at 8 bits: the camera's 8-bit samples.
inline Image Expected8(Region r) {
  Image img{r.w, r.h, 8, 1, std::vector<uint8_t>(size_t{r.w} * r.h)};
  for (uint32_t i = 0; i < r.h; ++i)
    for (uint32_t j = 0; j < r.w; ++j) img.bytes[i * r.w + j] = sim::Usb3Sample8(r.y + i, r.x + j);
  return img;
}

// The region `asked` (set at 16 bits, 1 x 1) read by `single` (an exposure and its frame into
// a buffer of the given bytes) at 8 bits: the camera's 8-bit samples of `rows`, the rows the
// camera sent for it; then at 16 bits binned 2 x 2 (the region asked in binned pixels): the
// sums of `rows`, of each colour site apart on a `colour` camera. Leaves 16 bits and 2 x 2
// binning.
inline void ExpectEightBitsAndBinning(void *handle, Region asked, Region rows,
                                      const std::function<uint32_t(Image &, size_t)> &single, bool colour = false) {
  Image img;
  ASSERT_EQ(SetKAVRINBitsMode(handle, 8), 0u);
  ASSERT_EQ(single(img, size_t{asked.w} * asked.h), 0u);
  EXPECT_EQ(img, Expected8(rows));
  ASSERT_EQ(SetKAVRINBitsMode(handle, 16), 0u);
  ASSERT_EQ(SetKAVRINBinMode(handle, 2, 2), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, asked.x / 2, asked.y / 2, asked.w / 2, asked.h / 2), 0u);
  ASSERT_EQ(single(img, size_t{asked.w / 2} * (asked.h / 2) * 2), 0u);
  EXPECT_EQ(img, colour ? ExpectedColourBin(rows, 2, 16) : Expected(rows, 2, 16));
}

// The region of a 16-bit Linearity HDR frame merged as the host delivers it, the camera's
// rows holding the high-gain readings of `sensor_width` columns and then the low-gain ones:
// the high-gain code value up to the threshold `x`, above it the low-gain code value times
// `k` plus `b`, clamped to 0..65535 and truncated.
inline Image Merged(Region r, uint32_t sensor_width, double x, double k, double b) {
  Image img{r.w, r.h, 16, 1, std::vector<uint8_t>(size_t{r.w} * r.h * 2)};
  for (uint32_t i = 0; i < r.h; ++i)
    for (uint32_t j = 0; j < r.w; ++j) {
      const uint16_t h = sim::Usb3Sample(r.y + i, r.x + j) >> 4;
      const uint16_t l = sim::Usb3Sample(r.y + i, r.x + j + sensor_width) >> 4;
      double v = h;
      if (h > x) {
        v = l * k + b;
        v = v > 65535 ? 65535 : v < 0 ? 0 : v;
      }
      const uint16_t s = static_cast<uint16_t>(v);
      img.bytes[(size_t{i} * r.w + j) * 2] = static_cast<uint8_t>(s);
      img.bytes[(size_t{i} * r.w + j) * 2 + 1] = static_cast<uint8_t>(s >> 8);
    }
  return img;
}

}  // namespace kavtest
