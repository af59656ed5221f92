/*
 * Runs the three cameras from one implementation that branches on the model's data instead of on
 * the camera's class. A region is checked, turned into a hardware window by the geometry members,
 * and sent with LowLevelA2; the other setters mostly hand over to the command base and add traces
 * and changed flags. SetReadMode alters the stored mode and geometry only, while InitChipRegs
 * sends the mode's work value, so a new mode needs InitChipRegs after it. In live frames the GPS
 * rows travel through gpsheader: KeepLiveGps takes them from the raw frame and PutLiveGps lays
 * them over the delivered image.
 */
#include "cameras/pov/kavpovbase.h"

#include <libusb.h>

#include <algorithm>
#include <cstring>
#include <span>

#include "core/kavconfig.h"
#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "kavrin.h"
#include "transport/cmosdll.h"
#include "usb3/kavgrivgps.h"

namespace {

// In USB numbering the top bit marks the device-to-host direction, so this is endpoint 1, inwards.
constexpr uint8_t kImageEndpoint = 0x81;
// What the card's read may run past a frame.
constexpr uint32_t kCardSurplus = 0xF00000;
// The camera's frame number ahead of the GPS rows, and the rows it writes.
constexpr size_t kFrameNumberBytes = 4, kGpsRows = 11;
// The overscan rows of the areas: two, from row 2 (1 at 2 x 2).
constexpr uint32_t kOverscanRows = 2;
// The read mode, not offered, whose 16-bit live frames come packed.
constexpr uint32_t kPackedReadMode = 7, kPackedBits = 16;

// Holding both values in one entry makes switching on and off walk the same registers in the same
// order.
struct GpsWrite {
  uint16_t reg;
  uint8_t on, off;
};
// The off column is not simply zeros: 39 goes to 5, and 35 is written 1 in both directions.
constexpr GpsWrite kGpsSwitch[] = {{142, 1, 0}, {39, 1, 5}, {56, 1, 0}, {35, 1, 1}};

}  // namespace

// Starts from the whole sensor at 1 x 1. The hardware window is not worked out here but in
// InitCameraConstructParam.
KAVPOVBASE::KAVPOVBASE(const kavpov::Model &m, const kavscheme::Row &row, const kavcommand::Form &form)
    : KAVGRIVCOMMAND<KAVGRIVCOOLBASE>(row, form), model(m) {
  usbep = kImageEndpoint;
  camchannels = 1;
  usbspeed = 0;
  camx = ccdimagew = m.width;
  camy = ccdimageh = m.height;
  ccdpixelw = ccdpixelh = m.pixel;
  // Pixels times um over 1000 gives mm: for KAVPOV 5336 x 2.74 / 1000 is about 14.62.
  ccdchipw = m.width * m.pixel / 1000;
  ccdchiph = m.height * m.pixel / 1000;
  streammode = 0;
  specialdropbychip = m.drop;
  flagquit = 1;
  TakeAreas(1);
  Trace("KAVPOVBASE", "constructed");
}

KAVPOVBASE::~KAVPOVBASE() = default;

// ---------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------

void KAVPOVBASE::InitCameraConstructParam() {
  // RowsWithWidth leaves these members alone, because setHardOutPutSizeParam uses a fixed step of
  // 16 for it.
  if (model.window == kavpov::Window::Rows) hardy_limit = hardy2_limit = 16;
  if (model.window == kavpov::Window::BothAxes) {
    auto_hard_roi = true;  // for every camera of the process, as this camera needs it
    v22_auto_hard_roi_x = 1;
    hardx_limit = 8;
    hardy_limit = 2;
    overScanRemove = 0;
  } else {
    // Both row-window cameras have blank rows in their tables; with this flag set,
    // setHardOutPutSizeParam adds them to the rows it requests.
    overScanRemove = 1;
  }
  Trace(__func__, "streammode %d currentReadMode %d", streammode, currentReadMode);
  // An unknown mode stops here with the earlier geometry intact, though the limits and flags above
  // have already been set.
  const kavpov::ReadMode *m = kavpov::Mode(model, currentReadMode);
  if (m == nullptr) {
    Trace(__func__, "read mode %d unknown, geometry kept", currentReadMode);
    return;
  }
  // The maxima and blank margins go in first, since setHardOutPutSizeParam computes the window
  // from them.
  setHardResolution(m->x_max, m->x_start, m->x_size, m->y_max, m->y_start, m->y_size);
  setHardBlankLineSkip(m->left, m->right, m->top, m->bottom, overScanRemove);
  // The region goes back to the whole image, so one chosen before a change of read mode has to be
  // set again.
  setSoftResolution(0, static_cast<int32_t>(ccdimagew), 0, static_cast<int32_t>(ccdimageh), auto_hard_roi,
                    overScanRemove);
}

// Works in unbinned sensor rows. For KAVPOV in normal mode at 1 x 1, y 100 and ysize 1000 become
// 1000 + 64 = 1064 rows, raised to 1072, and the start goes from 100 to 112. KAVTUB gets the same
// 1072 rows but keeps its start at 100.
int32_t KAVPOVBASE::setHardOutPutSizeParam(int32_t x, int32_t xsize, int32_t y, int32_t ysize, bool auto_roi,
                                           bool remove_overscan) {
  if (model.window == kavpov::Window::BothAxes)
    return KAVBASE::setHardOutPutSizeParam(x, xsize, y, ysize, auto_roi, remove_overscan);
  Trace(__func__, "x %d xsize %d y %d ysize %d auto %d remove %d", x, xsize, y, ysize, auto_roi, remove_overscan);
  if (auto_roi) {
    // Regions reach here only once they lie on the image: the products stay far inside 32 bits.
    int64_t rows = int64_t{ysize} * camybin;
    if (remove_overscan) rows += v22_blank_top + v22_blank_bottom;
    int64_t start = int64_t{y} * camybin;
    const int32_t rows_step = model.window == kavpov::Window::Rows ? hardy_limit : 16;
    // The test for a positive step avoids a division by zero and makes a limit of 0 mean no
    // alignment. One line is logged for each row added, eight in the example of 1064.
    while (rows_step > 0 && rows % rows_step != 0) {
      OutputDebugPrintf(4, "KAVRIN|%s|setHardOutPutSizeParam|ERROR v22_hard_y_output_size %d", model.file,
                        static_cast<int>(rows));
      ++rows;
    }
    // Only the Rows window aligns its start, with its own limit, so count and start can have
    // different steps.
    while (model.window == kavpov::Window::Rows && hardy2_limit > 0 && start % hardy2_limit != 0) {
      OutputDebugPrintf(4, "KAVRIN|%s|setHardOutPutSizeParam|WARNING v22_hard_y_start %d", model.file,
                        static_cast<int>(start));
      ++start;
    }
    v22_hard_y_output_size = static_cast<int32_t>(rows);
    v22_hard_y_start = static_cast<int32_t>(start);
  } else {
    // Without the automatic region the camera is asked for all rows of the read mode, from row 0.
    v22_hard_y_output_size = v22_hard_y_max;
    v22_hard_y_start = 0;
  }
  // These windows never narrow the columns, whatever x and xsize say.
  v22_hard_x_output_size = v22_hard_x_max;
  v22_hard_x_start = 0;
  // The image begins behind the blank margin, so the margin is added to the window's start: a
  // start of 112 with 64 blank rows gives 176.
  unbinningx = static_cast<uint32_t>(v22_hard_x_start + v22_blank_left);
  unbinningy = static_cast<uint32_t>(v22_hard_y_start + v22_blank_top);
  unbinningxsize = static_cast<uint32_t>(v22_hard_x_size + v22_blank_left + v22_blank_right);
  unbinningysize = static_cast<uint32_t>(v22_hard_y_size + v22_blank_top + v22_blank_bottom);
  // KeepLiveGps and PutLiveGps take their row length from this width, so it must match what the
  // camera sends.
  chipoutputsizex = static_cast<uint32_t>(v22_hard_x_output_size);
  chipoutputsizey = static_cast<uint32_t>(v22_hard_y_output_size);
  Trace(__func__, "chip output %d x %d y start %d", chipoutputsizex, chipoutputsizey, v22_hard_y_start);
  return 1;
}

// Returning the error code from here lets a setter record its reason and refuse in a single
// statement.
uint32_t KAVPOVBASE::Refuse(const char *op, const char *text) {
  LogLastError(model.error_file, op, text);
  return KAVRIN_ERROR;
}

// The check comes before any change, so a refused region leaves geometry, camera and flags as they
// were. At 2 x 2 a region of 1000 x 800 is tested as 2000 x 1600.
uint32_t KAVPOVBASE::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  Trace(__func__, "x %d y %d xsize %d ysize %d", x, y, xsize, ysize);
  // The window the sensor reads is the unbinned one: a binned region is checked as that.
  if (!FitsImage(Unbin(x, y, xsize, ysize))) {
    Trace(__func__, "x + xsize > ccdimagew || y + ysize > ccdimageh");
    return Refuse(__func__, "x + xsize > ccdimagew || y + ysize > ccdimageh");
  }
  Trace(__func__, "streammode %d overScanRemove %d auto_hard_roi %d", streammode, overScanRemove,
        static_cast<int>(auto_hard_roi.load()));
  // The margins belong to the read mode and are set again ahead of each window. An unknown mode
  // keeps the last ones and the region is still sent.
  const kavpov::ReadMode *m = kavpov::Mode(model, currentReadMode);
  if (m != nullptr)
    setHardBlankLineSkip(m->left, m->right, m->top, m->bottom, overScanRemove);
  else
    Trace(__func__, "read mode %d unknown", currentReadMode);
  setSoftResolution(static_cast<int32_t>(x), static_cast<int32_t>(xsize), static_cast<int32_t>(y),
                    static_cast<int32_t>(ysize), auto_hard_roi, overScanRemove);
  uint16_t a2_xsize = 0, a2_xstart = 0;
  if (model.window == kavpov::Window::RowsWithWidth) {
    // In normal mode the width of 2856 is sent as 357.
    a2_xsize = static_cast<uint16_t>(v22_hard_x_size / 8);
  } else if (model.window == kavpov::Window::BothAxes) {
    a2_xsize = static_cast<uint16_t>(v22_hard_x_output_size);
    a2_xstart = static_cast<uint16_t>(v22_hard_x_start);
    // The camera has cut the window at its start: the region is the request within it, so
    // that a width the window had to widen to its step still delivers the width asked for.
    roixstart = static_cast<uint32_t>(int64_t{x} * camxbin - v22_hard_x_start);
    // The same subtraction as for x, done in 64-bit signed arithmetic: if the window starts at row
    // 96 for a request at row 100, the region starts at row 4 of the delivered window.
    roiystart = static_cast<uint32_t>(int64_t{y} * camybin - v22_hard_y_start);
    roixsize = xsize * camxbin;
    roiysize = ysize * camybin;
  }
  // Reads the window members that setSoftResolution has just refreshed, so it cannot be moved
  // ahead of that call. The sizes fit 16 bits, the tallest sensor having 4872 rows.
  LowLevelA2(handle, static_cast<uint8_t>(currentReadMode), a2_xsize, a2_xstart,
             static_cast<uint16_t>(v22_hard_y_output_size), static_cast<uint16_t>(v22_hard_y_start));
  Trace(__func__, "chip output %d x %d region %d %d %d %d ccdimage %d x %d", chipoutputsizex, chipoutputsizey,
        roixstart, roiystart, roixsize, roiysize, ccdimagew, ccdimageh);
  // Raised only once the new window has been sent, and not for KAVFUBPRO, whose model has no
  // flags.
  if (model.flags) isresolutionupdate = 1;
  return KAVRIN_SUCCESS;
}

void KAVPOVBASE::TakeAreas(uint32_t bin) {
  // 2 x 2 halves the whole sensor whatever the read mode; 1 x 1 is the read mode's output.
  const kavpov::ReadMode *m = bin == 2 ? &model.modes[0] : kavpov::Mode(model, currentReadMode);
  // An unknown read mode at 1 x 1 keeps the previous areas.
  if (m == nullptr) return;
  // For KAVPOV, bin 2 gives 5336 / 2 = 2668 by 2336, whereas its binned read mode at bin 1 gives
  // 2672 by 2336.
  const uint32_t w = static_cast<uint32_t>(m->x_max) / bin, h = static_cast<uint32_t>(m->y_max) / bin;
  onlyStartX = onlyStartY = overScanStartX = 0;
  onlySizeX = overScanSizeX = w;
  onlySizeY = h;
  // The start row moves with the binning, from 2 to 1, but the height below stays at two rows.
  overScanStartY = kOverscanRows / bin;
  overScanSizeY = kOverscanRows;
}

uint32_t KAVPOVBASE::SetChipBinMode(void *, uint32_t xbin, uint32_t ybin) {
  Trace(__func__, "xbin %d ybin %d", xbin, ybin);
  const uint32_t code = xbin * 10 + ybin;
  const uint32_t bin = code == 22 ? 2 : 1;
  // An unsupported pair is not an error: it is traced and carried on as 1 x 1.
  if (code != 11 && code != 22) Trace(__func__, "the settings not support,using the defaut binmode %d%d", xbin, ybin);
  // Asked before the members change, so a refusal keeps the current binning.
  const uint32_t answer = IsChipHasFunction(bin == 2 ? CAM_BIN2X2MODE : CAM_BIN1X1MODE);
  if (answer != KAVRIN_SUCCESS) return answer;
  // Nothing is sent to the camera. The new factors reach the hardware window at the next
  // SetChipResolution.
  camxbin = camybin = bin;
  TakeAreas(bin);
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Set-up
// ---------------------------------------------------------------------------

uint32_t KAVPOVBASE::InitChipRegs(void *handle) {
  Trace(__func__, "InitChipRegs");
  const uint32_t index = kavrin_handle2index(handle);
  // The order of the tests matters: the index is proved valid before it is used on cydev, and the
  // handle is cast only when the link really is libusb's. A failed reset is traced and set-up goes
  // on.
  if (model.endpoint_reset && index != KAVRIN_NO_INDEX && cydev[index].usbtype == LIBUSB &&
      libusb_clear_halt(static_cast<libusb_device_handle *>(handle), kImageEndpoint) != 0)
    Trace(__func__, "libusb_clear_halt failed");
  readnum = 0;
  Trace(__func__, "ccdimagew %d ccdimageh %d", ccdimagew, ccdimageh);
  InitPressureSensor(handle);
  InitHumiditySensor(handle);
  // Single frames start at 16 bits and live video at 8; the depth chosen here is the one
  // SetChipBitsMode sends further down.
  if (streammode == 0) {
    usbspeed = 3;
    cambits = chipoutputbits = 16;
  } else {
    usbspeed = 0;
    cambits = chipoutputbits = 8;
  }
  if (const kavpov::ReadMode *m = kavpov::Mode(model, currentReadMode)) {
    ccdpixelw = ccdpixelh = m->pixel;
    ccdchipw = ccdimagew * m->pixel / 1000;
    ccdchiph = ccdimageh * m->pixel / 1000;
    // The work value depends on both modes: normal is 1 for single frames and 0 live, 2 x 2 is 3
    // and 2. An unknown read mode sends none.
    LowLevelA0(handle, streammode == 0 ? m->work_single : m->work_live, 0, 0, 0);
  }
  if (IsChipHasFunction(CONTROL_SPEED) == KAVRIN_SUCCESS) SetChipSpeed(handle, usbspeed);
  // A failure ends set-up at once, before the depth and DDR commands are sent.
  if (const uint32_t r = SetChipResolution(handle, 0, 0, ccdimagew, ccdimageh); r != KAVRIN_SUCCESS) return r;
  if (IsChipHasFunction(CONTROL_TRANSFERBIT) == KAVRIN_SUCCESS)
    if (const uint32_t r = SetChipBitsMode(handle, cambits); r != KAVRIN_SUCCESS) return r;
  // The result can be ignored, as 1.0 is the one value SetDDR does not refuse.
  SetDDR(handle, 1.0);
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

uint32_t KAVPOVBASE::SetChipExposeTime(void *handle, double us) {
  Trace(__func__, "exposure %f", us);
  // The flag is put back to its earlier value instead of being cleared, so a change already
  // pending on a model without flags is not lost.
  const uint8_t before = isexposureupdate;
  const uint32_t r = KAVGRIVCOMMAND::SetChipExposeTime(handle, us);
  if (!model.flags) isexposureupdate = before;
  return r;
}

uint32_t KAVPOVBASE::SetChipGain(void *handle, double gain) {
  const uint32_t r = KAVGRIVCOMMAND::SetChipGain(handle, gain);
  if (r != KAVRIN_SUCCESS) return r;
  // Computed again for the trace only; the values for the sensor come from the gain function in
  // the form.
  const kavpov::GainSplit g = kavpov::SplitGain(gain, model.gain_split);
  Trace(__func__, "gain %f analog %d digital %d", gain, static_cast<int>(g.analogue), static_cast<int>(g.digital));
  if (model.flags) iscolorgainupdate = 1;
  return r;
}

uint32_t KAVPOVBASE::SetChipOffset(void *handle, double offset) {
  // Traces the caller's offset. The model's factor comes in through the form, so an offset of 200
  // on KAVTUB stands for 1000 in the sensor's block.
  Trace(__func__, "offset %f", offset);
  return KAVGRIVCOMMAND::SetChipOffset(handle, offset);
}

uint32_t KAVPOVBASE::SetChipUSBTraffic(void *handle, double traffic) {
  const uint32_t r = KAVGRIVCOMMAND::SetChipUSBTraffic(handle, traffic);
  // A refused value must not announce a change, hence the test of the result.
  if (r == KAVRIN_SUCCESS && model.flags) isusbtrafficupdate = 1;
  Trace(__func__, "usbtraffic %f", traffic);
  return r;
}

uint32_t KAVPOVBASE::SetChipBitsMode(void *handle, uint32_t bits) {
  Trace(__func__, "bits %d", bits);
  const uint32_t r = KAVGRIVCOMMAND::SetChipBitsMode(handle, bits);
  if (model.flags) isdepthupdate = 1;
  return r;
}

uint32_t KAVPOVBASE::SetDDR(void *handle, double on) {
  // An exact comparison: 0, 0.5 and 2 are all refused, and no command goes out.
  if (on != 1.0) {
    Trace(__func__, "%s", model.ddr_error);
    return Refuse(__func__, model.ddr_error);
  }
  LowLevelA9(handle, 1, 0);
  return KAVRIN_SUCCESS;
}

// Gives the bytes a frame buffer needs. KAVPOV without demosaicing or card needs 5336 x 4672 x 4 =
// 99719168; KAVTUB in its 2 x 2 mode follows the mode instead, 1424 x 1456 x 4 = 8293376. The
// product is formed in 64 bits and capped at the end, so it cannot wrap to a small length.
uint32_t KAVPOVBASE::GetChipMemoryLength() {
  Trace(__func__, "v22_hard_x_max %d v22_hard_y_max %d", v22_hard_x_max, v22_hard_y_max);
  uint64_t pixels = uint64_t{model.width} * model.height;
  const kavpov::ReadMode *m = kavpov::Mode(model, currentReadMode);
  if (model.memory_by_mode && m != nullptr) pixels = uint64_t(m->x_max) * uint64_t(m->y_max);
  // 4 bytes a pixel hold the 32-bit widening; a demosaiced frame takes three 16-bit samples.
  const uint64_t bytes = pixels * (debayeronoff ? 6 : 4) + (usbtype == PCIE ? kCardSurplus : 0);
  return static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX));
}

void KAVPOVBASE::FollowReadMode() {
  // With no buffer allocated yet there is nothing to bring into line.
  if (rawarray) InitRawRoiArray(0);
}

uint32_t KAVPOVBASE::SetGPSOn(void *handle, uint8_t on) {
  // Only the value 1 switches on; any other, 2 included, switches off.
  const bool yes = on == 1;
  for (const GpsWrite &w : kGpsSwitch) WriteMorskFPGA(handle, w.reg, yes ? w.on : w.off);
  gpson = yes ? 1 : 0;
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Read modes
// ---------------------------------------------------------------------------

uint32_t KAVPOVBASE::GetNumberOfReadModes(void *, uint32_t *count) {
  if (count != nullptr) *count = static_cast<uint32_t>(std::size(model.modes));
  return KAVRIN_SUCCESS;
}

uint32_t KAVPOVBASE::GetReadModeName(void *, uint32_t mode, char *name) {
  const kavpov::ReadMode *m = kavpov::Mode(model, mode);
  // The copy has no length limit, so the caller's buffer must hold the longest name, 14 characters
  // and the terminator. An unknown mode still fills in a text besides returning the error.
  if (name != nullptr) std::strcpy(name, m != nullptr ? m->name : "NON-EXIST");
  return m != nullptr ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVPOVBASE::GetReadModeResolution(void *, uint32_t mode, uint32_t *width, uint32_t *height) {
  const bool known = kavpov::Mode(model, mode) != nullptr;
  if (width != nullptr) *width = known ? ccdimagew : 0;
  if (height != nullptr) *height = known ? ccdimageh : 0;
  return known ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVPOVBASE::SetReadMode(void *, uint32_t mode) {
  Trace(__func__, "mode %d", mode);
  // Stored first, because both the geometry and the buffer size below are looked up through
  // currentReadMode.
  currentReadMode = mode;
  InitCameraConstructParam();
  // Buffers made for another read mode must hold this one's frames before any is read.
  FollowReadMode();
  return KAVRIN_SUCCESS;
}

uint32_t KAVPOVBASE::GetReadMode(void *, uint32_t *mode) {
  if (mode != nullptr) *mode = currentReadMode;
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------

uint32_t KAVPOVBASE::BeginSingleExposure(void *handle) {
  Trace(__func__, "BeginSingleExposure");
  StartExposureCommand(handle);
  PrepareCardFrame(handle);
  return KAVRIN_SUCCESS;
}

void KAVPOVBASE::UpdateParameters(void *handle) {
  // If the output is unchanged the reader is left running, without a restart.
  if (!LiveOutputChanged()) return;
  // When the restart fails, live video is marked as stopped, so the state does not claim a running
  // reader.
  if (StartReader(handle, model.error_file, "UpdateParameters") != KAVRIN_SUCCESS) liverunning = 0;
}

// KAVTUB swaps only when usbtype is 1; the other two do on every link.
bool KAVPOVBASE::CameraSwapsBytes() const { return model.swapped_on_usb3 || usbtype == 1; }

// The tables list modes 0 and 1 only, so this is false for each mode they name.
bool KAVPOVBASE::PackedLive() const { return currentReadMode == kPackedReadMode && cambits == kPackedBits; }

// Returns how many bytes are genuine, which PutLiveGps then uses as its limit. For KAVPOV eleven
// rows are 5336 x 11 = 58696 bytes, cut down to the size of gpsheader or to what the frame holds
// behind its number. A frame of 4 bytes or fewer keeps nothing, which also prevents the unsigned
// subtraction from wrapping.
size_t KAVPOVBASE::KeepLiveGps() {
  const uint64_t frame = RawFrameBytes();
  const size_t rows = std::min(size_t{chipoutputsizex} * kGpsRows, sizeof gpsheader);
  const size_t kept =
      frame > kFrameNumberBytes ? static_cast<size_t>(std::min<uint64_t>(rows, frame - kFrameNumberBytes)) : 0;
  std::memcpy(gpsheader, rawarray.get() + kFrameNumberBytes, kept);
  std::memset(gpsheader + kept, 0, rows - kept);  // no header of an earlier frame passes as this one's
  if (model.flags) Trace("GetLiveFrame", "gps header copy %d", static_cast<int>(kept));
  return kept;
}

void KAVPOVBASE::PutLiveGps(uint8_t *image, size_t kept) {
  // The copy is bounded three ways: by the header lines wanted, by the bytes kept, and by the
  // delivered image, which a small region can make shorter than the header rows.
  const size_t rows = std::min(size_t{chipoutputsizex} * gpsheaderlines, kept);
  std::memcpy(image, gpsheader, static_cast<size_t>(std::min<uint64_t>(rows, DeliveredBytes())));
  // The receiver's text is looked for within the header block's first kilobyte only.
  kavgrivgps::LogHeader(std::span<const uint8_t>(gpsheader, std::min(kept, kavgrivgps::kLongWindowBytes)),
                        {model.file, true, false, true, camtime, "GetLiveFrame"});
}
