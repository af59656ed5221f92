// The simulated LOD camera: the cooled USB3 DDR camera whose sensor sends rows of 7400
// 16-bit samples (14-bit data, most significant byte first).
//
// Single frames. Once the FPGA's crop rows (registers 45-46) say the whole output (4976),
// every idle release makes the frame memory hold a first block that ends with the marker
// EE 11 DD 22 at 16 KiB, then the whole 4956-row output (padded to whole 2 KiB units), whose raw row i, column j is
// Usb3Sample(i, j) (usb3_frames.h): a single-frame region (x, y) cut without the overscan
// removal is Usb3Sample(y + r, x + c).
//
// Live. With any other crop the camera streams on its image endpoint from the next idle
// release on (the camera takes no stream request): frames of 7400 x rows samples whose raw
// row i, column j shows the image pixel of sensor row start + i - 48, column j - 4, where
// start is the sensor's crop start (sensor registers 8-9, written with wValue 2). A live
// region (x, y) with an even y is thus Usb3Sample(y + r, x + c).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "sim/usb3/usb3_ddr_model.h"

namespace sim {

class LodModel : public Usb3DdrCameraModel {
 public:
  static constexpr uint32_t kWidth = 7400, kHeight = 4956;
  static constexpr uint32_t kWholeCropRows = 4976;
  static constexpr uint32_t kTopMargin = 48, kLeftMargin = 4;
  static constexpr uint16_t kSensorTarget = 2;

  LodModel();

  // Sensor writes (wValue 2) in order.
  std::vector<RegWrite> sensor_writes() const;
  // The value of a 16-bit setting the sensor holds at registers `low`, `low` + 1.
  uint32_t sensor16(uint16_t low) const;
  // The FPGA sensor-write table entry k as (sensor register, value).
  std::pair<uint16_t, uint16_t> table_entry(uint32_t k) const;
  // Whether the camera streams live frames now.
  bool live_streaming() const;

 protected:
  void written(const RegWrite &w) override;
  bool endpoint_streams() const override;

 private:
  mutable std::mutex geometry_mu_;
  uint32_t crop_rows_ = 0;
  uint32_t crop_start_ = 0;
  bool live_ = false;
  bool single_built_ = false;
  uint32_t live_rows_ = 0, live_start_ = 0;  // the geometry the stream was started with
};

}  // namespace sim
