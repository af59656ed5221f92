// FX3 boot image download. The texts on standard error are those of the boot-image
// tools users know; the one log line is for the jump, which a leaving device may fail.
#include "discovery/download_fx3.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <new>

#include "core/kavlog.h"
#include "discovery/fx3_image.h"

namespace kavdisc {
namespace {

constexpr uint8_t kRequestType = 0x40;  // vendor, host to device
constexpr uint8_t kRamRequest = 0xA0;
constexpr unsigned kTimeoutMs = 5000;
constexpr int kMaxPiece = 2048;

void Report(const char *text) { fputs(text, stderr); }

void ReportHeader(Fx3HeaderCheck check) {
  switch (check) {
    case kFx3HeaderOk:
      break;
    case kFx3TooLarge:
      Report("Error: File size exceeds maximum firmware image size\n");
      break;
    case kFx3NoCY:
      Report("Error: Image does not have 'CY' at start.\n");
      break;
    case kFx3NoCode:
      Report("Error: Image does not contain executable code\n");
      break;
    case kFx3WrongType:
      Report("Error: Not a normal FW binary with checksum\n");
      break;
  }
}

// Writes the sections of a checked image and jumps to its entry point. The whole image
// is walked first, so that a truncated image or a wrong checksum writes nothing.
int WriteImage(libusb_device_handle *handle, const uint8_t *image, size_t size, const char *function) {
  Fx3Image parsed;
  switch (fx3_walk_sections(image, size, parsed)) {
    case Fx3Walk::Ok:
      break;
    case Fx3Walk::Truncated:
      Report("Error: Firmware image is truncated or has no end section\n");
      return -2;
    case Fx3Walk::ChecksumMismatch:
      Report("Error: Checksum error in firmware binary\n");
      return -4;
  }
  for (const Fx3Section &s : parsed.sections) {
    if (fx3_write_ram(handle, image + s.offset, s.address, int(4 * s.words)) != 0) {
      Report("Error: Failed to download data to FX3 RAM\n");
      return -3;
    }
  }
  // The controller starts the firmware and leaves the bus; it need not finish this request.
  const int r = libusb_control_transfer(handle, kRequestType, kRamRequest, uint16_t(parsed.entry & 0xFFFF),
                                        uint16_t(parsed.entry >> 16), nullptr, 0, kTimeoutMs);
  if (r != 0) OutputDebugPrintf(4, "KAVRIN|DOWNLOAD_FX3|%s|Info: Ignored error in control transfer: %d\n", function, r);
  return 0;
}

}  // namespace

int fx3_write_ram(libusb_device_handle *handle, const uint8_t *data, uint32_t address, int count) {
  while (count > 0) {
    const int piece = count < kMaxPiece ? count : kMaxPiece;
    // libusb takes a writable buffer for either direction; an OUT transfer only reads it.
    const int r = libusb_control_transfer(handle, kRequestType, kRamRequest, uint16_t(address & 0xFFFF),
                                          uint16_t(address >> 16), const_cast<uint8_t *>(data), uint16_t(piece),
                                          kTimeoutMs);
    if (r != piece) {
      Report("Error: Vendor write to FX3 RAM failed\n");
      return -1;
    }
    address += uint32_t(piece);
    data += piece;
    count -= piece;
  }
  return 0;
}

int fx3_load_image(const char *filename, uint8_t *buffer, int *filesize) {
  struct stat st;
  if (filename == nullptr || stat(filename, &st) != 0) {
    fprintf(stderr, "Error: Failed to stat file %s\n", filename ? filename : "(null)");
    return -1;
  }
  if (st.st_size < 0 || uint64_t(st.st_size) > kFx3MaxImageSize) {
    Report("Error: File size exceeds maximum firmware image size\n");
    return -2;
  }
  FILE *file = fopen(filename, "rb");
  if (file == nullptr) {
    Report("Error: File not found\n");
    return -3;
  }
  // At most the size taken above: a file that grew since cannot overrun the buffer.
  const size_t size = size_t(st.st_size);
  const size_t got = fread(buffer, 1, size, file);
  const bool failed = ferror(file) != 0;
  fclose(file);
  if (failed) {
    fprintf(stderr, "Error: Failed to read file %s\n", filename);
    return -3;
  }
  const Fx3HeaderCheck check = fx3_check_header(buffer, got);
  if (check != kFx3HeaderOk) {
    ReportHeader(check);
    return check;
  }
  if (filesize) *filesize = int(got);
  return 0;
}

int fx3_usbboot_download(libusb_device_handle *handle, const char *filename) {
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kFx3MaxImageSize]());
  if (!buffer) {
    Report("Error: Failed to allocate buffer to store firmware binary\n");
    return -1;
  }
  int filesize = 0;
  if (fx3_load_image(filename, buffer.get(), &filesize) != 0) {
    fprintf(stderr, "Error: Failed to read firmware file %s\n", filename ? filename : "(null)");
    return -2;
  }
  return WriteImage(handle, buffer.get(), size_t(filesize), "fx3_usbboot_download");
}

int fx3_usbboot_download_Array(libusb_device_handle *handle, const uint8_t *image, int length) {
  if (length < 0) return -2;
  const Fx3HeaderCheck check = fx3_check_header(image, size_t(length));
  if (check != kFx3HeaderOk) {
    ReportHeader(check);
    return check;
  }
  return WriteImage(handle, image, size_t(length), "fx3_usbboot_download_Array");
}

}  // namespace kavdisc
