// VESPANOTBASE: the small cooled series on the KAVFENK sensor. It keeps the register model,
// exposure split and frame path of KAVFENKBASE and adds:
// - a cooler board on the camera's interrupt endpoints: commands out (0x01: manual power,
//   0x02: regulate to a target), a 64-byte status block in (bytes 1-2 the thermistor
//   bridge's reading in steps of 1.024 mV, signed; byte 3 the board's power);
// - a nine-position filter wheel: moved by request 0xD0 with one digit, its position in byte
//   9 of the same status block, counted from 1;
// - its own capability and range tables and its own initialisation.
// The board regulates by itself once it has a target; the host sends no power meanwhile.
// Every read of the status block is bounded, so a silent board never holds the camera's link.
#pragma once

#include <cstdint>

#include "usb2/kavfenkbase.h"

class VESPANOTBASE : public KAVFENKBASE {
 public:
  VESPANOTBASE();
  ~VESPANOTBASE() override;

  // ---- Overrides, in the order of the camera interface ----
  // Speed, then the shared set-up steps into the shadows (the first register batch
  // initialises the sensor), then one cooler reading; 0 or the failing step's answer.
  uint32_t InitChipRegs(void *handle) override;
  // Reads the board: temperature and its power. The last temperature when the read fails.
  double GetChipCoolTemp(void *handle) override;
  // Regulated: the power the board reported, turned into 1 .. 255. Manual: the power last
  // sent (-100 before any).
  double GetChipCoolPWM() override;
  uint32_t GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) override;
  uint32_t IsChipHasFunction(CONTROL_ID id) override;
  // Manual power 0 .. 255 (taken within), sent when it differs from the last one sent; ends
  // the regulation. The command's answer, or 0 when nothing had to be sent.
  uint32_t SetChipCoolPWM(void *handle, double pwm) override;
  // Regulation to a target in degrees C, sent when it differs from the last one sent.
  uint32_t AutoTempControl(void *handle, double target) override;
  // One digit '0' .. '8' moves the wheel; anything else is refused. Waits 100 ms after.
  uint32_t SendOrder2CFW(void *handle, char *order, uint32_t length) override;
  // The wheel's position as a digit; after a failed read the position ordered before the last
  // order. Waits 100 ms after. The read's answer.
  uint32_t GetCFWStatus(void *handle, char *status) override;
  uint32_t GetCFWSlotsNum(void *handle) override;  // 9
  uint32_t IsCFWPlugged(void *handle) override;    // 0: the wheel is built in

 protected:
  // The end of every initialisation of the series: one cooler reading, initdone. 0.
  uint32_t FinishInit(void *handle);

 private:
  // Reads the board's status block into `reply` (zeroed first). 0 when at least `need`
  // bytes came within the bound; else KAVRIN_ERROR.
  uint32_t ReadBoard(void *handle, uint8_t *reply, uint32_t need);
  // Reads the cooler: nowVoltage, currentTEMP and the board's power. KAVRIN_ERROR (nothing
  // changed) when the read failed.
  uint32_t ReadCooler(void *handle, double &pwm);
};
