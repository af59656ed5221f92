// KAVGRIVCOOLBASE: the base of the cooled USB3 cameras.
//
// The camera firmware regulates the thermo-electric cooler: the host only sends a target
// temperature (or a fixed cooler power) and reads temperature and power back; there is no
// regulation loop on the host. The chamber of the cooled bodies may hold a humidity and a
// pressure sensor, found at initialisation. The accessory controller of these bodies (filter
// wheel, air pump, error LED, pass-through text) is served in kavgrivcoolbase_accessory.cpp.
//
// Cooler requests (vendor requests, wValue 0, wIndex 0):
//   0xF4 OUT 2  mode (1 regulate to the target of 0xF3, 0 fixed power), power / 2
//   0xF3 OUT 3  target: sign (1 below 0.7 deg C), 16-bit magnitude of (target - 0.7) x 10,
//               high byte first
//   0xF2 IN 4   sign of the temperature, its magnitude in tenths (high byte first), power
// Chamber sensors: the low-level data request 0xD5 with wIndex 1 humidity, 2 humidity
// sensor present, 7 pressure sensor present, 8 pressure, 11 sensor phase retraining.
//
// Locks. The accessory controller answers the last command it took, so a command and the
// read of its reply must not be split by another command: the sensor-status thread asks
// for the wheel position while an API call may send a pump command. `accessorylock`
// spans each command with its reply and guards the two stored wheel orders.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "usb3/kavgrivbase.h"

class KAVGRIVCOOLBASE : public KAVGRIVBASE {
 public:
  KAVGRIVCOOLBASE();
  // A family's row of the scheme (KAVGRIVBASE(row)).
  explicit KAVGRIVCOOLBASE(const kavscheme::Row &row);
  ~KAVGRIVCOOLBASE() override;

  // ======== Cooling ========
  // Reads temperature and power (0xF2) unless an image transfer runs; a failed read keeps
  // the values read before. Answers `currentTEMP`.
  double GetChipCoolTemp(void *handle) override;
  // The power 0..255 without asking the camera: in regulation the last read power (1 or
  // less counts as 0), in manual mode the last manual power (0 before any).
  double GetChipCoolPWM() override;
  // Flags the stop and waits (bounded) for a per-exposure thread of the camera class. The
  // reader keeps running and the last region is kept. Both answer 0.
  uint32_t CancelExposing(void *handle) override;
  uint32_t CancelExposingAndReadout(void *handle) override;
  // Fixed cooler power, clamped to 0..255; leaves regulation. The 0xF4 answer.
  uint32_t SetChipCoolPWM(void *handle, double power) override;
  // Regulation to `target` deg C. The same target as the stored one sends nothing and
  // answers 0; else the 0xF3 answer (a failed 0xF4 is only logged).
  uint32_t AutoTempControl(void *handle, double target) override;

  // ======== Accessory controller (kavgrivcoolbase_accessory.cpp) ========
  uint32_t SendOrder2CFW(void *handle, char *order, uint32_t length) override;
  uint32_t GetCFWStatus(void *handle, char *status) override;
  uint32_t GetCFWSlotsNum(void *handle) override;
  uint32_t IsCFWPlugged(void *handle) override;
  uint32_t SetPumpStatus(void *handle, double state) override;
  uint32_t RedirectCommand(void *handle, const char *command, char *reply) override;
  uint32_t SetErrorLedStatus(void *handle, double state) override;

  // ======== Chamber sensors ========
  // Presence at initialisation: a failed read means absent.
  void InitPressureSensor(void *handle) override;
  void InitHumiditySensor(void *handle) override;
  // 0 with the reading; KAVRIN_ERROR with *value = 0.0 without the sensor or when the
  // read failed.
  uint32_t GetChipHumidity(void *handle, double *value) override;
  uint32_t GetChipPressure(void *handle, double *value) override;
  void SensorPhaseReTrain(void *handle) override;

  // The three bytes of request 0xF3 for `target` (computed in double precision: single
  // precision gives a wrong magnitude for some targets). The magnitude saturates at 16 bits.
  static std::array<uint8_t, 3> TargetBytes(double target);

 protected:
  // One command and its reply at a time; also guards curfilterWheelOrder and
  // prefilterWheelOrder.
  std::mutex accessorylock;

  // Regulation on (0xF4 [1, 0], a failure only logged), then the target `target` (0xF3);
  // `flagtempauto` 1. The 0xF3 answer. Stores no target.
  uint32_t SendCoolerTarget(void *handle, double target);
  // One chamber reading: 0 with the 16-bit value / divisor, else KAVRIN_ERROR and 0.0.
  uint32_t ReadChamber(void *handle, const char *op, uint8_t present, uint16_t index, double divisor,
                       const char *what, double *value);

  // What an initialisation of a sensor with a sleep window starts from, by mode.
  struct RunStart {
    double live_gain, live_offset, live_colour_gain;  // live mode (streammode 1)
    double single_gain, single_offset;                // single frames
    uint32_t debayerformat;
    double pllratio;
  };
  // Gain and offset of the mode (live mode also the three colour gains), the Bayer pattern and
  // the pixel period of `start`; the frame after a change dropped, no reader, nothing of the
  // window, shutter line or sleep set-up sent yet (the next exposure sends its whole set-up),
  // no live run, view mode 0, DDR and amplifier control on.
  void ResetRunStart(const RunStart &start);

 private:
  uint8_t DetectChamberSensor(void *handle, uint16_t index);
  // A text command without members in its 16-byte block, then the controller's 100 ms.
  // The caller holds accessorylock. The transfer's answer.
  uint32_t SendShortCommand(void *handle, int cmd_id, const char *op);
};
