// A camera for the tests of the geometry, bit-depth and read-mode calls: it records every
// operation those calls (and the open, initialisation and live start of a device reset)
// reach, in order, with its arguments and handle, and answers what the test sets.
#pragma once

#include <libusb.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "camera/kavbase.h"
#include "kavrin.h"

namespace kavtest {

class GeometrySpy : public KAVBASE {
 public:
  static constexpr uint32_t kAnswer = 0x12345678;
  // The handle a connect gives the camera.
  static inline void *const kOpenedHandle = reinterpret_cast<void *>(uintptr_t{0x6100});

  std::vector<std::string> calls;  // "Operation arg arg ..." in call order
  std::vector<void *> handles;     // the handle each call received
  uint32_t answer = kAnswer;       // what every operation answers unless `answers` names it
  std::map<std::string, uint32_t> answers;
  bool throws = false;             // the recorded operations throw
  uint32_t modes = 3;              // the count the read-mode count writes
  std::string mode_name = "HIGH GAIN MODE";  // the name written (at most KAVRIN_READMODE_NAME_MAX bytes, no NUL)
  uint32_t connect_answer = 0;     // ConnectCamera's answer

  GeometrySpy() {
    ccdchipw = 13.2;
    ccdchiph = 8.8;
    ccdimagew = 5496;
    ccdimageh = 3672;
    ccdpixelw = 2.4;
    ccdpixelh = 2.5;
    cambits = 16;
    onlyStartX = 12, onlyStartY = 8, onlySizeX = 5472, onlySizeY = 3648;
    overScanStartX = 0, overScanStartY = 1, overScanSizeX = 12, overScanSizeY = 3670;
    curroixstart = 100, curroiystart = 200, curroixsize = 640, curroiysize = 480;
  }

  // ---- What the calls under test reach ----
  uint32_t SetChipResolution(void *h, uint32_t x, uint32_t y, uint32_t w, uint32_t ht) override {
    return Rec(h, "SetChipResolution", x, y, w, ht);
  }
  uint32_t SetChipBinMode(void *h, uint32_t x, uint32_t y) override { return Rec(h, "SetChipBinMode", x, y); }
  uint32_t SetChipBitsMode(void *h, uint32_t bits) override { return Rec(h, "SetChipBitsMode", bits); }
  void displayImageDataInfo(uint32_t a, uint32_t b, int32_t c, int32_t d, int32_t e) override {
    Rec(nullptr, "displayImageDataInfo", a, b, c, d, e);
  }
  uint32_t GetFWVersion(void *h, uint8_t *version) override {
    for (int i = 0; i < KAVRIN_FW_VERSION_LEN; ++i) version[i] = static_cast<uint8_t>(0x20 + i);
    return Rec(h, "GetFWVersion");
  }
  uint32_t GetFPGAVersion(void *h, uint8_t which, uint8_t *version) override {
    for (int i = 0; i < KAVRIN_FPGA_VERSION_LEN; ++i) version[i] = static_cast<uint8_t>(0x40 + i);
    return Rec(h, "GetFPGAVersion", int{which});
  }
  uint32_t GetNumberOfReadModes(void *h, uint32_t *count) override {
    *count = modes;
    return Rec(h, "GetNumberOfReadModes");
  }
  uint32_t GetReadModeResolution(void *h, uint32_t mode, uint32_t *w, uint32_t *ht) override {
    *w = 1000 + mode;
    *ht = 2000 + mode;
    return Rec(h, "GetReadModeResolution", mode);
  }
  // The buffer holds KAVRIN_READMODE_NAME_MAX bytes.
  uint32_t GetReadModeName(void *h, uint32_t mode, char *name) override {
    memcpy(name, mode_name.data(), std::min<size_t>(mode_name.size(), KAVRIN_READMODE_NAME_MAX));
    return Rec(h, "GetReadModeName", mode);
  }
  uint32_t SetReadMode(void *h, uint32_t mode) override { return Rec(h, "SetReadMode", mode); }
  uint32_t GetReadMode(void *h, uint32_t *mode) override {
    *mode = 2;
    return Rec(h, "GetReadMode");
  }

  // ---- Open, initialisation, stream mode and live start (no device behind) ----
  uint32_t ConnectCamera(libusb_device *, libusb_device_handle **handle) override {
    Rec(nullptr, "ConnectCamera");
    if (connect_answer == 0) *handle = static_cast<libusb_device_handle *>(kOpenedHandle);
    return connect_answer;
  }
  uint32_t DisConnectCamera(void *h) override { return Rec(h, "DisConnectCamera"); }
  uint32_t SetStreamMode(void *h, uint8_t mode) override {
    streammode = mode;
    return Rec(h, "SetStreamMode", int{mode});
  }
  void InitCameraConstructParam() override { Rec(nullptr, "InitCameraConstructParam"); }
  uint32_t InitRawRoiArray(uint32_t) override { return Rec(nullptr, "InitRawRoiArray"); }
  uint32_t InitChipRegs(void *h) override { return Rec(h, "InitChipRegs"); }
  void GetSensorWorkingStatus(void *) override {}
  void FeedWatchDog(void *) override {}
  uint32_t IsChipHasFunction(CONTROL_ID) override { return KAVRIN_ERROR; }
  uint32_t StopLiveExposure(void *h) override { return Rec(h, "StopLiveExposure"); }
  uint32_t CancelExposingAndReadout(void *h) override { return Rec(h, "CancelExposingAndReadout"); }
  uint32_t StopRemainingTimesCount(void *) override { return 0; }
  uint32_t BeginLiveExposure(void *h) override { return Rec(h, "BeginLiveExposure"); }

  // The calls whose operation name starts with `prefix`, in order.
  std::vector<std::string> Named(const std::string &prefix) const {
    std::vector<std::string> out;
    for (const std::string &c : calls)
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }
  void Forget() {
    calls.clear();
    handles.clear();
  }

 private:
  template <class... A>
  uint32_t Rec(void *h, const char *op, A... args) {
    std::ostringstream out;
    out << op;
    ((out << ' ' << args), ...);
    calls.push_back(out.str());
    handles.push_back(h);
    if (throws) throw std::runtime_error(op);
    auto it = answers.find(op);
    return it == answers.end() ? answer : it->second;
  }
};

}  // namespace kavtest
