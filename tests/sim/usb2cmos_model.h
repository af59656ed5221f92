// A USB2 CMOS camera of the sensor-bridge family (the KAVDORBASE cameras): its identification
// record, its 16-bit sensor registers behind requests 0xBB (write) and 0xB7 (read), the
// transfer depth of request 0xCD, and the image stream that request 0xB3 starts.
//
// Frames. After 0xB3 the camera sends one period per frame on endpoint 0x82: the window the
// registers select, 8 bits a pixel or (depth 1) 12-bit samples in two bytes, high byte first
// with the low four bits in the second byte; then the marker block AA 11 CC EE and one
// temperature byte. The window and depth are taken from the registers when a period begins.
// Pixels are a known function of the sensor row and column (Pixel8, Pixel12), so a test can
// check every crop, byte swap and correction of the host against what the camera sent.
// Periods are made as the host reads them, `frames(n)` more at a time.
//
// Everything else is answered as a camera would: other OUT requests are taken whole (the bus
// log keeps their bytes), other IN requests answer zeros. Scripts added with answer() come
// first, so a test can still make a request fail.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "sim/scripted_model.h"

namespace sim {

class Usb2CmosModel : public ScriptedModel {
 public:
  static constexpr uint8_t kImageEndpoint = 0x82;
  static constexpr uint8_t kFrameTemperature = 24;

  // The window a period carries, in sensor rows and columns.
  struct Window {
    uint32_t row = 0, column = 0, width = 0, height = 0;
  };
  // Where a sensor keeps its window: KAVDOR's rule is the default (0x01 first row, 0x02 first
  // column, 0x03 height - 1, 0x04 width - 1).
  using WindowRule = std::function<Window(const std::map<uint16_t, uint16_t> &registers)>;

  // The identification record answers `model` and `colour` (bytes 0 and 1); the serial
  // is 16 bytes from `serial_first` on.
  explicit Usb2CmosModel(uint8_t model, uint8_t colour = 0, uint8_t serial_first = 1);

  // ---- The sensor ----
  // The dark columns at each end of the widest read-out, and their level in row r.
  static constexpr uint32_t kDarkLeft = 15, kDarkRight = 8, kSensorColumns = 1312;
  static uint8_t Black(uint32_t row) { return static_cast<uint8_t>(16 + row % 4); }
  // 8-bit pixel at a sensor row and column: the black level, plus the light on image columns.
  static uint8_t Pixel8(uint32_t row, uint32_t column);
  // The light alone (what the row-noise correction leaves, less its lift of 10).
  static uint8_t Light8(uint32_t row, uint32_t column) { return static_cast<uint8_t>((row * 7 + column * 3) % 200); }
  // 12-bit sample at a sensor row and column.
  static uint16_t Pixel12(uint32_t row, uint32_t column) { return static_cast<uint16_t>((row * 37 + column * 11) % 4096); }

  uint16_t reg(uint16_t reg) const;
  void set_reg(uint16_t reg, uint16_t value);
  void set_window_rule(WindowRule rule);
  // Sensor register writes in the order they came.
  std::vector<std::pair<uint16_t, uint16_t>> writes() const;
  void clear_writes();

  // ---- The stream ----
  // Sends `n` more periods while streaming.
  void frames(uint64_t n);
  uint64_t frames_begun() const;
  uint32_t stream_starts() const;  // 0xB3 requests
  Window window() const;           // what the next period will carry
  uint32_t depth_bytes() const;    // bytes a pixel: 1 or 2

  Reply in(uint8_t endpoint, std::span<uint8_t> buffer, Pipe pipe) override;

 private:
  Reply Control(const Setup &setup, std::span<uint8_t> data);
  Window WindowLocked() const;
  void BeginPeriodLocked();

  const uint8_t model_, colour_, serial_first_;
  mutable std::mutex mu_;
  std::map<uint16_t, uint16_t> registers_;
  std::vector<std::pair<uint16_t, uint16_t>> writes_;
  WindowRule rule_;
  uint8_t depth_ = 0;  // request 0xCD: 0 8-bit, 1 16-bit
  bool streaming_ = false;
  uint32_t starts_ = 0;
  uint64_t budget_ = 0, begun_ = 0;
  std::vector<uint8_t> period_;
  size_t offset_ = 0;
};

}  // namespace sim
