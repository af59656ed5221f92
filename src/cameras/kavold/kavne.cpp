/*
 * Drives a register-block CCD through KAVOLDCCD and adds a filter wheel that can be queried. The
 * three wheel queries share AskWheel, which sends a command, waits, and picks one byte out of the
 * reply while holding the status-endpoint lock; each caller then judges that byte by its own rule.
 * On the frame side, the base's read is wrapped in traces, and a hook calibrates the reordered
 * frame in place.
 */
#include "cameras/kavold/kavne.h"

#include <mutex>

#include "core/kavlog.h"

namespace {

// clang-format off
constexpr OldCcdModel kModel = {
    .file = "KAVNE.CPP", .width = 2856, .height = 2240, .pixel_um = 4.54, .usbspeed = 0, .integral = 30.0,
    .modes = {
        // bin hbin vbin line vertical extra psize       camx  camy  effective              overscan
        {1, 1, 1, 2856, 2240, 0, 12794880, 2856, 2240, {50, 19, 2758, 2208}, {17, 19, 20, 2208}},
        {2, 2, 2, 1428, 1120, 0, 3198720, 1428, 1120, {30, 10, 1378, 1104}, {10, 10, 10, 1104}},
        // The camera sends lines of 1536 samples here, which the host halves to 768.
        {4, 2, 4, 1536, 560, 0, 1720320, 768, 560, {16, 5, 688, 552}, {1, 5, 10, 552}},
    },
    .focus = {.scale = 4, .centre = 0, .top_less = 100, .span = 2140, .lowest = 100, .highest = 2140,
              .low_bottom = 2040, .high_top = 2040, .width = 2856, .extra_pixels = 750, .psize = 28560,
              .reg46 = 0, .overscan = {2960, 7, 40, 180}, .send_now = false},
    .overscan_shift = true, .trace_geometry = true,
    .capabilities = kOldCcdCapabilities, .ranges = kOldCcdRanges,
};
// clang-format on

constexpr uint8_t kFilterWheelRequest = 0xC1;
// Used twice: between command and reply in each query, and once more after a position has been
// read.
constexpr uint32_t kReplyWaitMs = 100;
constexpr uint32_t kReplyBytes = 64;
constexpr size_t kAnswerByte = 4;
// The three commands have the same length, short ones padded with zeros, because AskWheel takes an
// array of exactly three characters.
constexpr const char kPosition[3] = {'N', 0, 0};
constexpr const char kPresence[3] = {'V', 0, 0};
constexpr const char kSlots[3] = {'M', 'X', 'P'};

}  // namespace

KAVNE::KAVNE() : KAVOLDCCD(kModel) {}

KAVNE::~KAVNE() = default;

// ---------------------------------------------------------------------------
// Filter wheel
// ---------------------------------------------------------------------------

uint32_t KAVNE::SendOrder2CFW(void *handle, char *order, uint32_t length) {
  // A null order is printed as a blank, so the trace does not dereference it.
  OutputDebugPrintf(4, "KAVRIN | KAVNE.CPP | SendOrder2CFW | order = %c %d", order ? order[0] : ' ',
                    static_cast<int>(length));
  const uint32_t ret = SendWheelOrder(handle, order, length, false);
  // The failure is logged just for one-character orders; the result is returned for any length.
  if (ret != KAVRIN_SUCCESS && length == 1) OutputDebugPrintf(4, "KAVRIN | KAVNE.CPP | SendOrder2CFW | ERROR");
  return ret;
}

// The reply comes on the endpoint of the cooler status: the lock keeps a status read
// from taking it between the command and the read of the reply.
KAVNE::Query KAVNE::AskWheel(void *handle, const char (&command)[3], uint8_t *answer, const char *op) {
  // Held until return, through the 100 ms pause as well, so other users of this mutex wait that
  // long. std::mutex is not recursive: a caller must not hold it already.
  std::lock_guard<std::mutex> lock(statusreplymutex);
  uint8_t cmd[3] = {static_cast<uint8_t>(command[0]), static_cast<uint8_t>(command[1]),
                    static_cast<uint8_t>(command[2])};
  if (vendTXD(handle, kFilterWheelRequest, cmd, sizeof cmd) != KAVRIN_SUCCESS) {
    OutputDebugPrintf(4, "KAVRIN | KAVNE.CPP | %s | Send NOW ERROR", op);
    // On this path and on a failed reply `answer` is left unwritten, so callers must check the
    // returned Query before using it.
    return Query::CommandFailed;
  }
  QSleep(kReplyWaitMs);
  // Zeroed so that bytes the transfer does not fill read as 0, which the three callers treat as no
  // valid answer.
  uint8_t reply[kReplyBytes] = {};
  if (iRXD_Ex(handle, reply, kReplyBytes, static_cast<uint8_t>(intinep)) != KAVRIN_SUCCESS) {
    OutputDebugPrintf(4, "KAVRIN | KAVNE.CPP | %s | iRXD_Ex ERROR", op);
    return Query::ReplyFailed;
  }
  OutputDebugPrintf(4, "KAVRIN | KAVNE.CPP | %s | reply %02x %02x %02x %02x %02x %02x", op, reply[0], reply[1],
                    reply[2], reply[3], reply[4], reply[5]);
  *answer = reply[kAnswerByte];
  return Query::Answered;
}

// A reply without a position character (byte 4 is 0) says nothing about the wheel.
uint32_t KAVNE::GetCFWStatus(void *handle, char *status) {
  if (status == nullptr) return KAVRIN_ERROR;
  uint8_t answer = 0;
  if (AskWheel(handle, kPosition, &answer, "GetCFWStatus") != Query::Answered) return KAVRIN_ERROR;
  if (answer == 0) {
    OutputDebugPrintf(4, "KAVRIN | KAVNE.CPP | GetCFWStatus | no position in the reply");
    return KAVRIN_ERROR;
  }
  // One character is stored, without a terminating zero. The failure paths above leave the
  // caller's buffer untouched.
  status[0] = static_cast<char>(answer);
  // This second pause lies outside the lock, so a status read can go ahead meanwhile. A successful
  // call takes at least 200 ms in all.
  QSleep(kReplyWaitMs);
  return KAVRIN_SUCCESS;
}

// A failed transfer and a zero answer byte both give KAVRIN_ERROR, so the caller cannot tell a
// missing wheel from a failed query.
uint32_t KAVNE::IsCFWPlugged(void *handle) {
  uint8_t answer = 0;
  if (AskWheel(handle, kPresence, &answer, "IsCFWPlugged") != Query::Answered) return KAVRIN_ERROR;
  return answer != 0 ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

// The size is a digit; a reply with anything else is no size.
uint32_t KAVNE::GetCFWSlotsNum(void *handle) {
  uint8_t answer = 0;
  // The count and the error share one return value, so callers must compare with KAVRIN_ERROR
  // before using it as a count.
  uint32_t slots = KAVRIN_ERROR;
  // The digit is a character: '7' (0x37) less '0' (0x30) gives 7. A zero byte lies below '0' and
  // leaves the error in place.
  if (AskWheel(handle, kSlots, &answer, "GetCFWSlotsNum") == Query::Answered && answer >= '0' && answer <= '9')
    slots = answer - '0';
  OutputDebugPrintf(4, "KAVRIN | KAVNE.CPP | GetCFWSlotsNum | slots num = %d", static_cast<int>(slots));
  return slots;
}

// ---------------------------------------------------------------------------
// Frame
// ---------------------------------------------------------------------------

uint32_t KAVNE::GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                               uint8_t *image) {
  // Traces the member values as earlier calls left them, before the read; the caller's output
  // pointers are not looked at here.
  OutputDebugPrintf(4, "KAVRIN|KAVNE.CPP|GetSingleFrame|pW pH pBpp pChannels %d %d %d %d",
                    static_cast<int>(roixsize), static_cast<int>(roiysize), static_cast<int>(cambits),
                    static_cast<int>(camchannels));
  return KAVOLDCCD::GetSingleFrame(handle, width, height, bits, channels, image);
}

// Traces the transfer sizes and changes no state.
void KAVNE::FrameRead() {
  OutputDebugPrintf(4, "KAVRIN|KAVNE.CPP|GetSingleFrame| psize=%d,totalp=%d", static_cast<int>(psize),
                    static_cast<int>(totalp.load()));
}

void KAVNE::FrameReordered() {
  // Source and destination are the same buffer, so the uncalibrated samples are not kept. The size
  // passed is that of the image, camx by camy, which is why this needs the reordered frame: at 4x4
  // the image is 768 samples wide, while the transfer has lines of 1536. The overscan area must be
  // in the same image coordinates.
  CalibrateOverScan(rawarray.get(), rawarray.get(), camx, camy, overScanStartX, overScanStartY, overScanSizeX,
                    overScanSizeY);
  OutputDebugPrintf(4,
                    "KAVRIN|KAVNE.CPP|GetSingleFrame|ROI: camx,camy,chiputoutbits,roixstart,roiystart,roixsize,"
                    "roiysize %d %d %d %d %d %d %d",
                    static_cast<int>(camx), static_cast<int>(camy), static_cast<int>(chipoutputbits),
                    static_cast<int>(roixstart), static_cast<int>(roiystart), static_cast<int>(roixsize),
                    static_cast<int>(roiysize));
}
