// KAVOLDSTREAM: the frame path shared by the family's cameras whose read-out window and
// re-order are their own (the new-register-block cameras and the four-output colour
// CCDs). What it holds:
// - the exposure start: the register block (in the form the camera speaks), then the
//   start command, with the frame's geometry fixed at that moment;
// - the synchronous read of that frame, bounded by the read time-out plus the exposure,
//   the camera's re-order (a hook), the crop of the region and the 8-bit narrowing;
// - the capability and range tables of the model as data.
// The geometry a read uses is the one fixed when its register block went out, so a setting
// changed between the start and the read cannot take the frame apart the wrong way.
#pragma once

#include <cstdint>
#include <span>

#include "cameras/kavold/kavoldbase.h"
#include "cameras/kavold/kavoldccd.h"
#include "kavrin.h"

// The frame a register block asked for, as the read takes it apart.
struct OldStreamPlan {
  uint16_t line_size = 0, vertical_size = 0, extra = 0;  // what the block said
  uint32_t psize = 0, packets = 0;
  uint32_t xbin = 1, ybin = 1;  // the binning of the moment; picks the re-order
  uint32_t camx = 0, camy = 0;  // the image the region is cut from, after the re-order
  // Bytes of samples the camera sends, its padding samples included.
  uint64_t sample_bytes() const { return 2 * (uint64_t{line_size} * vertical_size + extra); }
};

class KAVOLDSTREAM : public KAVOLDBASE {
 public:
  KAVOLDSTREAM(const char *file, kavcontrols::ControlSet capabilities, std::span<const OldCcdRange> ranges);
  ~KAVOLDSTREAM() override;

  uint32_t CorrectWH(uint32_t *width, uint32_t *height) override;
  // Reads the frame of the last exposure start. 0 with the region delivered; KAVRIN_ERROR
  // when the read failed, timed out or was cancelled (the API may read again);
  // KAVRIN_FRAMEDETECT_FAILED, with a last error, when no frame can be delivered at all
  // (no exposure started, a region outside the frame, buffers too short).
  uint32_t GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                          uint8_t *image) override;

 protected:
  enum class BlockForm { kOld, kNew };
  // The register block, then the start command; the start is not sent when the block did
  // not go out (the camera would send a frame of the settings before). 0 when both went
  // out, else the failing transfer's result.
  uint32_t StartExposure(void *handle, BlockForm form);
  // The image the region is cut from for a block of the current settings.
  virtual void PlanImage(OldStreamPlan &plan) const;
  // Turns the received frame (`length` bytes at `raw`) into the plan's camx x camy image of
  // 16-bit host-order samples at the buffer's start; false when the frame cannot be taken
  // apart (the buffer too short for it). The default takes the samples as they came.
  virtual bool Reorder(const OldStreamPlan &plan, uint8_t *raw, uint64_t length);
  // The effective and overscan areas GetEffectiveArea and GetOverScanArea report.
  void SetAreas(const OldCcdArea &only, const OldCcdArea &overscan);
  // Called with true before the bulk read and with false after it.
  virtual void Reading(bool) {}

  const char *file_;  // log token of the class, "KAVNS.CPP"

 private:
  uint32_t CannotDeliver(const char *why) const;

  bool planned_ = false;
  OldStreamPlan plan_;
};
