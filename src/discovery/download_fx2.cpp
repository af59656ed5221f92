/*
 * Loads firmware in Intel HEX form into the RAM of a Cypress FX2 USB chip through vendor control
 * transfers. Both entry points, one taking files and one taking records in memory, parse and check
 * everything before the first transfer, so bad input leaves the device untouched. They then meet
 * in Download, which halts the chip's CPU, writes the records and lets the CPU run again. A
 * two-stage download first starts the Vend_Ax loader on the chip, because the boot loader reaches
 * internal RAM only.
 */
#include "discovery/download_fx2.h"

#include <cstdio>
#include <string>

#include "core/kavlog.h"
#include "core/kavtime.h"

namespace kavdisc {
namespace {

constexpr uint8_t kRequestType = 0x40;  // vendor, host to device
constexpr uint8_t kLoaderRequest = 0xA0;  // boot loader: internal RAM and CPUCS
constexpr uint8_t kVendAxRequest = 0xA3;  // Vend_Ax: any RAM address
constexpr uint16_t kCpucs = 0xE600;
constexpr unsigned kTimeoutMs = 5000;
constexpr unsigned kSettleMs = 1000;
// Larger than any HEX form of the FX2's 64 KiB, even at one data byte per record.
constexpr long kMaxHexFileSize = 4L << 20;

// Missing leaves the error text unset, so that each caller words that case itself; Bad comes with
// the text filled in.
enum class Read { Ok, Missing, Bad };

// Reads and checks a whole HEX file; for a bad file `error` says why.
Read ReadHexFile(const std::string &path, Fx2HexImage &image, std::string &error) {
  FILE *file = fopen(path.c_str(), "rb");
  if (file == nullptr) return Read::Missing;
  std::string text;
  char chunk[4096];
  size_t got;
  bool too_large = false;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {
    // Tested before the append, so the text never grows past the limit; a file of exactly
    // kMaxHexFileSize bytes still passes.
    if (long(text.size() + got) > kMaxHexFileSize) {
      too_large = true;
      break;
    }
    text.append(chunk, got);
  }
  // fread returns 0 both at the end of the file and on an error; only ferror tells them apart, and
  // it has to be asked before fclose ends the stream.
  const bool failed = ferror(file) != 0;
  fclose(file);
  if (failed) {
    error = path + ": cannot be read";
    return Read::Bad;
  }
  if (too_large) {
    error = path + ": too large for a firmware file";
    return Read::Bad;
  }
  Fx2HexError bad;
  if (!fx2_parse_hex(text, image, bad)) {
    error = path + ": line " + std::to_string(bad.line) + ": " + bad.why;
    return Read::Bad;
  }
  return Read::Ok;
}

// Checks records given in memory, one per string, up to a null pointer or an end record.
bool ParseRecords(const char *const *records, Fx2HexImage &image, std::string &error) {
  image.records.clear();
  for (size_t i = 0; records != nullptr && records[i] != nullptr; ++i) {
    Fx2Line stop;
    const char *why = "";
    // A false answer covers both the end record and a faulty one, and `stop` tells which. Records
    // after the end record are not looked at.
    if (fx2_take_hex_line(records[i], image, stop, &why)) continue;
    if (stop == Fx2Line::End) return true;
    error = "firmware record " + std::to_string(i + 1) + ": " + why;
    return false;
  }
  return true;
}

bool WriteRecord(libusb_device_handle *handle, const Fx2Record &record, uint8_t request) {
  const int n = int(record.data.size());
  // libusb takes a writable buffer for either direction; an OUT transfer only reads it.
  const int r = libusb_control_transfer(handle, kRequestType, request, record.address, 0,
                                        const_cast<uint8_t *>(record.data.data()), uint16_t(n), kTimeoutMs);
  // The transfer returns the number of bytes moved or a negative libusb error, so this one
  // comparison also turns a short write into a failure.
  return r == n;
}

// The download proper, from checked records. `vendax` set: two stages. `trace`: the file
// download's log lines (the download from memory logs only through fx2_reset and
// fx2_load_vendax).
int Download(libusb_device_handle *handle, const Fx2HexImage &image, const Fx2HexImage *vendax, bool trace) {
  // The CPU must stand still while the RAM it executes from is overwritten. Each step that can
  // fail from here on has its own negative result, -1 to -5, and a failure returns at once without
  // releasing the CPU again.
  if (fx2_reset(handle, 0) != 0) {
    if (trace) OutputDebugPrintf(4, "KAVRIN|DOWNLOAD_FX2|fx2_ram_download|Error: Failed to force FX2 into reset\n");
    return -1;
  }
  kavtime::sleep_ms(kSettleMs);
  // This halts nothing itself: it relies on the reset above, and on success it leaves the CPU
  // running Vend_Ax, which the first pass below needs to answer kVendAxRequest.
  if (vendax != nullptr && fx2_load_vendax(handle, *vendax) != 0) {
    if (trace)
      OutputDebugPrintf(4,
                        "KAVRIN|DOWNLOAD_FX2|fx2_ram_download|Failed to download Vend_Ax firmware to aid programming\n");
    return -2;
  }
  // With a loader the loop runs twice, first for the addresses above kFx2InternalRamTop and then
  // for the rest; without one it goes straight to the internal pass. The order matters: Vend_Ax
  // itself was written through the boot loader into internal RAM, so internal records written
  // first could overwrite it while it is still needed.
  bool first_stage = vendax != nullptr;
  for (;;) {
    for (const Fx2Record &record : image.records) {
      // Picks the records of the current pass: an address above the top is skipped when
      // first_stage is false, and one at or below it when first_stage is true.
      if ((record.address > kFx2InternalRamTop) != first_stage) continue;
      if (!WriteRecord(handle, record, first_stage ? kVendAxRequest : kLoaderRequest)) {
        if (trace) OutputDebugPrintf(4, "KAVRIN|DOWNLOAD_FX2|fx2_ram_download|Vendor write to RAM failed\n");
        return -3;
      }
    }
    if (!first_stage) break;
    if (trace) OutputDebugPrintf(4, "KAVRIN|DOWNLOAD_FX2|fx2_ram_download|Info: Forcing FX2 CPU into reset");
    // Vend_Ax has done its work; the CPU is halted again before the internal pass writes over the
    // RAM it runs from.
    if (fx2_reset(handle, 0) != 0) {
      if (trace) OutputDebugPrintf(4, "KAVRIN|DOWNLOAD_FX2|fx2_ram_download|Error: Failed to halt FX2 CPU");
      return -4;
    }
    first_stage = false;
    kavtime::sleep_ms(kSettleMs);
  }
  if (trace) OutputDebugPrintf(4, "KAVRIN|DOWNLOAD_FX2|fx2_ram_download|Info: Releasing FX2 CPU from reset");
  // Releasing the CPU starts the new firmware, so this comes only after the last record is
  // written.
  if (fx2_reset(handle, 1) != 0) {
    if (trace) OutputDebugPrintf(4, "KAVRIN|DOWNLOAD_FX2|fx2_ram_download|Error: Failed to release FX2 from reset");
    return -5;
  }
  return 0;
}

}  // namespace

// Writes the CPUCS register, whose lowest bit holds the CPU in reset. The value is therefore the
// inverse of `run`: 0 sends 1 and halts, anything else sends 0 and lets the CPU go. Returns 0, or
// -1 unless exactly one byte was transferred.
int fx2_reset(libusb_device_handle *handle, int run) {
  uint8_t byte = run == 0 ? 1 : 0;
  if (libusb_control_transfer(handle, kRequestType, kLoaderRequest, kCpucs, 0, &byte, 1, kTimeoutMs) != 1) {
    OutputDebugPrintf(4, "KAVRIN|DOWNLOAD_FX2|fx2_reset|ERROR: FX2 reset command failed\n");
    return -1;
  }
  return 0;
}

// Expects a CPU already held in reset. Writes each record through the boot loader, then starts the
// loader; -2 means a write failed, -3 that the CPU could not be released.
int fx2_load_vendax(libusb_device_handle *handle, const Fx2HexImage &vendax) {
  OutputDebugPrintf(4, "KAVRIN|DOWNLOAD_FX2|fx2_load_vendax|Info: Downloading Vend_ax hex into FX2 RAM\n");
  for (const Fx2Record &record : vendax.records) {
    if (!WriteRecord(handle, record, kLoaderRequest)) {
      OutputDebugPrintf(4, "KAVRIN|DOWNLOAD_FX2|fx2_load_vendax|Error in control_transfer\n");
      return -2;
    }
  }
  OutputDebugPrintf(4, "KAVRIN|DOWNLOAD_FX2|fx2_load_vendax|Info: Releasing FX2 CPU from reset\n");
  if (fx2_reset(handle, 1) != 0) {
    OutputDebugPrintf(4, "KAVRIN|DOWNLOAD_FX2|fx2_load_vendax|Error: Failed to get FX2 out of reset\n");
    return -3;
  }
  return 0;
}

int fx2_ram_download(libusb_device_handle *handle, const char *filename, uint8_t two_stage) {
  const std::string path = filename ? filename : "";
  Fx2HexImage image;
  std::string error;
  switch (ReadHexFile(path, image, error)) {
    case Read::Ok:
      break;
    case Read::Missing:
      OutputDebugPrintf(4, "KAVRIN|DOWNLOAD_FX2|fx2_ram_download|Error: File does not exist\n");
      return -1;
    case Read::Bad:
      KAVRIN_LOG_ERROR(error.c_str());
      return -1;
  }
  Fx2HexImage vendax;
  // The loader file is read and checked here, before Download touches the chip.
  if (two_stage) {
    // Beside the firmware file: the folder part of its path, slashes as given.
    const size_t slash = path.rfind('/');
    // For "fw/cam.hex" the slash is at 2, so substr(0, 3) keeps "fw/"; for "cam.hex" there is no
    // slash, the prefix is empty and the loader is looked for in the working directory.
    const std::string vendax_path = path.substr(0, slash == std::string::npos ? 0 : slash + 1) + kVendAxFile;
    const Read read = ReadHexFile(vendax_path, vendax, error);
    if (read != Read::Ok) {
      if (read == Read::Missing)
        error = "Loader firmware " + vendax_path + " not found; the two-stage download needs it";
      KAVRIN_LOG_ERROR(error.c_str());
      OutputDebugPrintf(4,
                        "KAVRIN|DOWNLOAD_FX2|fx2_ram_download|Failed to download Vend_Ax firmware to aid programming\n");
      return -2;
    }
  }
  return Download(handle, image, two_stage ? &vendax : nullptr, true);
}

int fx2_ram_download_Array(libusb_device_handle *handle, const char *const *records, const char *const *vendax,
                           uint8_t two_stage) {
  Fx2HexImage image;
  std::string error;
  if (!ParseRecords(records, image, error)) {
    KAVRIN_LOG_ERROR(error.c_str());
    return -1;
  }
  Fx2HexImage loader;
  if (two_stage) {
    // Needs its own test, because ParseRecords accepts a null list as one without records.
    if (vendax == nullptr) {
      KAVRIN_LOG_ERROR("No loader firmware given; the two-stage download needs Vend_Ax");
      return -2;
    }
    if (!ParseRecords(vendax, loader, error)) {
      error = "Vend_Ax " + error;
      KAVRIN_LOG_ERROR(error.c_str());
      return -2;
    }
  }
  return Download(handle, image, two_stage ? &loader : nullptr, false);
}

}  // namespace kavdisc
