// A camera for the Python tests of the simulator build of tovix_kavrin.kavrindriver, built
// into that module only and reached from Python through ctypes on the module's own file.
//
//   pycam_setup()            the test clock (scaled) and the camera type, before the first
//                            list_devices(); once per process
//   pycam_wait_listener()    after the library start: 0 once its hot-plug listener runs, so
//                            that a camera plugged in from then on is found
//   id = pycam_plug()        plugs the camera into the simulated bus
//   pycam_stream(id, n)      the camera sends n more live frames
//   pycam_frame(buf, n)      the sensor's pixels, row by row, as numbers
//
// The camera: a mono sensor of 48 x 32 pixels whose pixel (row, column) is row x 256 +
// column, sent high byte first. A single exposure starts with low-level command 0xA6, upon
// which the device puts one frame on bulk endpoint 0x81; live frames come from the readout on
// endpoint 0x82, each followed by the marker EE 11 DD 22 (the framing the readout uses for
// the device's product ID). The class turns the raw frame into the caller's frame with the
// shared raw pipeline (byte order, region, binning) and keeps the high byte of each sample
// in 8-bit mode.
#include <libusb.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "camera/kavbase.h"
#include "discovery/kavrin_classes.h"
#include "kavrin.h"
#include "sim/bus.h"
#include "sim/stream_model.h"
#include "support/scan_camera.h"
#include "support/test_clock.h"
#include "support/wait.h"
#include "transport/cmosdll.h"

#define PYCAM_API extern "C" __attribute__((visibility("default")))

namespace {

// A product ID whose live framing the readout knows: header type 933, frame then marker.
constexpr uint16_t kPid = 0xC414;
constexpr int32_t kTypeCode = 9940;
constexpr const char *kPrefix = "KAVPYTEST-";
constexpr uint8_t kSerialFirst = 0x3;
constexpr uint32_t kWidth = 48, kHeight = 32;
constexpr uint32_t kRawBytes = kWidth * kHeight * 2;
constexpr uint8_t kFrameEndpoint = 0x81;
constexpr uint8_t kLiveEndpoint = 0x82;  // the readout's endpoint for this type code
constexpr unsigned kReadTimeoutMs = 1000;
constexpr double kMaxGain = 100.0;
constexpr uint8_t kExposureStart = 0xA6;  // byte 0 of the low-level block

uint16_t Pixel(uint32_t row, uint32_t col) { return static_cast<uint16_t>(row * 256 + col); }

void FillRaw(uint8_t *frame, uint32_t length, uint64_t) {
  for (uint32_t i = 0; i + 1 < length && i / 2 < kWidth * kHeight; i += 2) {
    const uint16_t v = Pixel(i / 2 / kWidth, i / 2 % kWidth);
    frame[i] = static_cast<uint8_t>(v >> 8);
    frame[i + 1] = static_cast<uint8_t>(v & 0xFF);
  }
}

std::vector<uint8_t> RawFrame() {
  std::vector<uint8_t> raw(kRawBytes);
  FillRaw(raw.data(), kRawBytes, 0);
  return raw;
}

class PyTestCamera : public KAVBASE {
 public:
  PyTestCamera() {
    usbtype = KAVCAM::LIBUSB;
    IsColor = 0;
    ccdchipw = 0.18;
    ccdchiph = 0.12;
    ccdpixelw = ccdpixelh = 3.75;
    ccdimagew = chipoutputsizex = camx = roixsize = onlySizeX = kWidth;
    ccdimageh = chipoutputsizey = camy = roiysize = onlySizeY = kHeight;
    chipoutputbits = cambits = 16;
  }

  uint32_t IsChipHasFunction(CONTROL_ID id) override {
    static constexpr CONTROL_ID kHas[] = {CONTROL_GAIN,   CONTROL_EXPOSURE, CONTROL_TRANSFERBIT, CAM_BIN1X1MODE,
                                          CAM_BIN2X2MODE, CAM_8BITS,        CAM_16BITS,          CAM_SINGLEFRAMEMODE,
                                          CAM_LIVEVIDEOMODE};
    return std::find(std::begin(kHas), std::end(kHas), id) != std::end(kHas) ? 0 : KAVRIN_ERROR;
  }
  uint32_t GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) override {
    *min = 0;
    *max = id == CONTROL_GAIN ? kMaxGain : 3.6e9;
    *step = 1;
    return 0;
  }
  uint32_t InitChipRegs(void *handle) override {
    LowLevelA0(handle, streammode == 0 ? 1 : 0, 0, 0, 0);
    return 0;
  }
  uint32_t SetChipGain(void *handle, double gain) override {
    if (!(gain >= 0 && gain <= kMaxGain)) return KAVRIN_ERROR;
    camgain = gain;
    isgainupdate = 1;
    LowLevelA4(handle, static_cast<uint16_t>(gain), 0, 0, 0, 0, 0);
    return 0;
  }
  uint32_t SetChipExposeTime(void *handle, double us) override {
    camtime = us;
    isexposureupdate = 1;
    LowLevelA3(handle, static_cast<uint32_t>(std::clamp(us, 0.0, 4294967295.0)));
    return 0;
  }
  uint32_t SetChipResolution(void *, uint32_t x, uint32_t y, uint32_t w, uint32_t h) override {
    if (w == 0 || h == 0 || w > kWidth || x > kWidth - w || h > kHeight || y > kHeight - h) return KAVRIN_ERROR;
    roixstart = x;
    roiystart = y;
    roixsize = w;
    roiysize = h;
    isresolutionupdate = 1;
    return 0;
  }
  uint32_t SetChipBitsMode(void *, uint32_t bits) override {
    if (bits != 8 && bits != 16) return KAVRIN_ERROR;
    cambits = bits;
    isdepthupdate = 1;
    return 0;
  }

  uint32_t BeginSingleExposure(void *handle) override {
    flagquit = 0;
    LowLevelA6(handle, 0);
    return 0;
  }
  uint32_t GetSingleFrame(void *handle, uint32_t *w, uint32_t *h, uint32_t *bits, uint32_t *channels,
                          uint8_t *image) override {
    if (!rawarray || rawarray_mem_len < kRawBytes) return KAVRIN_ERROR;
    std::memset(rawarray.get(), 0, kRawBytes);
    int moved = 0;
    const int code = libusb_bulk_transfer(static_cast<libusb_device_handle *>(handle), kFrameEndpoint, rawarray.get(),
                                          static_cast<int>(kRawBytes), &moved, kReadTimeoutMs);
    if (code != 0 || moved != static_cast<int>(kRawBytes)) return KAVRIN_ERROR;
    return Deliver(handle, w, h, bits, channels, image);
  }
  uint32_t BeginLiveExposure(void *handle) override {
    InitAsyVAdeLive(handle, kWidth, kHeight, 16, kRawBytes);
    return KAVBASE::BeginLiveExposure(handle);
  }
  uint32_t GetLiveFrame(void *handle, uint32_t *w, uint32_t *h, uint32_t *bits, uint32_t *channels,
                        uint8_t *image) override {
    if (!rawarray || rawarray_mem_len < kRawBytes) return KAVRIN_ERROR;
    if (ReadAsyVAdeLiveFrame(handle, rawarray.get(), nullptr) != static_cast<int32_t>(kRawBytes)) return KAVRIN_ERROR;
    return Deliver(handle, w, h, bits, channels, image);
  }

  static KAVBASE *Make(const kavdisc::CameraArgs &) { return new PyTestCamera(); }

 private:
  // The raw frame in rawarray into the caller's image: host byte order, region, binning,
  // then the high byte of each sample in 8-bit mode.
  uint32_t Deliver(void *handle, uint32_t *w, uint32_t *h, uint32_t *bits, uint32_t *channels, uint8_t *image) {
    SingleRAWimageProcess(handle, rawarray.get(), kWidth, kHeight, 16, roiarray.get(), roixstart, roiystart, roixsize,
                          roiysize, image, 1, false);
    *w = roixsize / std::max(camxbin, 1u);
    *h = roiysize / std::max(camybin, 1u);
    if (cambits == 8) ImgProcess_RAW16_TO_RAW8(image, *w, *h);
    *bits = cambits;
    *channels = 1;
    return 0;
  }
};

// The device: the serial the scan asks for, every other request taken, a frame on endpoint
// 0x81 at each exposure start, live frames on demand.
std::shared_ptr<sim::StreamModel> NewModel() {
  auto model = std::make_shared<sim::StreamModel>(kLiveEndpoint, kRawBytes, std::vector<uint8_t>{0xEE, 0x11, 0xDD, 0x22},
                                                  FillRaw);
  model->answer({0xC0, 0xCA, 0x10, 0x10}, sim::Answer::bytes(kavtest::Serial(kSerialFirst)),
                sim::ScriptedModel::kForever);
  sim::StreamModel *m = model.get();  // the handler lives inside the model
  model->on_control([m](const sim::Setup &s, std::span<uint8_t> data) {
    if (s.is_in()) {
      std::fill(data.begin(), data.end(), 0);
    } else if (s.request == 0xD1 && !data.empty() && data[0] == kExposureStart) {
      m->push_in(kFrameEndpoint, RawFrame());
    }
    return sim::Reply::ok(data.size());
  });
  return model;
}

}  // namespace

PYCAM_API int pycam_setup(void) {
  try {
    // Never freed: the library's threads read the clock until the process ends.
    static kavtest::ScaledClock *clock = new kavtest::ScaledClock(1000);
    kavtime::install(clock);
    kavdisc::AddCameraType({kavtest::kTestVid, kPid, kTypeCode, kPrefix, &PyTestCamera::Make});
    return 0;
  } catch (...) {
    return -1;
  }
}

PYCAM_API int pycam_wait_listener(void) { return kavtest::WaitForListener() ? 0 : -1; }

PYCAM_API int pycam_plug(void) {
  try {
    return sim::bus().add(kavtest::CameraInfo(1, 4, 9, kPid), NewModel());
  } catch (...) {
    return -1;
  }
}

PYCAM_API int pycam_stream(int device, unsigned long long frames) {
  try {
    auto model = std::dynamic_pointer_cast<sim::StreamModel>(sim::bus().model(device));
    if (!model) return -1;
    model->stream(frames);
    return 0;
  } catch (...) {
    return -1;
  }
}

// Writes the sensor's pixels, row by row, into `pixels` when it holds `count` of them;
// answers the number of pixels.
PYCAM_API size_t pycam_frame(uint16_t *pixels, size_t count) {
  if (pixels != nullptr && count >= size_t{kWidth} * kHeight)
    for (uint32_t row = 0; row < kHeight; ++row)
      for (uint32_t col = 0; col < kWidth; ++col) pixels[size_t{row} * kWidth + col] = Pixel(row, col);
  return size_t{kWidth} * kHeight;
}

PYCAM_API void pycam_geometry(unsigned *width, unsigned *height) {
  *width = kWidth;
  *height = kHeight;
}

PYCAM_API const char *pycam_id(void) {
  static const std::string id = kavtest::TestId(kSerialFirst, kPrefix);
  return id.c_str();
}
