// The simulated cooled USB3 camera: the simulated USB3 camera with a cooler, the chamber
// sensors and the accessory controller of the cooled bodies.
//
// - Cooler: the status request 0xF2 answers set_cooler(); the target (0xF3) and mode
//   (0xF4) requests are taken and journaled (cooler_requests() lists their bytes).
// - Chamber sensors behind the low-level data request 0xD5: index 2 and 7 answer whether
//   the humidity and pressure sensor is there, index 1 and 8 their readings.
// - Accessory controller: commands come with 0xC1, the reply of the last command is read
//   with 0xC3. One order character moves the wheel there; "NOW" answers the position,
//   "VRS" the version ("2..." while a wheel is plugged, zeros without), "MXP" the number of
//   slots as a digit; a JSON text command answers by its "cmd_id" (pump commands
//   set_pump_reply(), cooler query set_temperature_reply(), the others nothing); any other
//   text answers set_text_reply(). A reply is given once: a second read finds zeros.
//   Failures: ScriptedModel::answer, e.g. answer({0xC0, 0xC3}, Answer::fail(...)).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/usb3/usb3_camera_model.h"

namespace sim {

class Usb3CoolerModel : public Usb3CameraModel {
 public:
  // The 0xF2 status block: temperature in tenths of a degree, cooler power 0..255.
  void set_cooler(int tenths, uint8_t power);
  // nullopt: no sensor; else the raw 16-bit reading.
  void set_humidity(std::optional<uint16_t> raw);
  void set_pressure(std::optional<uint16_t> raw);

  void set_wheel(bool plugged, char position = '1', char slots = '7');
  char wheel_position() const;
  void set_pump_reply(std::string reply);
  void set_temperature_reply(std::string reply);
  void set_text_reply(std::vector<uint8_t> reply);

  // The bytes of every accessory command (0xC1) the camera took, in order, as sent.
  std::vector<std::string> commands() const;
  // The data of the OUT requests 0xF3 and 0xF4, in order, with the request first.
  std::vector<std::vector<uint8_t>> cooler_requests() const;

 protected:
  std::optional<Reply> vendor(const Setup &setup, std::span<uint8_t> data) override;

 private:
  void take_command(const std::string &cmd);  // with mu_ held

  mutable std::mutex mu_;
  bool plugged_ = true;
  char position_ = '1', slots_ = '7';
  std::string pump_reply_ = "2";
  std::string temperature_reply_ = R"({"idx":1,"temp":-10250,"c_r":50})";
  std::vector<uint8_t> text_reply_;
  std::vector<uint8_t> pending_;  // what the next 0xC3 read answers
};

}  // namespace sim
