// The simulated USB3 camera: what every USB3 camera family's simulated camera shares.
//
// - A journal of every vendor request, with the time it came (the model's clock) and what
//   the model answered, and decoders that turn it into register writes: FPGA registers
//   (0xB9, and 0xBD for the second set), sensor registers (0xB8, keyed by the request's
//   target field wValue; burst runs 0xBA), the 16-byte low-level blocks (0xD1) and the
//   long-exposure words (0xF0). A test states "FPGA register 35 was set to 1 after sensor
//   register 0x3000" instead of comparing setup packets.
// - Register files: the main FPGA, its second set, the extended register space behind
//   the window of registers 220 to 229 (writes and reads round-trip), and the sensor.
// - IN requests: the FPGA read addresses (0xBC: 60 to 63 give the extended read, others
//   what the test set, such as the DDR fill counter at 4), replies per request and index
//   (firmware version, status blocks) and zeros for the rest.
// - Failure injection per request, through the scripts of ScriptedModel:
//     model->answer({0x40, 0xB9, -1, 35}, sim::Answer::fail(LIBUSB_ERROR_PIPE));  // stall
//   (LIBUSB_ERROR_TIMEOUT: no answer; LIBUSB_ERROR_NO_DEVICE: the device is gone). A
//   request answered by a script is journaled but changes no register.
// - The stream: vendor request 0xD0 with the byte 1 starts it, with 0 stops it. Each
//   period is the frame (set_frame) followed by the marker EE 11 DD 22 on the image
//   endpoint (0x81 unless given).
//
// A family's model derives from this class: it answers its own requests in vendor(),
// reacts to register writes in written() (a frame length that follows the window
// registers, a DDR that fills when the idle is released) and to the stream switch in
// stream_switched(), and lays out its frames with set_frame(). Do not call on_control()
// on this model: the model answers through it.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "sim/device/stream_model.h"

namespace sim {

// One vendor request as the camera received it.
struct Usb3Request {
  uint64_t at_us = 0;         // the model's clock when it came
  Setup setup;
  std::vector<uint8_t> data;  // OUT: the bytes sent; IN: the bytes answered
  int status = 0;             // 0, or the libusb error the camera answered
  bool ok() const { return status == 0; }
  // "fpga 35=0x1", "fpga2 ...", "sensor[0x81] 0x3000=0x10", "burst[0x2] 0x4: 24 00",
  // "lowlevel a5 1e 00 ..." (16 or 32 bytes), "longexp 0x26e6 0x1000", else "out 0xc0 v=0 i=0x80 [40]" or
  // "in 0xc2 v=0 i=0 [...]"; a failed request ends in " !<status>".
  std::string text() const;
};

enum class Space : uint8_t { Fpga, Fpga2, Sensor };

// One register write.
struct RegWrite {
  Space space = Space::Fpga;
  uint16_t target = 0;  // sensor: the request's target or page field (wValue)
  uint32_t reg = 0;
  uint32_t value = 0;
  bool operator==(const RegWrite &) const = default;
};
inline RegWrite Fpga(uint32_t reg, uint32_t value) { return {Space::Fpga, 0, reg, value}; }
inline RegWrite Fpga2(uint32_t reg, uint32_t value) { return {Space::Fpga2, 0, reg, value}; }
inline RegWrite Sensor(uint16_t target, uint32_t reg, uint32_t value) { return {Space::Sensor, target, reg, value}; }
void PrintTo(const RegWrite &w, std::ostream *os);

// The register writes one OUT request makes: 0xB9 and 0xBD one FPGA register (value in
// wValue, register in wIndex); 0xB8 one sensor register (register in wIndex, value the
// data bytes, low byte first); 0xBA a run of sensor registers (data: 0x02, the first
// register, one value byte per register). Other requests make none.
std::vector<RegWrite> DecodeWrites(const Setup &setup, const std::vector<uint8_t> &data);

// The two words of a long-exposure request 0xF0, each sent as bits 15-8, 7-0, 31-24, 23-16.
struct LongExposure {
  uint16_t value = 0, index = 0;
  uint32_t first = 0, second = 0;
  bool operator==(const LongExposure &) const = default;
};

class Usb3CameraModel : public StreamModel {
 public:
  static constexpr size_t npos = std::numeric_limits<size_t>::max();
  static inline const std::vector<uint8_t> kMarker = {0xEE, 0x11, 0xDD, 0x22};

  explicit Usb3CameraModel(uint8_t image_endpoint = 0x81);

  // The clock of the journal, in microseconds (tests pass the SDK's clock so that pauses
  // show as they are on the manual clock). Default: the steady clock.
  void set_clock(std::function<uint64_t()> now_us);

  // ---- Journal ---------------------------------------------------------------------
  std::vector<Usb3Request> journal() const;
  std::vector<std::string> trace() const;  // text() of each request
  void clear_journal();
  // Register writes of the requests the camera took, in order.
  std::vector<RegWrite> writes() const;
  // Journal position of the first request at or after `from` that made write `w` (or of
  // the first request `request`, any index when -1); npos when none.
  size_t position(const RegWrite &w, size_t from = 0) const;
  size_t position(uint8_t request, int index = -1, size_t from = 0) const;
  // The low-level blocks (0xD1: 16 bytes, 32 for the extended gain block) and long-exposure
  // requests (0xF0) taken, in order.
  std::vector<std::vector<uint8_t>> blocks() const;
  std::vector<LongExposure> long_exposures() const;

  // ---- Register files ----------------------------------------------------------------
  // Last value written (0 when never written).
  uint16_t fpga(uint16_t reg) const;
  uint16_t fpga2(uint16_t reg) const;
  uint32_t sensor(uint16_t target, uint32_t reg) const;
  uint32_t extended(uint32_t index) const;
  void set_extended(uint32_t index, uint32_t value);
  // What FPGA read address `reg` answers (0xBC, wValue 0), from its first byte on; the
  // rest of the asked length is zeros. Read addresses 60 to 63 answer the extended read.
  void set_fpga_read(uint16_t reg, std::vector<uint8_t> bytes);

  // ---- IN replies --------------------------------------------------------------------
  // The answer to every IN request `request` with wIndex `index` (-1: any index), until
  // replaced; cut to the length asked. One-time answers: ScriptedModel::answer.
  void reply(uint8_t request, std::vector<uint8_t> bytes, int index = -1);

  // ---- Stream ------------------------------------------------------------------------
  // Periods each stream-on request sends (default kEndless: until the stream-off).
  void set_frames_per_start(uint64_t periods);
  bool streaming() const;

  Reply control(const Setup &setup, std::span<uint8_t> data) override;

 protected:
  // A family's own requests, asked first; nullopt leaves the request to this model.
  virtual std::optional<Reply> vendor(const Setup &setup, std::span<uint8_t> data);
  // After this model applied a write the camera took.
  virtual void written(const RegWrite &w);
  // After a stream-on (true) or stream-off (false) request, before the stream changes.
  virtual void stream_switched(bool on);
  // The journal's clock (set_clock), for models whose state moves with time.
  uint64_t now_us() const;

 private:
  Reply handle(const Setup &setup, std::span<uint8_t> data);
  Reply answer_in(const Setup &setup, std::span<uint8_t> data);
  void apply(const RegWrite &w);  // with state_mu_ held
  uint32_t window(uint16_t low) const;  // with state_mu_ held: the four window bytes ending at `low`

  mutable std::mutex state_mu_;
  std::function<uint64_t()> now_us_;
  std::vector<Usb3Request> journal_;
  std::map<uint16_t, uint16_t> fpga_, fpga2_;
  std::map<std::pair<uint16_t, uint32_t>, uint32_t> sensor_;
  std::map<uint32_t, uint32_t> extended_;
  uint32_t ext_read_ = 0;  // latched by the read strobe
  std::map<uint16_t, std::vector<uint8_t>> fpga_read_;
  std::map<std::pair<uint8_t, int>, std::vector<uint8_t>> replies_;
  uint64_t frames_per_start_ = kEndless;
  bool streaming_ = false;
};

}  // namespace sim
