// The generic USB3 camera on the simulated bus, for the Python tests of the simulator build of
// tovix_kavrin.kavrindriver: built into that module only and reached from Python through
// ctypes on the module's own file.
//
//   pycam_setup()                  the test clock (scaled) and no PCIe card, before the first
//                                  list_devices(); once per process
//   pycam_wait_listener()          after the library start: 0 once its hot-plug listener
//                                  runs, so that a camera plugged in from then on is found
//   id = pycam_plug()              plugs the camera in under the generic camera's product ID
//   pycam_send(id, w, h, bits)     the frame the camera sends from now on: its w x h window
//   pycam_stream(id, n)            the camera sends n more frames (live mode; a single
//                                  exposure's stream request starts an endless stream)
//   pycam_quiet(id)                the camera sends nothing more, not even the rest of a
//                                  period an earlier stream had begun
//   pycam_pixels(w, h, bits, out)  the window's samples as numbers, row by row
//   pycam_clear_log()              forgets the bus's request log, which grows with every
//                                  transfer (a streaming camera's readout makes many)
//
// The generic camera programs nothing: it streams frames of the window it was set to by
// itself, 16-bit samples most significant byte first or 8-bit ones.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sim/bus/bus.h"
#include "sim/pcie/fpga_sim.h"
#include "sim/usb3/usb3_camera_model.h"
#include "sim/usb3/usb3_frames.h"
#include "support/api_camera.h"
#include "support/test_env.h"

#define PYCAM_API extern "C" __attribute__((visibility("default")))

namespace {

constexpr uint16_t kGenericPid = 0x5301;
constexpr const char *kGenericPrefix = "KAVDevelopDev-";
constexpr uint8_t kSerialFirst = 0x3;

std::shared_ptr<sim::Usb3CameraModel> Model(int device) {
  return std::dynamic_pointer_cast<sim::Usb3CameraModel>(sim::bus().model(device));
}

}  // namespace

PYCAM_API int pycam_setup(void) {
  try {
    // Never freed: the library's threads read the clock until the process ends.
    static kavtest::ScaledClock *clock = new kavtest::ScaledClock(1000);
    kavtime::install(clock);
    fpgasim::reset();
    fpgasim::fail_list(true);  // no PCIe card: the scan looks at the USB bus only
    return 0;
  } catch (...) {
    return -1;
  }
}

PYCAM_API int pycam_wait_listener(void) { return kavtest::WaitForListener() ? 0 : -1; }

PYCAM_API int pycam_plug(void) {
  try {
    sim::bus().set_log_limit(64);  // frames may be large; requests are short
    auto model = std::make_shared<sim::Usb3CameraModel>();
    model->reply(0xCA, kavtest::Serial(kSerialFirst), 0x10);
    return sim::bus().add(kavtest::CameraInfo(2, 4, 9, kGenericPid), model);
  } catch (...) {
    return -1;
  }
}

PYCAM_API int pycam_send(int device, unsigned width, unsigned height, unsigned bits) {
  try {
    auto model = Model(device);
    if (!model || (bits != 8 && bits != 16)) return -1;
    model->set_frame(width * height * bits / 8, sim::Usb3Frame(width, height, bits));
    return 0;
  } catch (...) {
    return -1;
  }
}

PYCAM_API int pycam_stream(int device, unsigned long long frames) {
  try {
    auto model = Model(device);
    if (!model) return -1;
    model->stream(frames);
    return 0;
  } catch (...) {
    return -1;
  }
}

PYCAM_API int pycam_quiet(int device) {
  try {
    auto model = Model(device);
    if (!model) return -1;
    model->discard();
    return 0;
  } catch (...) {
    return -1;
  }
}

PYCAM_API void pycam_pixels(unsigned width, unsigned height, unsigned bits, uint16_t *out) {
  for (uint32_t r = 0; r < height; ++r)
    for (uint32_t c = 0; c < width; ++c)
      out[size_t{r} * width + c] = bits == 8 ? sim::Usb3Sample8(r, c) : sim::Usb3Sample(r, c);
}

PYCAM_API void pycam_clear_log(void) { sim::bus().clear_log(); }

PYCAM_API const char *pycam_id(void) {
  static const std::string id = kavtest::TestId(kSerialFirst, kGenericPrefix);
  return id.c_str();
}
