// Loads an Intel HEX firmware file into the RAM of an FX2 controller in boot-loader state.
//
// The boot loader's own request 0xA0 writes internal RAM (up to 0x3FFF) and the CPU control
// register CPUCS (0xE600). Firmware above 0x3FFF needs a small loader firmware, Vend_Ax,
// that answers request 0xA3 with writes to any address. A two-stage download therefore:
//   holds the CPU, loads Vend_Ax with 0xA0 and lets it run,
//   writes the records above 0x3FFF with 0xA3,
//   holds the CPU again, writes the records at 0x3FFF and below with 0xA0,
//   releases the CPU: the firmware runs and the controller comes back as the camera.
// A single-stage download only holds, writes the low records and releases.
//
// Vend_Ax is the chip maker's firmware and does not come with the SDK: the two-stage
// download reads it as the Intel HEX file "Vend_Ax.hex" from the folder of the firmware
// file. The firmware file and Vend_Ax are read and checked whole before the CPU is held;
// a missing or bad file writes nothing.
//
// The device handle is the caller's, opened and with interface 0 claimed.
#pragma once

#include <libusb.h>

#include <cstdint>

#include "discovery/fx2_hex.h"

namespace kavdisc {

// File name of the loader firmware, looked for beside the firmware file.
inline constexpr char kVendAxFile[] = "Vend_Ax.hex";

// Downloads the HEX file at `filename`, in two stages when `two_stage` is non-zero:
// 0 done; -1 the file is missing or not a sound HEX file, or holding the CPU failed;
// -2 Vend_Ax is missing, not sound, or failed to load; -3 a RAM write failed; -4 holding
// the CPU between the stages failed; -5 releasing the CPU at the end failed.
int fx2_ram_download(libusb_device_handle *handle, const char *filename, uint8_t two_stage);

// The same download from HEX records in memory, each array ended by a null pointer.
// `vendax` holds the loader firmware's records, needed only in two stages (null there: -2).
// Codes as above; records that are not sound: -1 with nothing sent.
int fx2_ram_download_Array(libusb_device_handle *handle, const char *const *records, const char *const *vendax,
                           uint8_t two_stage);

// Writes CPUCS: run 0 holds the CPU (byte 1), any other value releases it (byte 0).
// 0 when the byte went, else -1.
int fx2_reset(libusb_device_handle *handle, int run);

// Writes the loader firmware's records with 0xA0 and releases the CPU: 0; -2 a record
// write failed; -3 the release failed.
int fx2_load_vendax(libusb_device_handle *handle, const Fx2HexImage &vendax);

}  // namespace kavdisc
