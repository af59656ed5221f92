/*
 * Describes a 4144 x 4128 sensor to KAVOLDNEWREG in a constant table and adds the switch for the
 * external trigger. The focus strip takes 200 rows, so rows_below is 4128 - 200 = 3928 and has to
 * follow the sensor height.
 */
#include "cameras/kavold/kavvi.h"

#include "cameras/kavold/kavnewreg_caps.h"

namespace {

// kTrigger belongs with the trigger ranges in the table and with SetTrigerFunction below.
constexpr kavcontrols::ControlSet kCapabilities =
    kOldCcdWheel | kavcontrols::kTrigger | kavcontrols::ControlSet{CAM_MECHANICALSHUTTER};
constexpr uint8_t kTriggerCommand = 0xFE;

// clang-format off
constexpr NewRegModel kModel = {
    .file = "KAVVI.CPP", .width = 4144, .height = 4128, .pixel_um = 12.0, .chip_w_mm = 36.8, .chip_h_mm = 36.8,
    .usbspeed = 1, .integral = 30, .intreadlength = 0,
    .has_areas = true, .only = {44, 22, 3056, 3056}, .overscan = {14, 30, 5, 3050},
    .modes = {
        // line  full  skip   psize   only                    overscan
        {4144, 4128, 4128, 7168, {44, 8, 4100, 4120}, {26, 30, 10, 4000}},
        {2072, 2064, 2064, 7168, {28, 4, 2044, 2060}, {16, 15, 7, 2000}},
        {1380, 1376, 1376, 4096, {20, 3, 1018, 1018}, {15, 15, 2, 1300}},
        {1036, 1032, 1032, 4096, {20, 8, 1016, 1024}, {13, 7, 2, 1000}},
    },
    .rows = NewRegRows::kFullFromTop, .exposure_in_ms = true, .free_binning = false, .bin_prelude = true,
    .init_wheel = true, .init_trace = false, .bits_log = false, .wheel_order = false,
    .focus = {.rows_below = 3928, .psize = 7168, .strip_word19 = false, .only = {0, 0, 4144, 200},
              .overscan = {26, 10, 30, 180}},
    .capabilities = kCapabilities, .ranges = kNewRegTriggerRanges,
};
// clang-format on

}  // namespace

KAVVI::KAVVI() : KAVOLDNEWREG(kModel) {}

KAVVI::~KAVVI() = default;

// Sends the command at once: switching on sends FE 01, switching off FE 00.
uint32_t KAVVI::SetTrigerFunction(void *handle, bool on) {
  uint8_t cmd[2] = {kTriggerCommand, static_cast<uint8_t>(on ? 1 : 0)};
  const uint32_t ret = iTXD_Ex(handle, cmd, sizeof cmd, intoutep);
  // Holds the state last asked for; whether the transfer went through is told by the returned
  // result alone.
  ExternalTriggerMode = on ? 1 : 0;
  return ret;
}
