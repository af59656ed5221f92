#include "camera/kavstartup.h"

namespace kavstartup {

void SetChip(KAVBASE &cam, const Chip &chip) {
  cam.camx = cam.ccdimagew = chip.width;
  cam.camy = cam.ccdimageh = chip.height;
  cam.ccdchipw = chip.chip_w_mm;
  cam.ccdchiph = chip.chip_h_mm;
  cam.ccdpixelw = cam.ccdpixelh = chip.pixel_um;
}

void Apply(KAVBASE &cam, const Values &v) {
  // Each given field into its member; the order does not matter, no two fields share one.
  const auto store = [](auto &member, const auto &value) {
    if (value) member = *value;
  };
  store(cam.usbep, v.usbep);
  store(cam.intreadlength, v.intreadlength);
  store(cam.cambits, v.cambits);
  store(cam.chipoutputbits, v.chipoutputbits);
  store(cam.camchannels, v.camchannels);
  store(cam.usbspeed, v.usbspeed);
  if (v.chip) SetChip(cam, *v.chip);
  store(cam.usbtraffic, v.usbtraffic);
  store(cam.camtime, v.camtime);
  store(cam.camtime_in_ms, v.camtime_in_ms);
  store(cam.camgain, v.camgain);
  store(cam.camoffset, v.camoffset);
  store(cam.camred2green, v.red);
  store(cam.camgreen, v.green);
  store(cam.camblue2green, v.blue);
  store(cam.debayerformat, v.debayerformat);
  store(cam.flagquit, v.flagquit);
  store(cam.streammode, v.streammode);
  store(cam.focusmodeon, v.focusmodeon);
  store(cam.camxbin, v.bin);
  store(cam.camybin, v.bin);
  if (v.pid) {
    cam.Proportion = v.pid->proportion;
    cam.Integral = v.pid->integral;
    cam.Derivative = v.pid->derivative;
    cam.PrevErr0r = cam.LastErr0r = 0;
  }
  store(cam.lastPWM, v.lastPWM);
}

Chip ChipOf(uint32_t width, uint32_t height, double chip_w_mm, double chip_h_mm, double pixel_um) {
  return {width, height, chip_w_mm != 0 ? chip_w_mm : width * pixel_um / 1000,
          chip_h_mm != 0 ? chip_h_mm : height * pixel_um / 1000, pixel_um};
}

void SetChipFromPixels(KAVBASE &cam, uint32_t width, uint32_t height, double pixel_um) {
  SetChip(cam, {width, height, width * pixel_um / 1000, height * pixel_um / 1000, pixel_um});
}

void StartUsb2Stream(KAVBASE &cam, uint8_t usbep, double gain) {
  cam.usbep = usbep;
  cam.intreadlength = 64;
  cam.cambits = 8;
  cam.camchannels = 1;
  cam.usbtraffic = 30.0;
  cam.usbspeed = 0;
  cam.camtime = 20000.0;
  cam.camgain = gain;
}

void SetSensorDefaults(KAVBASE &cam, uint32_t width, uint32_t height, double pixel_um, uint32_t usbspeed) {
  cam.intreadlength = 64;
  cam.camx = cam.ccdimagew = width;
  cam.camy = cam.ccdimageh = height;
  cam.ccdpixelw = cam.ccdpixelh = pixel_um;
  cam.camchannels = 1;
  cam.usbspeed = usbspeed;
  cam.streammode = 0;
  cam.resolutionmode = 0;
}

}  // namespace kavstartup
