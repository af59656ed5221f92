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
// The sensors of the KAVFENK cameras keep their window in registers 0x3002 .. 0x3008
// (FenkWindow). The cooled models of that family have a cooler board and a filter wheel:
// their status block on the interrupt endpoint 0x81 and the wheel's request 0xD0 (set_board).
//
// Sensors. The record's model byte selects the sensor behind the bridge: where it keeps its
// window and what its registers hold at power-up. KAVDOR's (model 1) is the default; the
// sensors of models 22 and 9 keep their window as first and last row and column (0x3002,
// 0x3004, 0x3006, 0x3008) and their line length in 0x300C.
//
// Everything else is answered as a camera would: other OUT requests are taken whole (the bus
// log keeps their bytes), other IN requests answer zeros. Scripts added with answer() and
// push_in_status() come first, so a test can still make a request fail.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "sim/device/pixels.h"
#include "sim/usb2/usb2_camera_model.h"

namespace sim {

class Usb2CmosModel : public Usb2CameraModel {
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
  // 8-bit pixel at a sensor row and column: the black level plus the light on image columns,
  // within what 8 bits hold. The light spans the whole range around the black level: image
  // pixels below black (noise) and up to full scale, so that the row-noise correction meets
  // both of its limits (nothing below 0; above 245, or 200 at high gain, saturated).
  static uint8_t Pixel8(uint32_t row, uint32_t column);
  // The light alone: Pixel8 less the black level, -16 to 239 on image columns, 0 on the dark
  // ones.
  static int Light8(uint32_t row, uint32_t column) { return Pixel8(row, column) - Black(row); }
  // 12-bit sample at a sensor row and column.
  static uint16_t Pixel12(uint32_t row, uint32_t column) { return static_cast<uint16_t>(Pixel(row, column, 12)); }

  uint16_t reg(uint16_t reg) const;
  void set_reg(uint16_t reg, uint16_t value);
  void set_window_rule(WindowRule rule);
  // Sensor register writes in the order they came.
  std::vector<std::pair<uint16_t, uint16_t>> writes() const;
  void clear_writes();
  // The next reads of `reg` answer `values` in turn (a register that has not settled yet),
  // then the register's own value again.
  void answer_reads(uint16_t reg, std::vector<uint16_t> values);

  // ---- The requests the camera handled, with the time they came ----
  // Every OUT request and every register read (0xB7); scripted answers are not in it.
  // `value`: the register value written (0xBB) or answered (0xB7), the milliseconds of a
  // long exposure (0xC1), else the first data byte.
  struct Heard {
    uint64_t us = 0;
    uint8_t request = 0;
    uint16_t index = 0;
    uint32_t value = 0;
  };
  void set_clock(std::function<uint64_t()> now_us);  // journal times (default: all 0)
  std::vector<Heard> heard() const;
  void clear_heard();

  // ---- The stream ----
  // Sends `n` more periods while streaming.
  void frames(uint64_t n);
  uint64_t frames_begun() const;
  uint64_t frames_sent() const;    // periods handed out to their last byte
  uint32_t stream_starts() const;  // 0xB3 requests
  Window window() const;           // what the next period will carry
  uint32_t depth_bytes() const;    // bytes a pixel: 1 or 2

  Reply in(uint8_t endpoint, std::span<uint8_t> buffer, Pipe pipe) override;

  // ---- The KAVFENK sensor and the cooled models ----
  static constexpr uint8_t kBoardEndpoint = 0x81;
  static constexpr size_t kBoardStatusBytes = 64;
  // The window of the KAVFENK sensor: 0x3002 first row + 4, 0x3004 first column + 4, 0x3006
  // last row + 4, 0x3008 last column + 4 (the whole 1280 x 960 image before they are written).
  static Window FenkWindow(const std::map<uint16_t, uint16_t> &registers);
  // The record that request 0xCA answers for value 0x10, index 0 (until set: the serial's bytes).
  void set_eeprom(std::vector<uint8_t> record);
  // The byte after each frame's marker block (the sensor temperature, a signed byte).
  void set_frame_temperature(uint8_t value);
  // A cooler board answers its status on 0x81: bytes 1-2 the bridge reading (high byte first,
  // signed, 1.024 mV a step), byte 3 its power, byte 9 the wheel's position counting from 1.
  // Without a board the endpoint stays silent.
  void set_board(int16_t reading, uint8_t pwm);
  // Where request 0xD0 (one digit '0' .. '8') last sent the wheel.
  uint8_t wheel() const;
  // The endpoint the frames come on (0x82 until set; the products the SDK reads on 0x81).
  void set_image_endpoint(uint8_t endpoint);

 private:
  std::optional<Reply> answer_in(const Setup &setup, std::span<uint8_t> data) override;
  void took_out(const Setup &setup, std::span<const uint8_t> data) override;
  // The cooler board's status block.
  Reply serve(uint8_t endpoint, std::span<uint8_t> buffer) override;

  void HearLocked(const Setup &setup, uint32_t value);
  Window WindowLocked() const;
  void BeginPeriodLocked();

  const uint8_t model_, colour_, serial_first_;
  std::map<uint16_t, uint16_t> registers_;
  std::vector<std::pair<uint16_t, uint16_t>> writes_;
  std::map<uint16_t, std::vector<uint16_t>> pending_reads_;
  std::function<uint64_t()> now_us_;
  std::vector<Heard> heard_;
  WindowRule rule_;
  uint8_t depth_ = 0;  // request 0xCD: 0 8-bit, 1 16-bit
  bool streaming_ = false;
  uint32_t stream_starts_ = 0;
  uint64_t budget_ = 0, begun_ = 0, sent_ = 0;
  std::vector<uint8_t> period_;
  // The image samples of the last window and depth, made once for all their periods.
  std::vector<uint8_t> image_;
  std::array<uint32_t, 5> image_key_{};
  size_t offset_ = 0;
  // The KAVFENK sensor and the cooled models.
  std::vector<uint8_t> eeprom_;
  uint8_t temperature_ = kFrameTemperature;
  bool board_ = false;
  int16_t reading_ = 0;
  uint8_t pwm_ = 0;
  uint8_t wheel_ = 0;
  uint8_t image_endpoint_ = kImageEndpoint;
};

}  // namespace sim
