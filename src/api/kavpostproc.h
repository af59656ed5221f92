// Frame post-processing of the capture calls: rotation and mirroring of a delivered frame,
// the frame-calibration hook, and (exported, in kavrin.h) the histogram equalisation and
// the calibration calls, which this platform refuses.
//
// The single-frame and live reads run, after a successful read: ImgProcRotationMirror
// when the camera's rotation/mirror mode is not 0, CameraFrameCalibration when its
// frame-calibration switch is set (the result is not used), then equalizeHistogram when
// the `histogram_equalization` setting is on.
#pragma once

#include <cstdint>

#include "kavrin.h"

// Turns or mirrors a width x height frame of `bits` bits (8, 16 or 32) and `channels`
// samples a pixel (1 or 3) from `source` into `destination`, which may be `source`:
//   mode 1: by 180 degrees        mode 2: by 90 degrees counter-clockwise
//   mode 3: by 90 degrees clockwise  mode 4: upside down   mode 5: left to right
// Modes 2 and 3 exchange *width and *height. Another depth or channel count gives an
// all-zero frame; another mode copies the frame unchanged.
void ImgProcRotationMirror(unsigned int *width, unsigned int *height, unsigned int *bits, unsigned int *channels,
                           unsigned char *source, unsigned char *destination, unsigned char mode);

// Frame calibration is not available on this platform: stores the last error
// "not cfitsio support", writes the error line and answers KAVRIN_ERROR.
uint32_t CameraFrameCalibration(void *handle, unsigned int width, unsigned int height, unsigned int bits,
                                unsigned int channels, unsigned char *image);
