// KAVLIFUBASE: the cooled USB3 line cameras KAVLIFU (2116 x 100) and KAVBULIL (1028 x 50),
// whose sensor is read out through four parallel taps. Settings travel as the command
// blocks of the command-block cameras (usb3/kavgrivcommand.h): work mode A0, speed A1, row
// window A2, exposure A3, gains A4, traffic A5, exposure start A6, depth A7, offsets A8.
//
// Single frames are not read by the scheme's DDR read: the camera's memory is polled
// (usb3/kavddrpoller.h) until the frame is in and its count stands still, then drained in
// 16 KiB and 2 KiB packets. Live frames come from the reader's queue through the USB3 base's
// live read. Either way the raw frame is put in image order by the model's PixelReAlignment
// first (the leaves). The camera carries a second (MAX10) FPGA whose version can be read.
//
// A model is its scheme row, its Form (gain block) and its Model (geometry, token, whether
// the traffic is sent); KAVLIFU and KAVBULIL are the leaves.
//
// Locks: everything runs on the API thread under the key-operation lock; the class starts
// no thread of its own.
#pragma once

#include <cstdint>

#include "camera/kavcontrols.h"
#include "usb3/kavddrpoller.h"
#include "usb3/kavgrivcommand.h"
#include "usb3/kavgrivcoolbase.h"

namespace kavlifu {

struct Model {
  const char *file;        // "KAVLIFU.CPP"
  uint32_t width, height;  // the sensor's samples per row (trailer included) and rows
  bool traffic_sent;       // SetChipUSBTraffic sends A5; else it only logs
};

// The reader of these cameras: the three-byte counter in 2048-byte units; the target 110
// below the expected count (10 for frames of up to 110 units); 300 ms polls for targets
// above 2000 units, else 100 ms; 100 s a transfer.
extern const kavddrpoll::Row kPollRow;

// What both models offer, and the ranges they share (gain, offset and speed are the models').
inline constexpr kavcontrols::ControlSet kSharedControls{
    CONTROL_BRIGHTNESS, CONTROL_CONTRAST, CONTROL_GAMMA,   CONTROL_GAIN,   CONTROL_OFFSET,    CONTROL_EXPOSURE,
    CONTROL_SPEED,      CONTROL_TRANSFERBIT, CONTROL_CURTEMP, CONTROL_CURPWM, CONTROL_MANULPWM, CONTROL_COOLER,
    CAM_BIN1X1MODE,     CAM_16BITS,       CONTROL_VCAM,    CAM_LIVEVIDEOMODE, CONTROL_ImgProc};
inline constexpr kavcontrols::Range kSharedRanges[] = {
    {CONTROL_BRIGHTNESS, -1, 1, 0.1},    {CONTROL_CONTRAST, -1, 1, 0.1},     {CONTROL_GAMMA, 0, 2, 0.1},
    {CONTROL_EXPOSURE, 1, 3600000000.0, 1}, {CONTROL_TRANSFERBIT, 8, 16, 8}, {CONTROL_USBTRAFFIC, 0, 255, 1},
    {CONTROL_CURPWM, 0, 255, 1},         {CONTROL_MANULPWM, 0, 255, 1},      {CONTROL_CURTEMP, -50, 50, 0.5},
    {CONTROL_COOLER, -50, 50, 0.5}};

// The scheme row of a model: the command-block camera's row (the three-byte counter) with the
// DDR queries answered, both FPGAs' versions and a dropped live frame answering its bytes.
kavscheme::Row LineRow(const char *file, const char *error_file, const kavscheme::Areas *areas,
                       const kavscheme::Controls *controls);

}  // namespace kavlifu

class KAVLIFUBASE : public KAVGRIVCOMMAND<KAVGRIVCOOLBASE> {
 public:
  KAVLIFUBASE(const kavscheme::Row &row, const kavcommand::Form &form, const kavlifu::Model &model);
  ~KAVLIFUBASE() override;

  // The sensor's size; single-frame mode: 16 bits, the work mode 1 twice (200 ms after each),
  // no frame dropped; live: 8 bits, the work mode 0 (200 ms), one frame dropped after a
  // change. 0.
  uint32_t InitChipRegs(void *handle) override;
  // The shared gain block, the change flagged for the live drop. 0; a value the block cannot
  // take is refused (KAVRIN_ERROR, nothing sent).
  uint32_t SetChipGain(void *handle, double gain) override;
  // The region in binned pixels, whole rows: refused (KAVRIN_ERROR with a last error,
  // nothing sent or changed) unless its unbinned window lies on the sensor; the same region
  // and depth as last time sends nothing; else the rows' window (A2). 0.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  uint32_t BeginSingleExposure(void *handle) override;           // A6 between two beeps; 0
  uint32_t SetChipUSBTraffic(void *handle, double traffic) override;  // the model's: A5, or a line
  uint32_t GetChipMemoryLength() override;  // (sensor width x 3 + 300) x (rows + 100)
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;  // A7: 16 bits for 16, else 8
  // Live mode: the speed stored and sent (A1); single-frame mode: 1 stored, nothing sent. 0;
  // a value that is not a byte is refused.
  uint32_t SetChipSpeed(void *handle, uint32_t speed) override;
  // Live mode: the reader started again when the chip output or depth changed or it stopped.
  void UpdateParameters(void *handle) override;
  // The DDR-polling read (see the top of this file): 0 with the frame delivered; KAVRIN_ERROR
  // with a last error (and `flagquit` set, which ends the API's read) for a region outside
  // the chip output, a cancel, a lost camera, a time-out, failing transfers, or a frame that
  // came back short or would overrun the buffer.
  uint32_t GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                          uint8_t *image) override;

  // The expected count of the last single frame and the fill target (2048-byte units).
  int32_t approxDDR = 0;
  int32_t approxDDRTarget = 0;
  // The trailer record of the last row (pair) put in image order.
  uint8_t rowtrailer[8] = {};

  const kavlifu::Model &model;

 protected:
  // The trailer record kept and logged.
  void KeepTrailer(const uint8_t record[8]);
};
