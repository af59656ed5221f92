// KAVNE: a cooled 2856 x 2240 CCD camera of 4.54 um pixels with a trigger input and a
// filter wheel that answers queries. It follows the register-block pattern of KAVOLDCCD;
// every frame is one bulk transfer. It departs in three places:
// - the filter wheel is asked for its position, presence and size by three-byte text
//   commands (request 0xC1), each answered by a 64-byte reply on the interrupt IN
//   endpoint 0x81 (answer in byte 4) after 100 ms; the command, the pause and the reply
//   hold the status-endpoint lock, so a temperature read cannot take the reply;
// - each frame passes the overscan calibration step;
// - the region and bin-mode calls log their arguments.
// Besides, two dark-map helpers on text files in the working directory (kavne_dark.cpp),
// which nothing else in the system calls.
#pragma once

#include <cstdint>

#include "cameras/kavold/kavoldccd.h"

class KAVNE : public KAVOLDCCD {
 public:
  KAVNE();
  ~KAVNE() override;

  uint32_t SendOrder2CFW(void *handle, char *order, uint32_t length) override;
  // The position character the wheel reports.
  uint32_t GetCFWStatus(void *handle, char *status) override;
  // The number of slots the wheel reports (a digit).
  uint32_t GetCFWSlotsNum(void *handle) override;
  // 0 when the wheel answers that it is there.
  uint32_t IsCFWPlugged(void *handle) override;
  uint32_t GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                          uint8_t *image) override;

  // Writes "output.txt": "column row ratio" for every sample of a frame of little-endian
  // 16-bit samples that lies above twice or below a fifth of the mean of 400,000 samples
  // from sample 3300 on. A frame too small for that mean is refused; a mean of 0 writes no
  // line. 0, or KAVRIN_ERROR for a refused frame.
  uint32_t KAVRINDarkGenerate(uint8_t *frame, uint32_t width, uint32_t height, uint32_t unused);
  // Reads "input.txt" (at most 10,000 "x y ratio" triples) and replaces each sample named
  // there by the mean of its four neighbours. 0.
  uint32_t KAVRINDarkProcess(uint32_t width, uint32_t height, uint32_t unused, uint8_t *frame);
  // Replaces the sample at (x, y) by the mean of its four neighbours; a position on the
  // border or outside the frame is left alone (KAVRIN_ERROR). `ratio` is only logged.
  uint32_t AverageFour(int32_t x, int32_t y, int32_t ratio, uint32_t width, uint32_t height, uint8_t *frame);

 protected:
  void FrameRead() override;
  void FrameReordered() override;

 private:
  // One wheel query: `command` out, the pause, the reply's byte 4 into `answer`.
  enum class Query { Answered, CommandFailed, ReplyFailed };
  Query AskWheel(void *handle, const char (&command)[3], uint8_t *answer, const char *op);
};
