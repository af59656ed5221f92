/*
 * Keeps the state and command order that both line cameras share, with the differences read from
 * the Model and Form each leaf passes in. InitChipRegs picks depth and work mode from the stream
 * mode, and the setters then check a value before they store or send it. SetChipResolution
 * remembers the last accepted region and depth so that a repeated request costs no command. A
 * single frame is waited for in the camera's memory, drained into rawarray and delivered only when
 * it is complete; live frames depend on UpdateParameters to restart the reader after a change.
 */
#include "cameras/lifu/kavlifubase.h"

#include <algorithm>
#include <cstring>

#include "cameras/lifu/kavlifu_sensor.h"
#include "camera/kavstartup.h"
#include "core/kavlog.h"
#include "kavrin.h"

namespace kavlifu {

const kavddrpoll::Row kPollRow{.log = "KAVRIN|KAVLIFU.CPP|GetSingleFrame|",
                               .counter = &KAVGRIVBASE::readDDRNum,
                               .unit = 2048,
                               .margin = 110,
                               .floor = 10,
                               .slow_above = 2000,
                               .fast_ms = 100,
                               .slow_ms = 300,
                               .big_timeout_ms = 100000,
                               .small_timeout_ms = 100000};

kavscheme::Row LineRow(const char *file, const char *error_file, const kavscheme::Areas *areas,
                       const kavscheme::Controls *controls) {
  kavscheme::Row row = kavcommand::CommandRow({file, error_file, 0, areas, controls, KAVGRIVBASE::kDDRCounterMorsk,
                                               std::nullopt});
  row.ddr_queries = true;
  row.fpga_version = kavscheme::FpgaVersion::CheckedWithMax10;
  row.stream.drop_answers_bytes = true;
  return row;
}

}  // namespace kavlifu

namespace {

constexpr uint32_t kWorkModeSwitchMs = 200;
constexpr uint32_t kBeepHz = 1000, kBeepMs = 100;
constexpr double kPixelUm = 14.01;
constexpr double kChipMm = 60.0;
constexpr uint32_t kMemoryColumns = 3, kMemoryPad = 300, kMemoryRows = 100;

}  // namespace

// The model is kept as a reference, not copied, so it must outlive the camera; the leaves pass
// constants of static storage.
KAVLIFUBASE::KAVLIFUBASE(const kavscheme::Row &row, const kavcommand::Form &form, const kavlifu::Model &m)
    : KAVGRIVCOMMAND(row, form), model(m) {
  usbep = 0x81;
  intreadlength = 64;
  cambits = chipoutputbits = 8;
  camx = ccdimagew = m.width;
  camy = ccdimageh = m.height;
  camchannels = 1;
  usbtraffic = 0;
  usbspeed = 0;
  camtime = 200;
  camgain = 1;
  camoffset = 0;
  currentReadMode = 0;
  ccdchipw = ccdchiph = kChipMm;
  ccdpixelw = ccdpixelh = kPixelUm;
  streammode = 1;
  resolutionmode = 0;
  flagquit = 1;
  // No region applied yet: the first request is taken whatever it is, and until then a frame
  // is read as the whole sensor.
  ForgetLastRegion();
  lastcambits = UINT32_MAX;
  kavcommand::StartWindow(*this, m.width, m.height);
}

KAVLIFUBASE::~KAVLIFUBASE() = default;

uint32_t KAVLIFUBASE::InitChipRegs(void *handle) {
  readnum = 0;
  ccdimagew = model.width;
  ccdimageh = model.height;
  usbspeed = 1;
  if (streammode == 0) {
    cambits = chipoutputbits = 16;
    for (int i = 0; i < 2; ++i) {
      LowLevelA0(handle, 1, 0, 0, 0);
      QSleep(kWorkModeSwitchMs);
    }
    specialdropbychip = 0;
  } else {
    cambits = chipoutputbits = 8;
    LowLevelA0(handle, 0, 0, 0, 0);
    QSleep(kWorkModeSwitchMs);
    specialdropbychip = 1;
  }
  return KAVRIN_SUCCESS;
}

// The flag is raised only after the base has accepted the gain, so a refused value does not count
// as a change.
uint32_t KAVLIFUBASE::SetChipGain(void *handle, double gain) {
  const uint32_t ret = KAVGRIVCOMMAND::SetChipGain(handle, gain);
  if (ret == KAVRIN_SUCCESS) isgainupdate = 1;
  return ret;
}

uint32_t KAVLIFUBASE::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  // The window the sensor really reads is the unbinned one.
  const uint64_t xb = camxbin ? camxbin : 1, yb = camybin ? camybin : 1;
  // The sums are taken in 64 bits so that a huge x or xsize cannot wrap round and pass. At 2 x 2
  // binning on a 2116-sample row, x = 0 with xsize = 1058 ends at 2116 and fits, while x = 1 ends
  // at 2118 and is refused.
  if ((uint64_t{x} + xsize) * xb > ccdimagew || (uint64_t{y} + ysize) * yb > ccdimageh) {
    OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|x + xsize > %d || y + ysize > %d", model.file, ccdimagew,
                      ccdimageh);
    LogLastError(scheme.log.error_file, __func__, "the region does not fit the sensor");
    return KAVRIN_ERROR;
  }
  // The depth is part of the comparison, so the same region is sent again once cambits has
  // changed.
  if (x == lastx && y == lasty && xsize == lastxsize && ysize == lastysize && cambits == lastcambits) {
    OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|the resolution seems like the last time", model.file);
    return KAVRIN_SUCCESS;
  }
  overScanStartX = overScanStartY = overScanSizeX = overScanSizeY = 0;
  onlyStartX = x;
  onlyStartY = y;
  onlySizeX = xsize;
  onlySizeY = ysize;
  isresolutionupdate = 1;
  const uint32_t ret = SetRowRegion(
      handle, x, y, xsize, ysize, model.width, [](uint32_t rows) { return rows; },
      [](uint32_t rows, uint32_t first) { return kavcommand::RowWindow{rows, first}; });
  // A failed command leaves the remembered region and depth as they were, so asking for the same
  // region again is not mistaken for a repeat and goes to the camera.
  if (ret != KAVRIN_SUCCESS) return ret;
  lastcambits = cambits;
  return KeepLastRegion(x, y, xsize, ysize);
}

uint32_t KAVLIFUBASE::BeginSingleExposure(void *handle) {
  QBeep(kBeepHz, kBeepMs);
  StartExposureCommand(handle);
  QBeep(kBeepHz, kBeepMs);
  return KAVRIN_SUCCESS;
}

uint32_t KAVLIFUBASE::SetChipUSBTraffic(void *handle, double traffic) {
  if (model.traffic_sent) return KAVGRIVCOMMAND::SetChipUSBTraffic(handle, traffic);
  OutputDebugPrintf(4, "KAVRIN|%s|SetChipUSBTraffic|%f", model.file, traffic);
  return KAVRIN_SUCCESS;
}

// For the 2116 x 100 sensor this is (6348 + 300) x 200 = 1329600 bytes, for the 1028 x 50 one
// (3084 + 300) x 150 = 507600.
uint32_t KAVLIFUBASE::GetChipMemoryLength() {
  return (ccdimagew * kMemoryColumns + kMemoryPad) * (ccdimageh + kMemoryRows);
}

uint32_t KAVLIFUBASE::SetChipSpeed(void *handle, uint32_t speed) {
  // Outside live mode the argument is ignored altogether, so even a value above 255 is answered
  // with success there.
  if (streammode != 1) {
    usbspeed = 1;
    return KAVRIN_SUCCESS;
  }
  if (speed > 0xFF) return RefuseValue(__func__, speed);
  usbspeed = speed;
  LowLevelA1(handle, static_cast<uint8_t>(speed));
  return KAVRIN_SUCCESS;
}

uint32_t KAVLIFUBASE::SetChipBitsMode(void *handle, uint32_t bits) {
  return KAVGRIVCOMMAND::SetChipBitsMode(handle, bits == 16 ? 16 : 8);
}

void KAVLIFUBASE::UpdateParameters(void *handle) {
  if (!LiveOutputChanged()) return;
  // A reader that cannot start leaves `liverunning` 0: the next call tries again.
  if (StartReader(handle, scheme.log.error_file, "UpdateParameters") != KAVRIN_SUCCESS) liverunning = 0;
}

uint32_t KAVLIFUBASE::GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits,
                                     uint32_t *channels, uint8_t *image) {
  if (const uint32_t refused = OpenSingleRead(width, height, bits, channels, image); refused != KAVRIN_SUCCESS)
    return refused;
  // Bytes of the whole chip output, not of the caller's region: 2116 x 100 samples at 16 raw bits
  // make 423200.
  const uint64_t frame = uint64_t{chipoutputsizex} * chipoutputsizey * RawBits() / 8;
  // Clearing stops at the buffer's end even if the frame is larger; ReadPackets gets both sizes
  // and has to deal with that case itself.
  std::memset(rawarray.get(), 0, std::min<uint64_t>(frame, rawarray_mem_len));

  KAVDDRPOLLER poll(*this, handle, kavlifu::kPollRow);
  const bool filled = poll.WaitFilled(chipoutputsizex, chipoutputsizey);
  // Both counts are stored before the outcome is looked at, so they describe the last attempt even
  // when the wait failed.
  approxDDR = static_cast<int32_t>(poll.approx());
  approxDDRTarget = static_cast<int32_t>(poll.target());
  if (!filled) return EndSingleRead("single frame read-out failed");
  const kavddrpoll::Result r = poll.ReadPackets(rawarray.get(), rawarray_mem_len, frame);
  if (r.code != KAVRIN_SUCCESS) return EndSingleRead("single frame read-out failed");
  // A success code alone is not enough: the byte count must reach the frame size too, or the zeros
  // left from the clearing would be delivered as image rows.
  if (r.bytes < frame) {
    OutputDebugPrintf(4, "KAVRIN|%s|GetSingleFrame|frame short: %llu of %llu bytes", model.file,
                      static_cast<unsigned long long>(r.bytes), static_cast<unsigned long long>(frame));
    return EndSingleRead("single frame came back short");
  }
  DeliverSingleFrame(handle, image);
  readoutstep = 5;
  return KAVRIN_SUCCESS;
}

void KAVLIFUBASE::KeepTrailer(const uint8_t record[8]) {
  // The member is filled first and decoded from there, so the logged numbers match the bytes that
  // are kept.
  std::memcpy(rowtrailer, record, sizeof rowtrailer);
  const kavlifu::Trailer t = kavlifu::DecodeTrailer(rowtrailer);
  OutputDebugPrintf(4, "KAVRIN|%s|PixelReAlignment|camera id %d sequence %u detect %d", model.file, t.camera,
                    t.sequence, t.detect);
}
