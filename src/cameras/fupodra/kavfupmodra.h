// KAVFUPMODRA: the mono model of the ODRA-board large-format family (type codes 4066, 4156,
// the array members 4158 and the mono cameras behind the card), gain 0 to 339 on the
// eleven-mode model and 0 to 200 on the four-mode one, no white balance. What it offers
// depends on its place in an array camera: a master has the cooler, GPS and the outside pump
// but no filter wheel, and its chamber sensors as probed; a slave has none of these.
#pragma once

#include <cstdint>
#include <string>

#include "cameras/fupodra/kavfupodrabase.h"

class KAVFUPMODRA : public KAVFUPODRABASE {
 public:
  KAVFUPMODRA(int32_t type_model, int32_t arrayRole);
  ~KAVFUPMODRA() override;
  // 0 where offered; else KAVRIN_ERROR with the last error of the refusal.
  uint32_t IsChipHasFunction(CONTROL_ID id) override;

  // The cooler by array role. Stand-alone: the cooled base's requests 0xF2, 0xF3 and 0xF4.
  // Master: the controller's text commands (usb3/kavgrivaccessory.h) over USB or the card.
  // Slave: no cooler of its own.
  //
  // The temperature: the stand-alone's status; the master's query (a reply that is no
  // "{...}" text of more than 10 characters keeps the values, with the line
  // "data format error !!!", and so does one whose values are not finite JSON numbers, with
  // the line "ERROR" and the reason; a failed reply read answers 4294967295.0); the slave's
  // stored one.
  double GetChipCoolTemp(void *handle) override;
  // The fixed power: the stand-alone's 0xF4; the master's command 823 (the send's or the
  // card's acknowledgement's answer; the target and regulation flag untouched). A power the
  // master's text cannot carry (usb3/kavgrivaccessory.h), and any power on a slave, answer
  // KAVRIN_ERROR with a last error, nothing sent.
  uint32_t SetChipCoolPWM(void *handle, double power) override;
  // Regulation to `target`: the stored target again sends nothing and answers 0. Else the
  // stand-alone's 0xF4 and 0xF3, or the master's command 804 (a target below -39, not a
  // finite number, beyond what the text carries, or whose text does not fit its block is
  // refused with a last error, nothing sent); a slave sends nothing and answers KAVRIN_ERROR.
  // The target is stored only once a command went out and was taken, so a refused or failed
  // target is sent again when asked again; regulation is flagged on after every attempt past
  // the refusals.
  uint32_t AutoTempControl(void *handle, double target) override;

 private:
  // The master's command text sent (with the card's acknowledgement); the answer. A text
  // longer than its block (128 bytes over USB, 64 over the card) is refused, not cut.
  uint32_t SendMasterText(void *handle, const std::string &text, const char *op);
};
