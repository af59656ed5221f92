/* One single frame from the first camera, written as a 16-bit PGM file.
 *
 *     kavrin_single_frame EXPOSURE_US OUTPUT.pgm [X Y WIDTH HEIGHT]
 *
 * Opens the first camera the SDK lists, in single-frame mode, at 16 bits per pixel (and on the
 * region given, else the camera's own), exposes one frame for EXPOSURE_US microseconds, reads
 * it and writes it as a binary PGM (P5, maxval 65535, each sample two bytes, most significant
 * first). A camera that delivers 8-bit samples has them scaled to the 16-bit range; a frame of
 * several channels (a colour camera set to demosaic) is refused, since a PGM holds one. */
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kavrin.h"

static int fail(const char *what) {
  fprintf(stderr, "%s: %s\n", what, GetKAVRINLastError());
  return 0;
}

/* A whole unsigned 32-bit number, or 0 with `*ok` cleared. */
static uint32_t parse_u32(const char *text, int *ok) {
  char *end = NULL;
  errno = 0;
  unsigned long long v = strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || v > 0xFFFFFFFFull) {
    *ok = 0;
    return 0;
  }
  return (uint32_t)v;
}

/* Writes width x height samples of `bits` (8 or 16, host order for 16) as a P5 file. */
static int write_pgm(const char *path, const uint8_t *frame, uint32_t width, uint32_t height, uint32_t bits) {
  FILE *out = fopen(path, "wb");
  if (out == NULL) {
    perror(path);
    return 0;
  }
  int ok = fprintf(out, "P5\n%u %u\n65535\n", width, height) > 0;
  const size_t samples = (size_t)width * height;
  for (size_t i = 0; ok && i < samples; ++i) {
    uint16_t v;
    if (bits == 8) {
      v = (uint16_t)(frame[i] * 257u); /* 0..255 onto 0..65535 */
    } else {
      memcpy(&v, frame + 2 * i, 2);
    }
    const uint8_t be[2] = {(uint8_t)(v >> 8), (uint8_t)(v & 0xFF)};
    ok = fwrite(be, 1, 2, out) == 2;
  }
  if (fclose(out) != 0) ok = 0;
  if (!ok) fprintf(stderr, "%s: could not write the file\n", path);
  return ok;
}

/* Everything between open and close: the settings, the exposure and the file. */
static int take_frame(void *cam, double exposure_us, const uint32_t *region, const char *path) {
  if (SetKAVRINStreamMode(cam, SINGLE_MODE) != KAVRIN_SUCCESS) return fail("single-frame mode");
  if (InitKAVRIN(cam) != KAVRIN_SUCCESS) return fail("initialising the camera");
  /* 16 bits where the camera offers them; a camera of 8 bits only keeps its depth. */
  if (SetKAVRINBitsMode(cam, 16) != KAVRIN_SUCCESS) fprintf(stderr, "16 bits refused: %s\n", GetKAVRINLastError());
  if (region != NULL && SetKAVRINResolution(cam, region[0], region[1], region[2], region[3]) != KAVRIN_SUCCESS)
    return fail("region");
  if (SetKAVRINParam(cam, CONTROL_EXPOSURE, exposure_us) != KAVRIN_SUCCESS) return fail("exposure");

  /* The buffer the SDK announces holds the largest frame these settings can give. */
  const uint32_t length = GetKAVRINMemLength(cam);
  if (length == KAVRIN_ERROR || length == 0) return fail("frame buffer length");
  uint8_t *frame = malloc(length);
  if (frame == NULL) {
    fprintf(stderr, "no memory for a frame of %u bytes\n", length);
    return 0;
  }
  int ok = 0;
  uint32_t width = 0, height = 0, bits = 0, channels = 0;
  const uint32_t started = ExpKAVRINSingleFrame(cam);
  if (started != KAVRIN_SUCCESS && started != KAVRIN_READ_DIRECTLY) {
    fail("starting the exposure");
  } else if (GetKAVRINSingleFrame(cam, &width, &height, &bits, &channels, frame) != KAVRIN_SUCCESS) {
    fail("reading the frame");
  } else if (channels != 1 || (bits != 8 && bits != 16)) {
    fprintf(stderr, "a frame of %u channel(s) at %u bits does not fit a 16-bit grey PGM\n", channels, bits);
  } else if ((uint64_t)width * height * (bits / 8) > length) {
    fprintf(stderr, "the SDK reported a frame of %ux%u, larger than its buffer\n", width, height);
  } else if (write_pgm(path, frame, width, height, bits)) {
    printf("%s: %ux%u, %u bits, exposure %.0f us\n", path, width, height, bits, exposure_us);
    ok = 1;
  }
  free(frame);
  return ok;
}

int main(int argc, char **argv) {
  if (argc != 3 && argc != 7) {
    fprintf(stderr, "usage: %s EXPOSURE_US OUTPUT.pgm [X Y WIDTH HEIGHT]\n", argv[0]);
    return 2;
  }
  char *end = NULL;
  const double exposure_us = strtod(argv[1], &end);
  if (end == argv[1] || *end != '\0' || !isfinite(exposure_us) || exposure_us <= 0) {
    fprintf(stderr, "the exposure is a number of microseconds above 0, not '%s'\n", argv[1]);
    return 2;
  }
  uint32_t region[4];
  int ok = 1;
  for (int i = 0; i < 4 && argc == 7; ++i) region[i] = parse_u32(argv[3 + i], &ok);
  if (!ok) {
    fprintf(stderr, "the region is four whole numbers: X Y WIDTH HEIGHT\n");
    return 2;
  }

  /* The SDK echoes its log lines to standard error unless told otherwise (kavrin.ini may turn
   * the echo on again when the SDK starts). */
  EnableKAVRINMessage(false);
  InitKAVRINResource();
  char id[32] = {0};
  if (ScanKAVRIN() == 0 || GetKAVRINId(0, id) != KAVRIN_SUCCESS) {
    fprintf(stderr, "No camera attached.\n");
    ReleaseKAVRINResource();
    return 1;
  }
  void *cam = OpenKAVRIN(id);
  if (cam == NULL) {
    fail(id);
    ReleaseKAVRINResource();
    return 1;
  }
  ok = take_frame(cam, exposure_us, argc == 7 ? region : NULL, argv[2]);
  CloseKAVRIN(cam);
  ReleaseKAVRINResource();
  return ok ? 0 : 1;
}
