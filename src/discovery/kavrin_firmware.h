// The firmware front: finds the first camera waiting in boot-loader state and gives it its
// firmware from a folder the caller names (the exported calls are in kavrin.h).
//
// The front keeps its own list of boot-loader IDs and image names; a new camera model
// with a boot loader needs a row here as well as in the device table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kavdisc {

enum class FirmwareLoader {
  Fx3,          // FX3 boot image
  Fx2TwoStage,  // FX2 Intel HEX, loaded in two stages through Vend_Ax
};

struct BootLoaderRow {
  uint16_t vid;  // kEitherBootLoaderVid: 0x1618 or 0x16C0
  uint16_t pid;
  const char *image;
  const char *then_image;  // a second file loaded 5 s after the first, or null
  FirmwareLoader loader;
};

inline constexpr uint16_t kEitherBootLoaderVid = 0;

// Size of the buffer that holds the folder, "/" and an image name, with its NUL.
inline constexpr size_t kImagePathSize = 2048;

std::span<const BootLoaderRow> BootLoaderRows();

// The row of a device, or null when the front passes it over.
const BootLoaderRow *FindBootLoader(uint16_t vid, uint16_t pid);

// The driver check itself: there is no driver to ask on this platform, so always false.
bool CheckGRIVDeviceDriverIO();

}  // namespace kavdisc
