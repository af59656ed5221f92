/*
 * Drives a 1280 x 1024 sensor through 16-bit register writes and a few USB requests. The setters
 * store the requested value, raise an update flag and send the change; most join the answers of
 * their requests with OR, so one failure fails the call while the later steps still run. The
 * settings depend on each other: exposure is counted in rows, whose duration follows from the
 * window width, the row length and the USB speed, so a traffic change goes through the exposure
 * method twice. A new window also restarts the video stream.
 */
#include "cameras/kavdor/kavdor.h"

#include <array>
#include <cstdint>

#include "camera/kavstartup.h"
#include "core/kavlog.h"
#include "camera/kavsample.h"
#include "core/kavtime.h"

namespace {

constexpr const char *kFile = "KAVDOR.CPP";

constexpr uint32_t kMaxWidth = 1280, kMaxHeight = 1024;

// Sensor registers.
constexpr uint16_t kRegRowStart = 0x01, kRegColumnStart = 0x02, kRegHeight = 0x03, kRegWidth = 0x04;
constexpr uint16_t kRegRowLength = 0x05, kRegRows = 0x09, kRegShutterDelay = 0x0C;
constexpr uint16_t kRegBlank1 = 0x22, kRegBlank2 = 0x23, kRegGain = 0x35;
// Added to the window start, so a request at 0, 0 writes row 8 and column 16.
constexpr uint16_t kRowOffset = 8, kColumnOffset = 16;  // the first image row and column of the sensor

// Row-noise read-out: whole 1312-pixel rows; the 15 leftmost columns are the reference.
constexpr uint32_t kRowNoiseWidth = 1312, kRowNoiseReference = 15;
// Goes to the register that also holds the exposure rows, so the next exposure call replaces it.
constexpr uint16_t kRowNoiseRows = 200;

// Exposure: the sensor counts at most this many rows; the rest the controller times.
constexpr uint16_t kMaxRows = 15000;
constexpr uint32_t kLongExposureSettleMs = 10;

constexpr uint8_t kDepthRequest = 0xCD;

// Gain register values by table index (gain 0 .. 100 -> index 0 .. 72): four runs of
// consecutive values.
struct GainRun {
  uint8_t first, last;
  uint16_t value;
};
// The runs must follow on without a gap, since an index left out would keep the value 0. Index 30
// lies in the second run and gives 0x51 + 2 = 0x53.
constexpr GainRun kGainRuns[] = {{0, 27, 0x04}, {28, 42, 0x51}, {43, 68, 0x6CE}, {69, 72, 0x6FC}};
// Filled at compile time, so a run reaching past index 72 stops the build.
constexpr std::array<uint16_t, 73> kGainTable = [] {
  std::array<uint16_t, 73> table{};
  for (const GainRun &run : kGainRuns)
    for (uint32_t i = run.first; i <= run.last; ++i) table[i] = static_cast<uint16_t>(run.value + (i - run.first));
  return table;
}();
constexpr double kMaxGain = 100.0;

}  // namespace

KAVDOR::KAVDOR() {
  OutputDebugPrintf(4, "KAVRIN|KAVDORBASE.CPP|KAVFENKBASE()");
  // The abort flag and the guide port stand as the family base set them.
  kavstartup::StartUsb2Stream(*this, 0x82, 50.0);
  // The chip size is the pixel count times 5.2 um, rounded: 1280 gives 6.66 mm and 1024 gives 5.32
  // mm.
  kavstartup::Apply(*this, {.chip = kavstartup::Chip{kMaxWidth, kMaxHeight, 6.66, 5.32, 5.2}, .streammode = 1,
                            .focusmodeon = 0});
  dechiprownoiseon = 0;
  bits8to16 = 0;
  lastrownoise = 0;
}

KAVDOR::~KAVDOR() = default;

uint32_t KAVDOR::SetChipExposeTime(void *handle, double exposure_us) {
  OutputDebugPrintf(4, "KAVRIN|KAVDOR.CPP|SetChipExposeTime|KAVDOR SetChipExposeTime %f", exposure_us);
  camtime = exposure_us;
  isexposureupdate = 1;
  const double mhz = usbspeed == 2 ? 48.0 : usbspeed == 1 ? 24.0 : 12.0;
  const double p = 1.0 / mhz;  // one pixel clock in us
  uint16_t width = 0, rowlength = 0, rows = 0, delay = 0;
  // The single & is deliberate: unlike &&, it makes all three reads even after one has failed.
  const bool known = ReadSensorRegister(handle, kRegWidth, width) &
                     ReadSensorRegister(handle, kRegRowLength, rowlength) &
                     ReadSensorRegister(handle, kRegShutterDelay, delay);
  ReadSensorRegister(handle, kRegRows, rows);  // read as the camera expects; the value plays no part
  // Without these values no row time can be worked out, so the sensor keeps its exposure, though
  // camtime already holds the new one.
  if (!known) {
    LogLastError(kFile, __func__, "the sensor did not answer its timing registers");
    return KAVRIN_ERROR;
  }
  // The width register holds the width less one. With 1279, a row length of 9 and 24 MHz, a row
  // takes 1280 - 8 + 242 = 1514 clocks, about 63.08 us; with no shutter delay the longest sensor
  // exposure is then about 946242 us.
  const double row = ((width + 1) + (static_cast<int32_t>(rowlength) - 17) + 242) * p;
  const double longest = kMaxRows * row - 180 * p - 4 * delay * p;
  const uint32_t t = kavimage::TruncToU32(exposure_us);
  uint32_t ret;
  if (t <= longest) {
    // The controller's timer is cleared first, or a previous long exposure would still be added to
    // the rows.
    ret = SendLongExposure(handle, 0);
    kavtime::sleep_ms(kLongExposureSettleMs);
    uint16_t count = Register16((4 * delay * p + 180 * p + t) / row);
    // A very short exposure can come out as 0 rows; at least one is written.
    ret |= I2CTwoWrite(handle, kRegRows, count == 0 ? 1 : count);
  } else {
    ret = I2CTwoWrite(handle, kRegRows, kMaxRows);
    // The controller takes whole milliseconds: for 3 s and a longest of 946242.5 us, the remaining
    // 2053757 us become 2053, and the rest is dropped.
    ret |= SendLongExposure(handle, kavimage::TruncToU32(t - longest) / 1000);
  }
  return ret == KAVRIN_SUCCESS ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVDOR::SetChipGain(void *handle, double gain) {
  OutputDebugPrintf(4, "KAVRIN|KAVDOR.CPP|SetChipGain|KAVDOR SetChipGain %f", gain);
  isgainupdate = 1;
  camgain = gain > 0 ? std::min(gain, kMaxGain) : 0.0;  // NaN and below the range give 0
  // Scales 0 .. 100 to the table's 0 .. 72: gain 50 gives index 36, register value 0x59.
  const int32_t index = kavimage::TruncToRange(camgain / kMaxGain * (kGainTable.size() - 1), 0, kGainTable.size() - 1);
  return I2CTwoWrite(handle, kRegGain, kGainTable[index]);
}

uint32_t KAVDOR::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  // In 64 bits a huge start or size cannot wrap round and pass the check below.
  const uint64_t bx = camxbin, by = camybin;
  if ((uint64_t{x} + xsize) * bx > kMaxWidth || (uint64_t{y} + ysize) * by > kMaxHeight) {
    OutputDebugPrintf(4,
                      "KAVRIN|KAVDOR.CPP|SetChipResolution|(x + xsize) * camxbin > KAVDOR_MAX_WIDTH || (y + ysize) * "
                      "camybin > KAVDOR_MAX_HEIGHT");
    LogLastError(kFile, __func__, "the window does not fit the sensor");
    return KAVRIN_ERROR;
  }
  // A binning of 0 makes the products above 0 and so passes the size check; it is caught here.
  if (xsize == 0 || ysize == 0 || bx == 0 || by == 0) {
    LogLastError(kFile, __func__, "the window is empty");
    return KAVRIN_ERROR;
  }
  // DeChipRowNoise only sets a flag, so a changed flag must get past this skip even when the
  // window is the same.
  if (RepeatsLastWindow(x, y, xsize, ysize) && dechiprownoiseon == lastrownoise) {
    OutputDebugPrintf(4, "KAVRIN|KAVDOR.CPP|SetChipResolution|the resolution params seems like the last time");
    return KAVRIN_SUCCESS;
  }
  OutputDebugPrintf(4, "KAVRIN|KAVDOR.CPP|SetChipResolution|SetChipResolution x=%d,y=%d,xsize=%d,ysize=%d\n", x, y,
                    xsize, ysize);
  isresolutionupdate = 1;
  // Products within the sensor now: they fit 32 bits.
  const uint32_t ux = x * camxbin, uy = y * camybin, uw = xsize * camxbin, uh = ysize * camybin;
  uint32_t ret = KAVRIN_SUCCESS;
  chipoutputy = uy;
  chipoutputsizey = uh;
  // The sensor sends whole rows here, so the horizontal cut moves to the host: a request at column
  // 100 starts at 115 in the row, behind the reference columns. Rows are still cut by the sensor.
  if (dechiprownoiseon == 1) {
    chipoutputx = 0;
    chipoutputsizex = kRowNoiseWidth;
    ret |= I2CTwoWrite(handle, kRegRows, kRowNoiseRows);
    ret |= I2CTwoWrite(handle, kRegRowStart, static_cast<uint16_t>(chipoutputy + kRowOffset));
    ret |= I2CTwoWrite(handle, kRegColumnStart, 0);
    ret |= I2CTwoWrite(handle, kRegHeight, static_cast<uint16_t>(chipoutputsizey - 1));
    ret |= I2CTwoWrite(handle, kRegWidth, static_cast<uint16_t>(kRowNoiseWidth - 1));
    roixstart = ux + kRowNoiseReference;
  } else {
    chipoutputx = ux;
    chipoutputsizex = uw;
    ret |= I2CTwoWrite(handle, kRegRowStart, static_cast<uint16_t>(chipoutputy + kRowOffset));
    ret |= I2CTwoWrite(handle, kRegColumnStart, static_cast<uint16_t>(chipoutputx + kColumnOffset));
    ret |= I2CTwoWrite(handle, kRegHeight, static_cast<uint16_t>(chipoutputsizey - 1));
    ret |= I2CTwoWrite(handle, kRegWidth, static_cast<uint16_t>(chipoutputsizex - 1));
    roixstart = 0;
  }
  ret |= I2CTwoWrite(handle, kRegBlank1, 0);
  ret |= I2CTwoWrite(handle, kRegBlank2, 0);
  SetRoi(roixstart, 0, uw, uh);
  camx = uw;
  camy = uh;
  lastrownoise = dechiprownoiseon;
  // The reader is prepared from the output size, so the stream restarts only after the size is
  // set.
  ret |= RestartStream(handle);
  ret |= CompleteWindow(handle, kFile, x, y, xsize, ysize);
  return ret == KAVRIN_SUCCESS ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVDOR::SetChipUSBTraffic(void *handle, double traffic) {
  OutputDebugPrintf(4, "KAVRIN|KAVDOR.CPP|SetChipUSBTraffic|KAVDOR SetChipUSBTraffic %f", traffic);
  // Kept aside because the short exposure below overwrites camtime.
  const double exposure = camtime;
  isusbtrafficupdate = 1;
  usbtraffic = traffic;
  // The row length changes the row time: the sensor is given a short exposure while it changes.
  uint32_t ret = SetChipExposeTime(handle, 1000);
  // Each unit of traffic lengthens the row by 50 clocks: traffic 10 writes 509. The exposure call
  // that follows reads this back and recounts its rows.
  ret |= I2CTwoWrite(handle, kRegRowLength, Register16(50 * traffic + 9));
  ret |= SetChipExposeTime(handle, exposure);
  return ret == KAVRIN_SUCCESS ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVDOR::DeChipRowNoise(void *, uint32_t on) {
  OutputDebugPrintf(4, "KAVRIN|KAVDOR.CPP|DeChipRowNoise|KAVDOR DeChipRowNoise %d", on);
  // Takes effect with the next SetChipResolution; values other than 1 switch it off.
  dechiprownoiseon = on == 1 ? 1 : 0;
  return KAVRIN_SUCCESS;
}

uint32_t KAVDOR::SetChipSpeed(void *handle, uint32_t speed) {
  OutputDebugPrintf(4, "KAVRIN|KAVDOR.CPP|SetChipSpeed|KAVDOR SetChipSpeed %d", speed);
  isspeedupdate = 1;
  // Outside stream mode 1 the speed is forced to 0. The stored byte also selects the pixel clock
  // in SetChipExposeTime.
  uint8_t byte = streammode == 1 ? static_cast<uint8_t>(std::min(speed, 0xFFu)) : 0;
  usbspeed = byte;
  return SendSpeed(handle, byte);
}

uint32_t KAVDOR::SetChipBitsMode(void *handle, uint32_t bits) {
  OutputDebugPrintf(4, "KAVRIN|KAVDOR.CPP|SetChipBitsMode|KAVDOR SetChipBitsMode %d", bits);
  isdepthupdate = 1;
  // The transfer stays at 8 bits whatever is asked; `bits` is only logged.
  cambits = 8;
  uint8_t depth = 0;
  uint32_t ret = vendTXD(handle, kDepthRequest, &depth, 1);
  ret |= ReapplyRegion(handle);
  ret |= ReSetParams2cam(handle);
  return ret == KAVRIN_SUCCESS ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVDOR::SetFocusSetting(void *, uint32_t, uint32_t) { return KAVRIN_SUCCESS; }

void KAVDOR::UpdateParameters(void *handle) { RestartStream(handle); }

uint32_t KAVDOR::RestartStream(void *handle) {
  OutputDebugPrintf(4,
                    "KAVRIN|KAVDOR.CPP|UpdateParameters|oldchipoutputsizex != chipoutputsizex || oldchipoutputsizey != "
                    "chipoutputsizey || oldchipoutputbits != chipoutputbits || islive == 0");
  const uint32_t reader = PrepareReader(handle, chipoutputbits);
  if (reader == KAVRIN_SUCCESS) islive = 1;
  // Called even when the reader could not be prepared; success needs both, but islive depends on
  // the reader alone.
  const uint32_t stream = beginVideo(handle);
  return reader == KAVRIN_SUCCESS && stream == KAVRIN_SUCCESS ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}
