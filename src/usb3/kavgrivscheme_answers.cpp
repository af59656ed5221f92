// The answers a row gives in place of the base's: the camera interface's raw register writes
// (an FPGA register of the main or the second set, one sensor register; each answers its
// transfer), the FPGA's version, the DDR buffer threshold, and the stream of a camera whose reader keeps streaming (its cancels, the
// stored stream mode, a live stop that only ends the reader).
#include <algorithm>

#include "core/kavlog.h"
#include "usb3/kavgrivbase.h"
#include "usb3/kavgrivfpga.h"

using kavscheme::CancelKind;
using kavscheme::Store;

uint32_t KAVGRIVBASE::SetWriteFPGA(void *handle, uint8_t set, uint8_t reg, uint8_t value) {
  if (scheme.raw_writes == Store::Inherited) return KAVBASE::SetWriteFPGA(handle, set, reg, value);
  if (scheme.raw_writes == Store::Traced) Trace(__func__, "fpga %d register %d value %d", set, reg, value);
  return WriteRawFPGA(handle, set, reg, value);
}

uint32_t KAVGRIVBASE::SetWriteCMOS(void *handle, uint8_t chip, uint16_t reg, uint16_t value) {
  if (scheme.raw_writes == Store::Inherited) return KAVBASE::SetWriteCMOS(handle, chip, reg, value);
  if (scheme.raw_writes == Store::Traced) Trace(__func__, "register 0x%x value 0x%x", reg, value);
  return WriteRawSensor(handle, reg, value);
}

uint32_t KAVGRIVBASE::SetStreamMode(void *handle, uint8_t mode) {
  if (scheme.stream.stream_mode == Store::Inherited) return KAVBASE::SetStreamMode(handle, mode);
  if (scheme.stream.stream_mode == Store::Traced) Trace(__func__, "SetStreamMode %d", mode);
  streammode = mode;
  return KAVRIN_SUCCESS;
}

bool KAVGRIVBASE::MarkedCancel(void *handle, bool readout) {
  const kavscheme::Stream &s = scheme.stream;
  const kavscheme::Line &line = readout ? s.cancel_readout_line : s.cancel_line;
  if (line.function != nullptr) Trace(line.function, "%s", line.text);
  if (s.cancel == CancelKind::Inherited) return false;
  // The reader keeps running; the next single-frame start starts the stream again.
  flagquit = 1;
  if (s.cancel == CancelKind::MarkAndEmpty) CleanFrameQueue(handle);
  return true;
}

bool KAVGRIVBASE::ReaderOnlyStop(void *handle) {
  if (scheme.stream.live_stop_log == nullptr) return false;
  Trace("StopLiveExposure", "%s", scheme.stream.live_stop_log);
  StopAsyVAdeLiveClearLibUsb(handle);
  liverunning = 0;
  flagquit = 1;
  return true;
}

uint32_t KAVGRIVBASE::GetFPGAVersion(void *handle, uint8_t fpga, uint8_t *version) {
  if (scheme.fpga_version == kavscheme::FpgaVersion::Inherited) return KAVBASE::GetFPGAVersion(handle, fpga, version);
  if (version == nullptr) return KAVRIN_ERROR;
  const auto &regs = kavgrivfpga::kReadVersion;
  const bool max10 = fpga == 1 && scheme.fpga_version == kavscheme::FpgaVersion::CheckedWithMax10;
  if (fpga != 0 && !max10) {
    std::fill_n(version, regs.size(), 0);
    return KAVRIN_ERROR;
  }
  bool all = true;
  for (size_t i = 0; i < regs.size(); ++i) {
    bool ok = false;
    version[i] = max10 ? ReadMAX10FPGA(handle, regs[i], &ok) : ReadMorskFPGA(handle, regs[i], &ok);
    all &= ok;
  }
  if (all) return KAVRIN_SUCCESS;
  // A version partly read is no version.
  std::fill_n(version, regs.size(), 0);
  LogLastError(scheme.log.error_file, "GetFPGAVersion", "the FPGA version could not be read");
  return KAVRIN_ERROR;
}

uint32_t KAVGRIVBASE::GeDDRBufferThreshold() { return ddrbufferthreshold; }
