// The frames' geometry across threads (also run under ThreadSanitizer): one thread changes the
// region, binning or depth of an open camera while another reads frames, starts and stops the
// stream, cancels, closes or asks for the geometry. What a call reads of the geometry it reads
// under the frame-shape lock the changes hold, so that ThreadSanitizer reports nothing and
// every frame and answer is one geometry that was set.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kavrin.h"
#include "sim/pcie/fpga_sim.h"
#include "sim/usb3/nap_model.h"
#include "sim/usb3/nivc_model.h"
#include "sim/usb3/usb3_frames.h"
#include "support/pcie_camera.h"
#include "support/usb3_camera.h"
#include "usb3/kavgrivcommon.h"

namespace {

using kavtest::Beside;
using kavtest::CaptureCamera;
using kavtest::Image;
using kavtest::Region;
using Area = std::array<uint32_t, 4>;  // x, y, width, height

constexpr uint16_t kTestPid = 0xC414;  // frames begin at the first byte of the period

std::string Text(const Area &a) {
  return std::to_string(a[0]) + "," + std::to_string(a[1]) + "," + std::to_string(a[2]) + "," + std::to_string(a[3]);
}

uint32_t SetRegion(void *handle, const Area &a) { return SetKAVRINResolution(handle, a[0], a[1], a[2], a[3]); }

// A camera class of the test's own on the simulated USB3 camera, found and opened through the
// C API.
template <class Camera>
class CameraOfTheTest : public kavtest::Usb3ScanTest {
 protected:
  void SetUp() override {
    AddType(kTestPid, CaptureCamera::kTypeCode, "KAVGEOTEST-",
            [](const kavdisc::CameraArgs &) -> KAVBASE * { return new Camera; });
    Plug(kTestPid);
  }
};

// The generic USB3 camera's class with a sensor of 640 x 480: the class's own code, with frame
// buffers that cost nothing under the sanitizers (its own sensor's take about 1.5 GB each).
class SmallGeneric : public KAVGRIVCOMMON {
 public:
  SmallGeneric() {
    camx = ccdimagew = 640;
    camy = ccdimageh = 480;
  }
};
using GenericGeometry = CameraOfTheTest<SmallGeneric>;

// Catches the stops and cancels of one thread clearing the region the camera sent last, which a
// camera compares the next request with, while a region request of another thread writes it,
// and two threads setting the stream mode at once.
TEST_F(GenericGeometry, StopsAndCancelsBesideRegionChanges) {
  Open(SINGLE_MODE);
  const Area small{16, 8, 160, 120}, large{0, 0, 320, 240};
  {
    Beside cancels([&] {
      CancelKAVRINExposing(handle);
      CancelKAVRINExposingAndReadout(handle);
      SetKAVRINStreamMode(handle, SINGLE_MODE);
    });
    ASSERT_TRUE(cancels.Running());
    for (int round = 0; round < 200; ++round) {
      ASSERT_EQ(SetRegion(handle, small), 0u);
      ASSERT_EQ(SetRegion(handle, large), 0u);
      ASSERT_EQ(SetKAVRINStreamMode(handle, SINGLE_MODE), 0u);
    }
  }
  Area now{};
  ASSERT_EQ(GetKAVRINCurrentROI(handle, &now[0], &now[1], &now[2], &now[3]), 0u);
  EXPECT_EQ(now, large);
}

// Catches a live start that sets the reader up from the raw frame length and depth while a
// depth change of another thread rewrites them, and a stop that clears the region sent last
// meanwhile.
TEST_F(GenericGeometry, LiveStartsAndStopsBesideDepthChanges) {
  Open(LIVE_MODE);
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 320, 240), 0u);
  Beside depths([&] {
    SetKAVRINBitsMode(handle, 8);
    SetKAVRINBitsMode(handle, 16);
  });
  ASSERT_TRUE(depths.Running());
  for (int round = 0; round < 8; ++round) {
    ASSERT_EQ(BeginKAVRINLive(handle), 0u);
    ASSERT_EQ(StopKAVRINLive(handle), 0u);
    // The stop waits for the reader's end on the test clock, far faster than real time: under
    // the sanitizer on a loaded machine it may give up on a reader still ending its ring, which
    // the next start would find running. That start waits until it has really ended.
    ASSERT_TRUE(kavtest::WaitUntil([&] { return slot().ioThreadRunning == 0 && slot().evtnumflag == 0; }));
  }
}

// Catches queries that copy the geometry field by field while another thread sets two regions
// and two depths in turn: a region that was never set, such as the first region's place with
// the second one's size, which a caller would lay its frames out by; and depths read while they
// are written.
TEST_F(GenericGeometry, QueriesAnswerAGeometryThatWasSet) {
  Open(LIVE_MODE);
  const Area a{0, 0, 32, 8}, b{10, 30, 48, 16};
  ASSERT_EQ(SetRegion(handle, a), 0u);
  std::vector<std::string> faults;
  {
    Beside changes([&] {
      SetRegion(handle, b);
      SetKAVRINBitsMode(handle, 8);
      SetRegion(handle, a);
      SetKAVRINBitsMode(handle, 16);
    });
    ASSERT_TRUE(changes.Running());
    for (int round = 0; round < 3000 && faults.size() < 5; ++round) {
      Area got{};
      ASSERT_EQ(GetKAVRINCurrentROI(handle, &got[0], &got[1], &got[2], &got[3]), 0u);
      if (got != a && got != b) faults.push_back("region " + Text(got));
      double chipw, chiph, pixelw, pixelh;
      uint32_t imagew, imageh, bits = 0;
      ASSERT_EQ(GetKAVRINChipInfo(handle, &chipw, &chiph, &imagew, &imageh, &pixelw, &pixelh, &bits), 0u);
      if (bits != 8 && bits != 16) faults.push_back("chip info bits " + std::to_string(bits));
      const double depth = GetKAVRINParam(handle, CONTROL_TRANSFERBIT);
      if (depth != 8 && depth != 16) faults.push_back("transfer bits " + std::to_string(depth));
    }
  }
  EXPECT_EQ(faults, std::vector<std::string>{});
}

// The FEM camera, whose effective area follows its binning.
class FemGeometry : public kavtest::Usb3ScanTest {
 protected:
  void SetUp() override {
    auto fem = std::make_shared<sim::FemModel>();
    Plug(0xC12B, fem);
    fem->reply(0xCA, {0, 1, 0, 0x07, 0xE5, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
    sim::bus().set_timeout_scale(0.001);
  }
  Area Effective() {
    Area area{};
    EXPECT_EQ(GetKAVRINEffectiveArea(handle, &area[0], &area[1], &area[2], &area[3]), 0u);
    return area;
  }
};

// Catches an effective-area query that copies the area field by field while a binning change
// of another thread divides it anew: an area of neither binning.
TEST_F(FemGeometry, EffectiveAreaQueriesBesideBinningChanges) {
  Open(SINGLE_MODE);
  ASSERT_EQ(SetKAVRINBinMode(handle, 2, 2), 0u);
  const Area binned = Effective();
  ASSERT_EQ(SetKAVRINBinMode(handle, 1, 1), 0u);
  const Area whole = Effective();
  ASSERT_NE(binned, whole);
  std::vector<std::string> faults;
  {
    Beside binning([&] {
      SetKAVRINBinMode(handle, 2, 2);
      SetKAVRINBinMode(handle, 1, 1);
    });
    ASSERT_TRUE(binning.Running());
    for (int round = 0; round < 2000 && faults.size() < 5; ++round) {
      const Area got = Effective();
      if (got != whole && got != binned) faults.push_back(Text(got));
    }
  }
  EXPECT_EQ(faults, std::vector<std::string>{});
}

// The NIVC camera, whose read modes the caller chooses.
class NivcGeometry : public kavtest::Usb3ScanTest {
 protected:
  void SetUp() override {
    Plug(0xC269, std::make_shared<sim::NivcModel>());
    std::vector<uint8_t> record(16, 0);
    record[3] = record[4] = record[5] = 0xFF;
    model->reply(0xCA, record, 8);
  }
};

// Catches a read-mode query that reads the current mode while a mode change of another thread
// writes it.
TEST_F(NivcGeometry, ReadModeQueriesBesideReadModeChanges) {
  ASSERT_NO_FATAL_FAILURE(Find());
  ASSERT_NO_FATAL_FAILURE(OpenId());
  std::vector<std::string> faults;
  {
    Beside modes([&] {
      SetKAVRINReadMode(handle, 4);
      SetKAVRINReadMode(handle, 6);
    });
    ASSERT_TRUE(modes.Running());
    for (int round = 0; round < 1000 && faults.size() < 5; ++round) {
      uint32_t mode = 99;
      ASSERT_EQ(GetKAVRINReadMode(handle, &mode), 0u);
      if (mode != 4 && mode != 6) faults.push_back(std::to_string(mode));
    }
  }
  EXPECT_EQ(faults, std::vector<std::string>{});
}

// A camera of the USB3 base that always reads its whole sensor and cuts the region and bins it
// in software.
using CaptureGeometry = CameraOfTheTest<CaptureCamera>;

// Catches a single-frame read that sizes, checks, cuts and reports its frame each with the
// geometry of its own moment while another thread changes the region and the binning: a frame
// reported with one region or binning and cut with another, or written past the image its sizes
// describe. Every frame delivered must be one of the four images the two regions at the two
// binnings make, whole, with nothing written behind it.
TEST_F(CaptureGeometry, SingleFramesBesideRegionAndBinningChanges) {
  constexpr uint32_t kW = CaptureCamera::kWidth, kH = CaptureCamera::kHeight;
  constexpr uint8_t kCanary = 0xA5;
  Open(SINGLE_MODE);
  model->set_frame(kW * kH * 2, sim::Usb3Frame(kW, kH, 16));
  const Region a{8, 4, 20, 10}, b{2, 6, 32, 16};
  std::map<std::pair<uint32_t, uint32_t>, Image> images;  // by width and height
  for (const Region &r : {a, b})
    for (uint32_t bin : {1u, 2u}) {
      Image image = kavtest::Expected(r, bin, 16);
      images[{image.width, image.height}] = image;
    }
  ASSERT_EQ(images.size(), 4u);
  ASSERT_EQ(SetKAVRINResolution(handle, a.x, a.y, a.w, a.h), 0u);
  const uint32_t length = GetKAVRINMemLength(handle);
  // The set-up's settings make the first exposure drop a frame, which the read takes into the
  // caller's buffer too: that exposure comes before the other thread changes anything.
  std::vector<uint8_t> first(length);
  uint32_t w = 0, h = 0, bits = 0, channels = 0;
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
  ASSERT_EQ(GetKAVRINSingleFrame(handle, &w, &h, &bits, &channels, first.data()), 0u) << GetKAVRINLastError();
  std::vector<std::string> faults;
  {
    // Regions are set at 1 x 1 only: the camera keeps them unbinned through a binning change.
    Beside changes([&] {
      SetKAVRINBinMode(handle, 2, 2);
      SetKAVRINBinMode(handle, 1, 1);
      SetKAVRINResolution(handle, b.x, b.y, b.w, b.h);
      SetKAVRINBinMode(handle, 2, 2);
      SetKAVRINBinMode(handle, 1, 1);
      SetKAVRINResolution(handle, a.x, a.y, a.w, a.h);
    });
    ASSERT_TRUE(changes.Running());
    for (int round = 0; round < 50 && faults.size() < 5; ++round) {
      ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
      std::vector<uint8_t> buffer(length, kCanary);
      w = h = bits = channels = 0;
      ASSERT_EQ(GetKAVRINSingleFrame(handle, &w, &h, &bits, &channels, buffer.data()), 0u) << GetKAVRINLastError();
      const std::string shape = std::to_string(w) + " x " + std::to_string(h);
      const auto it = images.find({w, h});
      if (it == images.end() || bits != 16 || channels != 1) {
        faults.push_back("reported " + shape + " x " + std::to_string(bits) + " bits x " + std::to_string(channels));
        continue;
      }
      const std::vector<uint8_t> &want = it->second.bytes;
      const std::vector<uint8_t> got(buffer.begin(), buffer.begin() + want.size());
      if (const std::string d = kavtest::FirstDifference(got, want); !d.empty()) faults.push_back(shape + ": " + d);
      for (size_t i = want.size(); i < buffer.size(); ++i)
        if (buffer[i] != kCanary) {
          faults.push_back(shape + ": written behind the image at byte " + std::to_string(i));
          break;
        }
    }
  }
  EXPECT_EQ(faults, std::vector<std::string>{});
}

// A camera class of the base whose set-up lays out its sensor anew and whose live read hands
// over the frame left in its frame buffers, which the base's disconnect frees, as the older
// cameras' classes do. Its read can be made to linger between taking the buffer and copying
// from it, until the camera is disconnected (at most 300 ms of real time).
class BufferedCamera : public KAVBASE {
 public:
  static constexpr uint32_t kSide = 16;
  BufferedCamera() { ccdimagew = ccdimageh = kSide; }
  void InitCameraConstructParam() override { ccdimagew = ccdimageh = kSide; }
  uint32_t BeginLiveExposure(void *) override {
    flagquit = 0;
    return KAVRIN_SUCCESS;
  }
  uint32_t GetLiveFrame(void *, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                        uint8_t *image) override {
    const uint8_t *raw = rawarray.get();
    if (raw == nullptr) return KAVRIN_ERROR;
    reading.open();
    if (linger) kavtest::WaitUntil([this] { return disconnected.load(); }, 300);
    std::memcpy(image, raw, kSide * kSide);
    *width = *height = kSide;
    *bits = 8;
    *channels = 1;
    return KAVRIN_SUCCESS;
  }
  uint32_t DisConnectCamera(void *handle) override {
    const uint32_t r = KAVBASE::DisConnectCamera(handle);
    disconnected = true;
    return r;
  }

  std::atomic<bool> linger{false}, disconnected{false};
  kavtest::Gate reading;
};

using BufferedGeometry = CameraOfTheTest<BufferedCamera>;

// Catches the chip and read-mode queries reading the sensor's size while the set-up of another
// thread writes it anew.
TEST_F(BufferedGeometry, ChipQueriesBesideTheSetUp) {
  Open(LIVE_MODE);
  constexpr uint32_t kSide = BufferedCamera::kSide;
  std::vector<std::string> faults;
  {
    Beside setups([&] { InitKAVRIN(handle); });
    ASSERT_TRUE(setups.Running());
    for (int round = 0; round < 500 && faults.size() < 5; ++round) {
      double chipw, chiph, pixelw, pixelh;
      uint32_t w = 0, h = 0, bits = 0, mode_w = 0, mode_h = 0;
      ASSERT_EQ(GetKAVRINChipInfo(handle, &chipw, &chiph, &w, &h, &pixelw, &pixelh, &bits), 0u);
      ASSERT_EQ(GetKAVRINReadModeResolution(handle, 0, &mode_w, &mode_h), 0u);
      if (w != kSide || h != kSide || mode_w != kSide || mode_h != kSide)
        faults.push_back(std::to_string(w) + " x " + std::to_string(h) + ", mode " + std::to_string(mode_w) + " x " +
                         std::to_string(mode_h));
    }
  }
  EXPECT_EQ(faults, std::vector<std::string>{});
}

// Catches a close, the departure's among them, that frees the frame buffers while a live frame
// read of another thread copies its frame out of them.
TEST_F(BufferedGeometry, ACloseBesideALiveRead) {
  Open(LIVE_MODE);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  auto &camera = dynamic_cast<BufferedCamera &>(cam());
  camera.linger = true;
  std::vector<uint8_t> buffer(GetKAVRINMemLength(handle));
  uint32_t read = KAVRIN_ERROR;
  std::thread reader([&] {
    uint32_t w = 0, h = 0, bits = 0, channels = 0;
    read = GetKAVRINLiveFrame(handle, &w, &h, &bits, &channels, buffer.data());
  });
  const bool reading = camera.reading.wait();
  if (reading) {
    EXPECT_EQ(CloseKAVRIN(handle), 0u);
  }
  reader.join();
  ASSERT_TRUE(reading);
  EXPECT_EQ(read, 0u);  // the read that began before the close delivers its frame
  handle = nullptr;     // closed
}

// ---- Two cameras behind the card ----

// A camera class behind the card whose region and depth calls keep its frame size.
class SizedPcieCamera : public kavtest::PcieTestCamera {
 public:
  uint32_t SetChipResolution(void *, uint32_t, uint32_t, uint32_t xsize, uint32_t ysize) override {
    chipoutputsizex = xsize;
    chipoutputsizey = ysize;
    return KAVRIN_SUCCESS;
  }
  uint32_t SetChipBitsMode(void *, uint32_t bits) override {
    cambits = bits;
    return KAVRIN_SUCCESS;
  }
};

// Two such cameras on the pairs 1/2 and 3/4 of one card, found and opened through the C API.
class PcieGeometry : public kavtest::ApiCameraTest {
 protected:
  static constexpr uint16_t kPid = 0x4043;
  void SetUp() override {
    FreshBus();
    fpgasim::reset();
    kavtest::InstallPcieCard(3, 5);
    kavdisc::AddCameraType({kavtest::kPcieVid, kPid, int32_t{kavtest::kPcieVid} << 16 | kPid, kavtest::kPcieTestPrefix,
                            [](const kavdisc::CameraArgs &) -> KAVBASE * { return new SizedPcieCamera; }});
    const kavtest::PcieIdentity one{.pid = kPid}, two{.pid = kPid, .camid = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 1}};
    kavtest::PlugPcieCamera(3, 1, one);
    kavtest::PlugPcieCamera(3, 3, two);
    ASSERT_NO_FATAL_FAILURE(StartLibrary(2));
    first = OpenKAVRIN(kavtest::PcieId(one).c_str());
    second = OpenKAVRIN(kavtest::PcieId(two).c_str());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(first, second);
  }
  void TearDown() override {
    CloseKAVRIN(first);
    CloseKAVRIN(second);
    ReleaseLibrary();
    kavdisc::ClearAddedCameraTypes();
    EXPECT_EQ(fpgasim::misuses(), 0);
  }
  void *first = nullptr;
  void *second = nullptr;
};

// Catches the card's frame-size listing after a region or depth change, which logs every
// camera behind the card, reading another camera's frame size while a change of another
// thread writes it.
TEST_F(PcieGeometry, FrameSizeListingBesideAnotherCamerasChanges) {
  Beside depths([&] {
    SetKAVRINBitsMode(second, 8);
    SetKAVRINBitsMode(second, 16);
  });
  ASSERT_TRUE(depths.Running());
  for (int round = 0; round < 200; ++round) {
    ASSERT_EQ(SetKAVRINResolution(first, 0, 0, 64, 32), 0u);
    ASSERT_EQ(SetKAVRINResolution(first, 0, 0, 32, 16), 0u);
  }
}

}  // namespace
