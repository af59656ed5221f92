// The USB3 camera tests: a camera class in front of the simulated USB3 camera in a device slot
// (Usb3CameraTest, and GrivTest for the base's own setters), a USB3 camera found and opened
// through the C API (Usb3ScanTest), and the capture helpers: a small camera class of the USB3
// base, the images a frame must become and a bounded poll of the frame reads.
#pragma once

#include <gtest/gtest.h>
#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "api/kavslotaccess.h"
#include "api/kavslotrelease.h"
#include "camera/kavimage.h"
#include "core/kavconfig.h"
#include "core/kavlog.h"
#include "core/kavtime.h"
#include "discovery/kavrin_classes.h"
#include "kavrin.h"
#include "sim/bus/bus.h"
#include "sim/pcie/fpga_sim.h"
#include "sim/usb3/usb3_camera_model.h"
#include "sim/usb3/usb3_frames.h"
#include "support/api_camera.h"
#include "support/bus_camera.h"
#include "support/spy_cameras.h"
#include "support/test_env.h"
#include "transport/cmosdll.h"
#include "transport/kavcam.h"
#include "usb3/kavgrivbase.h"

namespace kavtest {

// ---- A camera class in front of the simulated USB3 camera ----
// In device slot 0 as an open camera, on the manual clock:
//
//   using MyTest = kavtest::Usb3CameraTest<MyCamera>;   // MyCamera: default-constructible
//   TEST_F(MyTest, X) {
//     cam->SetVMAX(handle, 0x01020304);
//     EXPECT_EQ(model->writes(), (std::vector<sim::RegWrite>{sim::Fpga(22, 1), ...}));
//   }
//
// The journal starts empty and its times are the manual clock's: a pause of the code under
// test shows as the distance between two requests.
constexpr const char *kUsb3CameraId = "KAVUSB3-00c0ffee";

// `TestClock`: StepClock for tests of the camera's own threads.
template <class Camera, class Model = sim::Usb3CameraModel, class TestClock = ManualClock>
class Usb3CameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gl_msgEnable = false;
    sim::bus().reset();
    model = std::make_shared<Model>();
    model->set_clock([] { return kavtime::steady_us(); });
    ASSERT_EQ(libusb_init(&libkavrin_context), 0);
    sim::DeviceInfo info;
    info.vid = vid;
    info.pid = pid;
    info.bus = 2;
    info.port = 4;
    info.address = 9;
    id = sim::bus().add(info, model);
    cam = std::make_shared<Camera>();
    cam->usbtype = KAVCAM::LIBUSB;
    libusb_device **list = nullptr;
    ASSERT_EQ(libusb_get_device_list(libkavrin_context, &list), 1);
    ASSERT_EQ(cam->openCamera(list[0], &handle), KAVRIN_SUCCESS);
    libusb_free_device_list(list, 1);
    CyDev &slot = PlaceCamera(0, cam, kUsb3CameraId, handle, true);
    slot.vid = info.vid;
    slot.pid = info.pid;
    model->clear_journal();
    sim::bus().clear_log();
  }

  void TearDown() override {
    StopAsyVAdeLive(handle);
    ResetDeviceSlot(0);
    PlaceCamera(0, nullptr, "");
    if (sim::bus().stats().handles > 0) libusb_close(handle);
    cam.reset();
    libusb_exit(libkavrin_context);
    libkavrin_context = nullptr;
    EXPECT_EQ(sim::bus().misuses(), std::vector<std::string>{});
  }

  // Whether the device's handle was closed (by the camera's disconnect).
  bool DeviceClosed() const { return Closed(id); }

  // The device's product ID; a fixture sets another in its constructor (the reader frames a
  // stream by it: 0xC414 sends its frames from the first byte of the period).
  uint16_t pid = 0xC184;
  // Its vendor ID (the maker's; a fixture sets another in its constructor).
  uint16_t vid = 0x1618;
  UseClock<TestClock> clock;
  std::shared_ptr<Model> model;
  std::shared_ptr<Camera> cam;
  libusb_device_handle *handle = nullptr;
  int id = 0;
};

// ---- The base's own setters ----
// A USB3 camera class for the tests of KAVGRIVBASE: its capabilities are a set the test
// fills, the setters it inherits from KAVBASE answer from a script, and every setter call
// is recorded in one list of events together with the vendor requests the simulated
// camera received, so that a test sees the order of both.
// Calls and requests in the order they happened; shared by the camera and the model.
class Events {
 public:
  void add(std::string e) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(e));
  }
  std::vector<std::string> get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// The simulated camera, recording each vendor request into the events.
class RecordingModel : public sim::Usb3CameraModel {
 public:
  Events *events = nullptr;

 protected:
  std::optional<sim::Reply> vendor(const sim::Setup &setup, std::span<uint8_t> data) override {
    if (events && !setup.is_in()) events->add(sim::Usb3Request{0, setup, {data.begin(), data.end()}, 0}.text());
    return std::nullopt;
  }
};

class GrivCamera : public KAVGRIVBASE {
 public:
  GrivCamera() {
    ccdimagew = 640;
    ccdimageh = 480;
    camx = 640;
    camy = 480;
  }

  std::set<CONTROL_ID> has;
  std::map<std::string, uint32_t> answers;  // setter name -> its answer (0 when absent)
  Events events;

  uint32_t IsChipHasFunction(CONTROL_ID id) override { return has.count(id) ? 0 : KAVRIN_ERROR; }

  // Own setters of the base: recorded, then the base runs unless the script answers non-zero.
  uint32_t SetChipSpeed(void *h, uint32_t v) override {
    return Call("SetChipSpeed", Num(v), [&] { return KAVGRIVBASE::SetChipSpeed(h, v); });
  }
  uint32_t SetChipResolution(void *h, uint32_t x, uint32_t y, uint32_t w, uint32_t ht) override {
    return Call("SetChipResolution", Num(x) + "," + Num(y) + "," + Num(w) + "," + Num(ht),
                [&] { return KAVGRIVBASE::SetChipResolution(h, x, y, w, ht); });
  }
  uint32_t SetChipUSBTraffic(void *h, double v) override {
    return Call("SetChipUSBTraffic", Num(v), [&] { return KAVGRIVBASE::SetChipUSBTraffic(h, v); });
  }
  uint32_t SetChipWBRed(void *h, double v) override {
    return Call("SetChipWBRed", Num(v), [&] { return KAVGRIVBASE::SetChipWBRed(h, v); });
  }
  uint32_t SetChipWBGreen(void *h, double v) override {
    return Call("SetChipWBGreen", Num(v), [&] { return KAVGRIVBASE::SetChipWBGreen(h, v); });
  }
  uint32_t SetChipWBBlue(void *h, double v) override {
    return Call("SetChipWBBlue", Num(v), [&] { return KAVGRIVBASE::SetChipWBBlue(h, v); });
  }
  // Setters a camera class brings: recorded and answered from the script.
  uint32_t SetChipGain(void *, double v) override { return Call("SetChipGain", Num(v), nullptr); }
  uint32_t SetChipOffset(void *, double v) override { return Call("SetChipOffset", Num(v), nullptr); }
  uint32_t SetChipBitsMode(void *, uint32_t v) override { return Call("SetChipBitsMode", Num(v), nullptr); }
  uint32_t SetChipExposeTime(void *, double v) override { return Call("SetChipExposeTime", Num(v), nullptr); }
  uint32_t SetChamberCyclePump(void *, uint8_t v) override { return Call("SetChamberCyclePump", Num(v), nullptr); }
  void SpeakerAndLED(void *, bool s, bool r, bool g, bool b) override {
    events.add("SpeakerAndLED " + Num(s) + Num(r) + Num(g) + Num(b));
  }
  void StopAsyVAdeLiveClearLibUsb(void *h) override {
    events.add("reader stop, flagquit " + Num(flagquit.load()));
    KAVGRIVBASE::StopAsyVAdeLiveClearLibUsb(h);
  }

 private:
  static std::string Num(double v) { return std::to_string(static_cast<long long>(v)); }

  template <class F>
  uint32_t Call(const std::string &name, const std::string &args, F base) {
    events.add(name + " " + args);
    auto it = answers.find(name);
    if (it != answers.end() && it->second != 0) return it->second;
    if constexpr (std::is_same_v<F, std::nullptr_t>) {
      return 0;
    } else {
      return base();
    }
  }
};

// The fixture: the camera's events also receive the simulated camera's requests.
class GrivTest : public Usb3CameraTest<GrivCamera, RecordingModel> {
 protected:
  void SetUp() override {
    Usb3CameraTest::SetUp();
    model->events = &cam->events;
  }
  void TearDown() override {
    model->events = nullptr;
    Usb3CameraTest::TearDown();
  }
};

// The read time-out the fixtures give a camera. The read counts it from the exposure start
// on the scaled clock, which every sleeping thread moves on (the sensor-status thread's
// one-second loop a thousandfold): the real time a large frame takes to be made and read in a
// sanitised build on a loaded machine counts many times over, and a whole-output read of
// 25 MB takes about 130 s of this clock on an idle core. A frame that never comes still ends
// the test within seconds of real time.
inline constexpr uint32_t kReadTimeOutMs = 3'000'000;

// ---- Found and opened through the C API ----
//
//   class MyTest : public kavtest::Usb3ScanTest {};
//   TEST_F(MyTest, X) {
//     Plug(0x5301);                         // the simulated USB3 camera with this product ID
//     Open(LIVE_MODE);                      // found, opened, initialised
//     model->set_frame(...); model->stream(sim::StreamModel::kEndless);
//   }
//
// A camera class of the test's own can stand for a product ID (AddType before Open). The
// camera answers its serial with Serial(3), so its identifier is TestId(3, prefix).
class Usb3ScanTest : public ApiCameraTest {
 protected:
  void TearDown() override {
    if (handle != nullptr) CloseKAVRIN(handle);
    ReleaseLibrary();
    kavdisc::ClearAddedCameraTypes();
    EXPECT_EQ(sim::bus().misuses(), std::vector<std::string>{});
  }

  // The simulated USB3 camera with `product` (a family's model: Model), on an empty bus.
  template <class Model = sim::Usb3CameraModel>
  void Plug(uint16_t product) {
    Plug(product, std::make_shared<Model>());
  }
  // The same with a family's own simulated camera (under another `vendor` where the camera
  // has one).
  void Plug(uint16_t product, std::shared_ptr<sim::Usb3CameraModel> camera, uint16_t vendor = kTestVid) {
    FreshBus();
    model = camera ? std::move(camera) : std::make_shared<sim::Usb3CameraModel>();
    // The camera's time is the library's: its memory fills while the code under test waits.
    model->set_clock([] { return kavtime::steady_us(); });
    model->reply(0xCA, Serial(3), 0x10);
    sim::DeviceInfo info = CameraInfo(2, 4, 9, product);
    info.vid = vendor;
    device = sim::bus().add(info, model);
  }

  // The library starts, finds the camera and opens it in `mode`, initialised.
  void Open(uint8_t mode) {
    ASSERT_NO_FATAL_FAILURE(Find());
    ASSERT_NO_FATAL_FAILURE(OpenId());
    ASSERT_EQ(SetKAVRINStreamMode(handle, mode), 0u);
    model->clear_journal();  // from here on: what the initialisation sends
    ASSERT_EQ(InitKAVRIN(handle), 0u);
    SetKAVRINSingleFrameTimeOut(handle, kReadTimeOutMs);
  }

  // A camera class of the test's own for `product`, found with type code `code`.
  static void AddType(uint16_t product, int32_t code, const char *prefix, kavdisc::CameraMaker make) {
    kavdisc::AddCameraType({kTestVid, product, code, prefix, make});
  }

  std::shared_ptr<sim::Usb3CameraModel> model;
};

// ---- Capture ----
// A camera class of the USB3 base that reads its whole sensor and cuts the region in software
// (as many camera classes do), the images its frames must become, and bounded polls of the
// frame reads.
//
//   kavtest::Image want = kavtest::Expected({8, 4, 20, 10}, 1, 16);   // region of a 16-bit stream
//   kavtest::Image got;
//   ASSERT_EQ(kavtest::PollFrame([&] { return got.Read(*cam, handle, false); }), 0u);
//   EXPECT_EQ(got, want);
// A small camera of the USB3 base: 64 x 48 pixels, 16-bit samples.
class CaptureCamera : public KAVGRIVBASE {
 public:
  static constexpr uint32_t kWidth = 64, kHeight = 48;
  static constexpr int32_t kTypeCode = 4950;  // a USB3 code (image endpoint 0x81) no model has

  CaptureCamera() {
    camtype = kTypeCode;
    ccdimagew = camx = kWidth;
    ccdimageh = camy = kHeight;
    chipoutputbits = 16;
    IsColor = 0;
    flagquit = 1;  // the first exposure starts the stream
  }

  std::set<CONTROL_ID> has = {CAM_BIN1X1MODE, CAM_BIN2X2MODE, CONTROL_GAIN, CONTROL_TRANSFERBIT};

  uint32_t IsChipHasFunction(CONTROL_ID id) override { return has.count(id) ? 0 : KAVRIN_ERROR; }
  // A camera class's setters: the gain marks a change, so that the next frame is dropped.
  uint32_t SetChipGain(void *, double gain) override {
    camgain = gain;
    isgainupdate = 1;
    return KAVRIN_SUCCESS;
  }
  uint32_t SetChipBitsMode(void *, uint32_t bits) override {
    cambits = bits;
    return KAVRIN_SUCCESS;
  }
  uint32_t SetChipExposeTime(void *, double us) override {
    camtime = us;
    return KAVRIN_SUCCESS;
  }
  // The sensor always sends all of itself; the region is cut out of it.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override {
    if (uint64_t{x} + xsize > kWidth / camxbin || uint64_t{y} + ysize > kHeight / camybin) return KAVRIN_ERROR;
    KAVGRIVBASE::SetChipResolution(handle, 0, 0, kWidth / camxbin, kHeight / camybin);
    roixstart = x * camxbin;
    roiystart = y * camybin;
    roixsize = xsize * camxbin;
    roiysize = ysize * camybin;
    curroixstart = x;
    curroiystart = y;
    curroixsize = xsize;
    curroiysize = ysize;
    return KAVRIN_SUCCESS;
  }
};

// A region of the sensor, in unbinned pixels.
struct Region {
  uint32_t x, y, w, h;
};

// A delivered image with its reported sizes.
struct Image {
  uint32_t width = 0, height = 0, bits = 0, channels = 0;
  std::vector<uint8_t> bytes;
  bool operator==(const Image &) const = default;
  friend void PrintTo(const Image &img, std::ostream *os) {
    *os << img.width << " x " << img.height << " x " << img.bits << " bits x " << img.channels << ", "
        << img.bytes.size() << " bytes:";
    for (size_t i = 0; i < std::min<size_t>(img.bytes.size(), 16); ++i) *os << " " << int(img.bytes[i]);
  }

  // One live or single read of `cam` into a buffer of exactly the frame the sizes
  // describe (at most `capacity` bytes until they are known).
  uint32_t Read(KAVBASE &cam, void *handle, bool single, size_t capacity = 64 * 48 * 4 * 3) {
    bytes.assign(capacity, 0);
    const uint32_t r = single ? cam.GetSingleFrame(handle, &width, &height, &bits, &channels, bytes.data())
                              : cam.GetLiveFrame(handle, &width, &height, &bits, &channels, bytes.data());
    bytes.resize(size_t{width} * height * bits / 8 * channels);
    return r;
  }
  // The same through the C API's frame calls.
  uint32_t ReadApi(void *handle, bool single, size_t capacity = 64 * 48 * 4 * 3) {
    bytes.assign(capacity, 0);
    const uint32_t r = single ? GetKAVRINSingleFrame(handle, &width, &height, &bits, &channels, bytes.data())
                              : GetKAVRINLiveFrame(handle, &width, &height, &bits, &channels, bytes.data());
    bytes.resize(size_t{width} * height * bits / 8 * channels);
    return r;
  }
};

// Samples as the host holds them: `bits` 8, 16 or 32 per sample.
inline void PutSample(std::vector<uint8_t> &out, size_t i, uint32_t value, uint32_t bits) {
  std::memcpy(out.data() + i * (bits / 8), &value, bits / 8);
}

// The image a 16-bit stream of sim::Usb3Sample must give for `r`, binned bin x bin by sums
// that saturate at the sample's top, at `bits` (8: the high bytes, 32: widened). A sensor of
// fewer `sample_bits` sends sim::Usb3Word(row, column, sample_bits).
inline Image Expected(Region r, uint32_t bin, uint32_t bits, uint32_t sample_bits = 16) {
  Image img{r.w / bin, r.h / bin, bits, 1, {}};
  img.bytes.assign(size_t{img.width} * img.height * bits / 8, 0);
  const uint32_t top = bits == 8 ? 255 : 65535;
  for (uint32_t i = 0; i < img.height; ++i) {
    for (uint32_t j = 0; j < img.width; ++j) {
      uint32_t sum = 0;
      for (uint32_t a = 0; a < bin; ++a) {
        for (uint32_t b = 0; b < bin; ++b) {
          const uint16_t s = sim::Usb3Word(r.y + i * bin + a, r.x + j * bin + b, sample_bits);
          sum += bits == 8 ? s >> 8 : s;
        }
      }
      PutSample(img.bytes, size_t{i} * img.width + j, bin == 1 || bits == 32 ? sum : std::min(sum, top), bits);
    }
  }
  return img;
}

// The image a colour camera's 16-bit stream of sim::Usb3Sample must give for `r` binned
// bin x bin by colour: each sample of the binned mosaic is the saturating sum of the bin x bin
// samples of its own colour site (the same row and column parity) in the 2 bin x 2 bin block
// of the region it stands for; an odd last binned row or column is 0. At `bits` 8 the high
// bytes are summed.
inline Image ExpectedColourBin(Region r, uint32_t bin, uint32_t bits, uint32_t sample_bits = 16) {
  Image img{r.w / bin, r.h / bin, bits, 1, {}};
  img.bytes.assign(size_t{img.width} * img.height * bits / 8, 0);
  const uint32_t top = bits == 8 ? 255 : 65535;
  for (uint32_t i = 0; i < img.height / 2 * 2; ++i) {
    for (uint32_t j = 0; j < img.width / 2 * 2; ++j) {
      // The site (i % 2, j % 2) of the 2 x 2 cell (i / 2, j / 2) of the binned mosaic.
      uint32_t sum = 0;
      for (uint32_t a = 0; a < bin; ++a) {
        for (uint32_t b = 0; b < bin; ++b) {
          const uint32_t row = 2 * ((i / 2) * bin + a) + i % 2, column = 2 * ((j / 2) * bin + b) + j % 2;
          const uint16_t s = sim::Usb3Word(r.y + row, r.x + column, sample_bits);
          sum += bits == 8 ? s >> 8 : s;
        }
      }
      PutSample(img.bytes, size_t{i} * img.width + j, std::min(sum, top), bits);
    }
  }
  return img;
}

// The image a 16-bit stream of sim::Usb3Sample must give for `r` binned bin x bin by averaging:
// each sample the truncated mean of its bin x bin neighbouring samples.
inline Image ExpectedMean(Region r, uint32_t bin) {
  Image img{r.w / bin, r.h / bin, 16, 1, {}};
  img.bytes.assign(size_t{img.width} * img.height * 2, 0);
  for (uint32_t i = 0; i < img.height; ++i)
    for (uint32_t j = 0; j < img.width; ++j) {
      uint64_t sum = 0;
      for (uint32_t a = 0; a < bin; ++a)
        for (uint32_t b = 0; b < bin; ++b) sum += sim::Usb3Sample(r.y + i * bin + a, r.x + j * bin + b);
      PutSample(img.bytes, size_t{i} * img.width + j, static_cast<uint32_t>(sum / (bin * bin)), 16);
    }
  return img;
}

// The same region demosaiced with Bayer pattern `pattern` (three 16-bit channels).
inline Image ExpectedDemosaic(Region r, uint8_t pattern, uint32_t sample_bits = 16) {
  const Image plain = Expected(r, 1, 16, sample_bits);
  Image img{r.w, r.h, 16, 3, std::vector<uint8_t>(plain.bytes.size() * 3)};
  std::vector<uint8_t> source = plain.bytes;
  kavimage::KAVRINDemosaic(source.data(), r.w, r.h, 16, img.bytes.data(), pattern);
  return img;
}

// Where two frames first differ ("" when they do not), without printing megabytes.
inline std::string FirstDifference(const std::vector<uint8_t> &got, const std::vector<uint8_t> &want, size_t from = 0) {
  if (got.size() != want.size()) return "size " + std::to_string(got.size()) + " != " + std::to_string(want.size());
  for (size_t i = from; i < got.size(); ++i)
    if (got[i] != want[i])
      return "byte " + std::to_string(i) + ": " + std::to_string(got[i]) + " != " + std::to_string(want[i]);
  return "";
}

// A camera class of Usb3CameraTest made ready to read live frames as the scan and the API's
// set-up would make it: slot 0's frame queue, the camera's product and type code, its frame
// buffers.
inline void ReadyForLiveFrames(KAVBASE &cam, uint16_t product, int32_t type_code) {
  ASSERT_TRUE(cydev[0].imagequeue.Initialize(8 << 20));
  cam.campid = product;
  cam.camtype = type_code;
  cam.InitRawRoiArray(0);
}

// Polls `read` until it answers anything but KAVRIN_ERROR (no frame yet), at most 10 s of
// real time; answers its last answer.
inline uint32_t PollFrame(const std::function<uint32_t()> &read, int limit_ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  uint32_t r = KAVRIN_ERROR;
  while ((r = read()) == KAVRIN_ERROR && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  return r;
}

}  // namespace kavtest
