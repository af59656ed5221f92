#include "camera/kavstartup.h"

namespace kavstartup {

void SetChip(KAVBASE &cam, const Chip &chip) {
  cam.camx = cam.ccdimagew = chip.width;
  cam.camy = cam.ccdimageh = chip.height;
  cam.ccdchipw = chip.chip_w_mm;
  cam.ccdchiph = chip.chip_h_mm;
  cam.ccdpixelw = cam.ccdpixelh = chip.pixel_um;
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
