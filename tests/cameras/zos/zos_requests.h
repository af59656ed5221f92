// The GPS-timed cameras' tests: their product IDs, their requests in short and their areas.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/usb3/usb3_camera_model.h"

namespace zostest {

// The cameras' product IDs.
inline constexpr uint16_t kZos = 0xD992, kMovu = 0xC254;

// One request in short: a command block by its code ("a0"), an FPGA write as "fpga <reg>=<v>"
// ("fpga2" for the second set), a sensor write as "cmos <reg>=<byte>", the LED-calibration
// pulse with its position, any other as "<request> v<value> i<index>".
inline std::string Short(const sim::Usb3Request &r) {
  char text[64];
  if (r.setup.request == 0xD1 && !r.data.empty()) {
    std::snprintf(text, sizeof text, "a%x", r.data[0] & 0x0F);
  } else if (r.setup.request == 0xB9 || r.setup.request == 0xBD) {
    std::snprintf(text, sizeof text, "fpga%s %u=%u", r.setup.request == 0xBD ? "2" : "", r.setup.index, r.setup.value);
  } else if (r.setup.request == 0xB8 && r.data.size() == 1) {
    std::snprintf(text, sizeof text, "cmos 0x%x=%u", r.setup.index, r.data[0]);
  } else if (r.setup.request == 0xDA && r.data.size() == 8) {
    const uint32_t pos = uint32_t{r.data[4]} << 24 | uint32_t{r.data[5]} << 16 | uint32_t{r.data[6]} << 8 | r.data[7];
    std::snprintf(text, sizeof text, "da v%u pos %u", r.setup.value, pos);
  } else {
    std::snprintf(text, sizeof text, "%x v%u i%u", r.setup.request, r.setup.value, r.setup.index);
  }
  return text;
}

// The journal of `model` in short, then cleared.
template <class Model>
std::vector<std::string> Sent(Model &model) {
  std::vector<std::string> out;
  for (const sim::Usb3Request &r : model.journal()) out.push_back(Short(r));
  model.clear_journal();
  return out;
}

// The effective area, then the overscan area: start x, start y, width, height each.
template <class Camera>
std::vector<uint32_t> Areas(const Camera &c) {
  return {c.onlyStartX,     c.onlyStartY,     c.onlySizeX,     c.onlySizeY,
          c.overScanStartX, c.overScanStartY, c.overScanSizeX, c.overScanSizeY};
}

}  // namespace zostest
