// KAVDORBASE: the family base of the USB2 CMOS cameras whose sensor the host programs
// register by register through the camera's sensor bridge.
//
// The camera streams frames without pause once the stream is started (request 0xB3). The
// slot's asynchronous reader (transport/cmosdll.h) cuts the bulk data into frames of the
// window the sensor sends and queues them; a single frame is the next complete frame of the
// running stream after the exposure start, a live frame the next complete frame at all. Short
// exposures are timed by the sensor (a row count), long ones by the camera's controller
// (request 0xC1 with whole milliseconds).
//
// The base holds everything that does not depend on the sensor: the stream start and stop,
// the frame path from the queue to the caller's image (byte order, row-noise correction,
// crop, tone table, demosaic or software binning, the 8-to-16-bit widening), bin mode, the
// guide port, guide mode, the focus window, the initialisation and re-send sequences and the
// capability and range tables of every type code of the family. A sensor leaf adds exposure,
// gain, white balance, window, speed, USB traffic and bit depth.
//
// Threads. The API calls these operations on its own thread, most of them under the
// camera's key-operation lock; the cancels come without it, from any thread, and may overlap
// a frame read. The reader thread is the only producer of the frame queue and the frame
// operations its only consumer. The frame operations never wait: with no complete frame
// queued they answer KAVRIN_ERROR at once (after 1 ms for exposures of 10 ms and more) and
// the API's read repeats them within its bound.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <span>

#include "camera/kavbase.h"

class KAVDORBASE : public KAVBASE {
 public:
  KAVDORBASE();
  ~KAVDORBASE() override;

  // ---- Overrides, in the order of the camera interface ----
  // Stops a running reader, closes the device and frees the frame buffers.
  uint32_t DisConnectCamera(void *handle) override;
  // 0xC1 with zeros, speed, InitCmos, the window (0, 0, camx, camy), traffic, exposure,
  // offset (where offered), bit depth, white balance (where offered), gain; the first
  // failing step's answer, else 0 and initdone = 1.
  uint32_t InitChipRegs(void *handle) override;
  // Traffic, speed, exposure, white balance (where offered), gain; the first failing
  // step's answer.
  uint32_t ReSetParams2cam(void *handle) override;
  // The white balance the model's `whitebalance` says: red and blue store the value and apply
  // the gain again (the model's gain derives its colour gains from them), green is stored or
  // changes nothing; a model without one keeps the camera base's answer.
  uint32_t SetChipWBRed(void *handle, double value) override;
  uint32_t SetChipWBGreen(void *handle, double value) override;
  uint32_t SetChipWBBlue(void *handle, double value) override;
  uint32_t GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) override;
  // Empties the frame queue. A stopped stream is started (0xB3, the re-send, the reader):
  // 0x2001, or the failed step's answer with the stream left stopped. A running one: 0x2001.
  uint32_t BeginSingleExposure(void *handle) override;
  // Stop the reader and mark the stream stopped; the next window request is applied even
  // when it repeats the last one. 0.
  uint32_t CancelExposing(void *handle) override;
  uint32_t CancelExposingAndReadout(void *handle) override;
  // Starts the stream and the reader: the stream request's answer (a failure leaves the
  // stream stopped).
  uint32_t BeginLiveExposure(void *handle) override;
  uint32_t StopLiveExposure(void *handle) override;
  // 0 when the type code has the control, KAVRIN_ERROR when not; CAM_COLOR answers the
  // Bayer pattern code for the colour models.
  uint32_t IsChipHasFunction(CONTROL_ID id) override;
  // 1 x 1 or 2 x 2 software binning (any other request 1 x 1); nothing is sent.
  uint32_t SetChipBinMode(void *handle, uint32_t wbin, uint32_t hbin) override;
  // One pulse: request 0xC0 with the direction's mask, the pulse's duration, the end
  // request. Blocks for the pulse. The OR of the two answers.
  uint32_t Send2GuiderPort(void *handle, uint32_t direction, uint16_t duration) override;
  // The fixed 728 x 200 focus band around row `y` of a 728 x 512 frame (inside it).
  uint32_t SetFocusSetting(void *handle, uint32_t x, uint32_t y) override;
  uint32_t SetStreamMode(void *handle, uint8_t mode) override;
  // Single-frame mode only: guide mode on for exactly 1.0, and the bit depth applied again.
  uint32_t SetGuideModeOnOff(void *handle, double on) override;
  // The next complete frame of the queue as the caller's image. Live: KAVRIN_ERROR while no
  // frame is complete or the region lies outside the window.
  uint32_t GetLiveFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                        uint8_t *image) override;
  // Single: KAVRIN_ERROR while no frame is complete; a frame that can never come (no
  // region, a region outside the window, buffers too small) answers at once with
  // CannotDeliverFrame.
  uint32_t GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                          uint8_t *image) override;

  // One write of a sensor's register list, with the pause the sensor needs after it.
  struct SensorWrite {
    uint16_t reg, value;
    uint16_t pause_ms = 0;
  };

  // ---- Members of the family ----
  std::atomic<uint8_t> islive{0};  // this camera's reader runs (set after it started)
  // The white balance of the models whose colour gains derive from the gain (see SetChipWBRed).
  enum class WhiteBalance { kNone, kGreenIgnored, kGreenStored };
  WhiteBalance whitebalance = WhiteBalance::kNone;
  uint8_t dropframes = 0;          // frames the single-frame read drops after a change
  uint8_t bits8to16 = 1;           // 8-bit data delivered as 16-bit single frames

 protected:
  // Reads a 16-bit sensor register. A failed read gives the last value this register
  // answered, so that no error code is taken for a register value; false when the register
  // never answered (value unchanged).
  bool ReadSensorRegister(void *handle, uint16_t reg, uint16_t &value);
  // Request 0xC1: the long-exposure time in whole milliseconds (at most 2^24 - 1; 0 hands
  // the exposure back to the sensor).
  uint32_t SendLongExposure(void *handle, uint32_t ms);
  // Lays the slot's reader out for frames of the current window at `bits` per pixel (also
  // while it runs). 0, or KAVRIN_ERROR.
  uint32_t LayOutReader(void *handle, uint32_t bits);
  // LayOutReader, and the reader started when it is not running. 0, or KAVRIN_ERROR when it
  // cannot run.
  uint32_t PrepareReader(void *handle, uint32_t bits);
  // Stops the reader and marks the stream stopped (islive 0, flagquit 1); the last applied
  // window is forgotten, so the next request is applied even when it repeats it.
  void EndStream(void *handle);
  // Records an applied window request: the repeat check's last* members (with the depth and
  // binning it was applied at) and the caller's region curroi*.
  void RememberWindow(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize);
  // The initialisation steps the family's cameras share: the window (0, 0, camx, camy),
  // traffic, exposure, offset (where offered), bit depth, white balance (where offered),
  // gain. The first failing step logs "KAVRIN|<file>|InitChipRegs|InitChipRegs <step> error"
  // and ends them with its answer.
  uint32_t ApplyInitSteps(void *handle, const char *file);
  // Applies the region the caller asked for last (curroi*) again; the whole sensor at the
  // current binning when none was asked yet. A cancel forgets the applied window, never
  // the caller's region.
  uint32_t ReapplyRegion(void *handle);
  // Empties the slot's frame queue: a frame read afterwards completed after the call.
  void EmptyFrameQueue(void *handle);
  // Starts the stream: request 0xB3, the parameters re-sent, the reader prepared for the
  // current window and started. 0, or the failed step's answer with the stream left stopped
  // (flagquit 1), so that the next start tries again.
  uint32_t StartStream(void *handle);

  // ---- Shared by the sensor leaves' window, depth and focus requests ----
  // The request, in binned pixels, is not empty and lies on a `width` x `height` sensor at
  // the current binning (64-bit sums and products).
  bool WindowFitsSensor(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize, uint32_t width,
                        uint32_t height) const;
  // The request repeats the last applied one at the same depth and binning.
  bool RepeatsLastWindow(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) const;
  // Places a fixed-size sensor window, whose start may not pass (limitx, limity), over a
  // request starting at unbinned (ux, uy): the window starts at the request or at its limit,
  // and what is left of the request's start is cut on the host (roixstart, roiystart).
  void PlaceWindow(uint32_t ux, uint32_t uy, uint32_t limitx, uint32_t limity);
  // Logs the applied window and region with the leaf's log token `file`; a region reaching
  // past the window becomes the whole window.
  void LogAndClampRegion(const char *file);
  // After a change of the frame the camera sends (window, depth): a running reader is laid
  // out again for it, so that frames are not cut at the old length. 0, or KAVRIN_ERROR.
  uint32_t FollowWindow(void *handle);
  // Completes an applied window request (binned pixels, as the repeat check is to see it)
  // once the leaf has set the window and region: the frame's bookkeeping (psize, totalp,
  // effective area 0, 0, xsize, ysize, no overscan), RememberWindow, LogAndClampRegion and
  // FollowWindow. The reader's answer.
  uint32_t CompleteWindow(void *handle, const char *file, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize);
  // White balance of the leaves whose colour gains derive from the gain: stores `value` in
  // `balance` (camred2green, camblue2green) and applies the gain again. The gain's answer.
  uint32_t ApplyBalance(void *handle, double &balance, double value);
  // Refuses a region beyond the sensor: the trace line of `file` names the sensor's limits as
  // `width_limit` and `height_limit` (as the model words them), `why` becomes the last error.
  // KAVRIN_ERROR.
  uint32_t RefuseWindow(const char *file, const char *width_limit, const char *height_limit, uint32_t x, uint32_t y,
                        uint32_t xsize, uint32_t ysize, const char *why = "the window does not fit the sensor");
  // The speed byte by vendor request `request`, then the exposure again, since the row count
  // follows the new pixel clock. Any failure is a failure.
  uint32_t SendSpeed(void *handle, uint8_t byte, uint8_t request = 0xC8);
  // A setter's answer from the OR of its requests' answers: any failure is a failure.
  static uint32_t Answer(uint32_t ored) { return ored == KAVRIN_SUCCESS ? KAVRIN_SUCCESS : KAVRIN_ERROR; }
  // A computed register value limited to 0 .. 0xFFFF (NaN gives 0) instead of wrapping.
  static uint16_t Register16(double value);
  // Writes the list in order (all of it, whatever one write answers): the OR of the answers.
  uint32_t WriteSensorList(void *handle, std::span<const SensorWrite> list);
  // The depth of the leaves with 8-bit and 12-bit-in-16 transfer: 8 bits for 8 (and any
  // value but 16); for 16 in single-frame guide mode 8-bit data widened on delivery; else
  // 12-bit samples in 16. Sends it with request 0xCD and answers the request's answer.
  uint32_t SendTransferDepth(void *handle, uint32_t bits, const char *file);
  // The focus band: 200 rows around row `y` of a `width` x `height` frame, kept inside it,
  // at 1 x 1 binning. Nothing is sent.
  void SetFocusBand(uint32_t y, uint32_t width, uint32_t height);

  // ---- Pieces of the frame path, shared by the family's frame operations ----
  // (The region test, the delivered size and the buffer check are KAVBASE's.)
  // Bytes of one frame on the wire: chipoutputsizex x chipoutputsizey x cambits / 8.
  uint64_t WireFrameBytes() const;
  // Zeroes the wire frame in rawarray and reads one frame from the queue into it: the
  // frame's length, or -1 when none is complete or the reader lays out frames of another
  // window or depth than the current one (LayOutReader with cambits), which are not taken
  // apart as frames of this one.
  int32_t ReadQueuedFrame(void *handle);
  // rawarray (already in host order) to the caller's image: crop into roiarray, tone table,
  // then demosaic, software binning or a copy into `image`. `trace` logs the steps.
  void DeliverRegion(uint8_t *image, bool trace);
  // The 8-to-16-bit widening of a delivered 8-bit image, every sample of every channel.
  void WidenTo16(uint8_t *image, uint32_t width, uint32_t height) const;

 private:
  // Reads both frame operations share; `single` selects the single-frame steps.
  uint32_t ReadFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                     uint8_t *image, bool single);

  std::map<uint16_t, uint16_t> sensorreads_;  // last value each sensor register answered
};
