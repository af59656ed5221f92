/*
 * Gives the shared base the colour row and form, then sets the colour defaults; a white balance of
 * 10 is neutral, since the gain block divides it by 10.
 */
#include "cameras/fupodra/kavfupcodra.h"

#include "core/kavlog.h"

KAVFUPCODRA::KAVFUPCODRA(int32_t type_model, int32_t arrayRole)
    : KAVFUPODRABASE(kavfupodra::kColourRow, kavfupodra::kColourForm, type_model, arrayRole) {
  IsColor = 1;
  debayerformat = 4;
  camoffset = 30;
  camred2green = camgreen = camblue2green = 10;
}

KAVFUPCODRA::~KAVFUPCODRA() = default;

uint32_t KAVFUPCODRA::SetVacuumPump(void *handle, uint8_t on) {
  OutputDebugPrintf(4, "KAVRIN|KAVBASE.H|SetVacuumPump| call LowLevelAE");
  return LowLevelAE(handle, on);
}
