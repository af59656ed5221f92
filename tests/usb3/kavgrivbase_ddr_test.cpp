// The USB3 base's read-out of single frames out of the camera's frame memory, and its fill
// counters, on the simulated USB3 camera with its frame memory and the manual clock.
#include <gtest/gtest.h>
#include <libusb.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/kavlog.h"
#include "kavrin.h"
#include "sim/usb3/usb3_ddr_model.h"
#include "support/logs.h"
#include "support/usb3_camera.h"
#include "usb3/kavgrivbase.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Read = sim::Usb3DdrCameraModel::Read;
using kavtest::InOrder;
using kavtest::LogCapture;

constexpr const char *kSuccess = "KAVRIN|KAVGRIVBASE.CPP|ReadImageInDDR_Morsk| Get Image Success";
constexpr const char *kCopyError =
    "KAVRINERROR | kavgrivbase_ddr.cpp | ReadImageInDDR_Morsk | capture failed, throw memory copy error !!!";

// A DDR camera class: its single frame is the DDR read-out of a 64 x 48 16-bit frame.
class DdrCamera : public KAVGRIVBASE {
 public:
  DdrCamera() {
    ccdimagew = camx = 64;
    ccdimageh = camy = 48;
  }
  std::set<CONTROL_ID> has;
  uint32_t IsChipHasFunction(CONTROL_ID id) override { return has.count(id) ? 0 : KAVRIN_ERROR; }
  uint32_t GetSingleFrame(void *handle, uint32_t *, uint32_t *, uint32_t *, uint32_t *, uint8_t *) override {
    uint32_t length = 0;
    return ReadImageInDDR_Morsk(handle, 64, 48, 16, 1, 0, 0, 2048, 0, rawarray.get(), 0, length);
  }
};

// Pixels that never form the frame marker (no byte above 0x7F).
Bytes Frame(size_t n, uint8_t seed) {
  Bytes f(n);
  for (size_t i = 0; i < n; ++i) f[i] = static_cast<uint8_t>((i * 7 + i / 251 + seed) & 0x7F);
  return f;
}

class DdrRead : public kavtest::Usb3CameraTest<DdrCamera, sim::Usb3DdrCameraModel> {
 protected:
  void SetUp() override {
    Usb3CameraTest::SetUp();
    sim::bus().set_timeout_scale(0.001);  // a read of an empty memory times out in 1 ms
    sim::bus().set_log_limit(16);
    cam->timeOut = 1000;
    Sensor(64, 48);
  }
  // The sensor size, which sizes the raw buffer.
  void Sensor(uint32_t w, uint32_t h) {
    cam->ccdimagew = w;
    cam->ccdimageh = h;
    cam->InitRawRoiArray(0);
    std::fill(cam->rawarray.get(), cam->rawarray.get() + cam->rawarray_mem_len, 0xCC);
  }
  // What a camera class's exposure start does for the read-out: the exposure's clock starts
  // and the FPGA leaves idle, so the memory fills from now on.
  void Expose(double exposure_ms) {
    cam->EXPcamtime = exposure_ms;
    cam->glTimeStamp_SingleFrameExposureStart = KAVCAM::QGetTimerMS();
    cam->ReleaseIDLE(handle);
    model->clear_journal();
  }
  uint32_t ReadOut(uint32_t x, uint32_t y, int kp1, int kp2, uint32_t flag = 0, uint32_t frames = 1,
                   uint32_t unit = 2048) {
    return cam->ReadImageInDDR_Morsk(handle, x, y, 16, frames, kp1, kp2, unit, flag, cam->rawarray.get(), 0, length);
  }
  Bytes Raw(size_t from, size_t n) const { return Bytes(cam->rawarray.get() + from, cam->rawarray.get() + from + n); }
  // Times of the fill counter reads, in ms since the first.
  std::vector<uint64_t> CounterReads() const { return model->count_reads_ms(); }
  size_t Count(const LogCapture &log, const std::string &line) const {
    const auto lines = log.lines();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
  }

  uint32_t length = 0;
};

// Catches a read-out that waits for the wrong count or at the wrong pace, reads other
// packet counts than the counter asks for, keeps the packet before the frame, stores a
// wrong length or leaves the FPGA out of idle.
TEST_F(DdrRead, ReadsAFullFrameOutOfTheMemory) {
  Sensor(1920, 1080);
  const Bytes frame = Frame(1920 * 1080 * 2, 1);
  Bytes memory = sim::Usb3DdrCameraModel::Layout(16384, frame);
  memory.resize(memory.size() + 4096, 0);  // the camera's tail: 2035 counts in all
  model->set_memory(memory);
  model->set_fill_rate(20000);  // 1953 counts after 200 ms, all of it after 209 ms
  LogCapture log;
  Expose(100);

  ASSERT_EQ(ReadOut(1920, 1080, 1, 1), KAVRIN_SUCCESS);
  EXPECT_TRUE(InOrder(log.lines(), {"KAVRIN|KAVGRIVBASE.CPP|ReadImageInDDR_Morsk| ApproxDDR_Target:1925", kSuccess}));
  // Up to the target and then until the count stays, a read every 50 ms.
  const std::vector<uint64_t> reads = CounterReads();
  ASSERT_GE(reads.size(), 8u);
  EXPECT_EQ(std::vector<uint64_t>(reads.begin(), reads.begin() + 8), (std::vector<uint64_t>{0, 0, 50, 100, 150, 200, 250, 300}));
  // Cycle 1 less KP1, one more 16 KiB packet, then the 2 KiB packets of 3 counts less KP2.
  std::vector<Read> packets(253, Read{16384, 16384, 0});
  packets.push_back({16384, 16384, 0});
  packets.insert(packets.end(), 2, Read{2048, 2048, 0});
  EXPECT_EQ(model->reads(), packets);
  EXPECT_EQ(length, frame.size() + 2048);
  EXPECT_EQ(Raw(0, frame.size()), frame);
  EXPECT_EQ(cam->ddrbuffercap, 1u);  // the one 2 KiB packet left behind
  EXPECT_EQ(cam->readoutstep, 4);
  const std::vector<sim::Usb3Request> journal = model->journal();
  size_t last_count = 0;
  for (size_t i = 0; i < journal.size(); ++i)
    if (journal[i].setup.request == 0xBC) last_count = i;
  EXPECT_GT(model->position(sim::Fpga(35, 0)), last_count);  // idle after the last count
  EXPECT_EQ(model->writes(), (std::vector<sim::RegWrite>{sim::Fpga(35, 0)}));
}

// Catches a fill wait whose target or pace does not follow the frame's expected count.
TEST_F(DdrRead, TheTargetSetsThePace) {
  const struct {
    uint32_t unit;
    int target;
    uint64_t pause;
  } rows[] = {{2048, 10, 50}, {1, 6044, 100}};  // 64 x 48 x 2 bytes: 3 counts, or 6144
  for (const auto &row : rows) {
    SCOPED_TRACE(row.unit);
    model->set_memory(sim::Usb3DdrCameraModel::Layout(16384, Frame(6144, 2)));
    model->set_counter(sim::DdrCounter::Morsk, row.unit);
    model->set_fill_rate(100);
    LogCapture log;
    Expose(0);
    ReadOut(64, 48, 0, 0, 0, 1, row.unit);
    EXPECT_TRUE(log.contains("KAVRIN|KAVGRIVBASE.CPP|ReadImageInDDR_Morsk| ApproxDDR_Target:" + std::to_string(row.target)));
    const std::vector<uint64_t> reads = CounterReads();
    ASSERT_GE(reads.size(), 3u);
    EXPECT_EQ(reads[2] - reads[1], row.pause);
  }
}

// Catches a frame start taken from the wrong marker: a marker packet kept in the frame, data
// before the marker left in front of it, a late marker (frame-end flag 1) taken for a new
// start, or a head search that moves more than follows the marker.
TEST_F(DdrRead, TheMarkerStartsTheFrame) {
  Sensor(640, 660);
  const struct {
    const char *what;
    uint32_t x, y;
    size_t lead;
    uint32_t flag;
    size_t heads, resets_a, resets_b;
    bool searched;
  } rows[] = {
      {"flag 0, the first packet ends with the marker", 64, 48, 16384, 0, 1, 1, 0, false},
      {"flag 0, the second packet ends with it", 64, 48, 32768, 0, 1, 1, 0, false},
      {"flag 1, a marker within the first 800 KiB", 64, 48, 16384, 1, 1, 0, 1, false},
      {"flag 1, a marker later in the frame", 640, 660, 16384, 1, 2, 0, 1, false},
      {"no packet ends with the marker", 64, 480, 104, 0, 0, 0, 0, true},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    Bytes frame = Frame(size_t{row.x} * row.y * 2, 3);
    if (row.heads == 2) std::copy(sim::Usb3CameraModel::kMarker.begin(), sim::Usb3CameraModel::kMarker.end(),
                                  frame.begin() + 51 * 16384 - 4);  // ends the frame's 51st packet
    const Bytes memory = sim::Usb3DdrCameraModel::Layout(row.lead, frame);
    model->set_memory(memory);
    std::fill(cam->rawarray.get(), cam->rawarray.get() + cam->rawarray_mem_len, 0xCC);
    LogCapture log;
    Expose(0);
    ASSERT_EQ(ReadOut(row.x, row.y, 0, 0, row.flag), KAVRIN_SUCCESS);
    EXPECT_EQ(length, frame.size());
    EXPECT_EQ(Raw(0, frame.size()), frame);
    size_t heads = 0;
    for (const std::string &l : log.lines()) heads += l.find("+ Head +") != std::string::npos;
    EXPECT_EQ(heads, row.heads);
    EXPECT_EQ(Count(log, "KAVRIN|KAVGRIVBASE.CPP|=================> reset K A "), row.resets_a);
    EXPECT_EQ(Count(log, "KAVRIN|KAVGRIVBASE.CPP|=================> reset K B "), row.resets_b);
    const std::string search =
        "KAVRIN|KAVGRIVBASE.CPP|ReadImageInDDR_Morsk| Image Head Detector: No image head found, now try to do global "
        "search for imagebuffer to seek image head";
    EXPECT_EQ(log.contains(search), row.searched);
    // Behind the moved frame the buffer keeps what was read there, nothing from beyond it.
    if (row.searched) {
      EXPECT_EQ(Raw(frame.size(), 4), Bytes(memory.begin() + frame.size(), memory.begin() + frame.size() + 4));
    }
  }
}

// Catches an external-trigger read that keeps an old frame in the memory or puts the FPGA to
// idle, which stops the next trigger's frame.
TEST_F(DdrRead, ExternalTriggerClearsTheMemoryFirstAndLeavesTheIdleAlone) {
  const Bytes frame = Frame(6144, 4);
  model->set_memory(sim::Usb3DdrCameraModel::Layout(16384, frame));
  cam->ExternalTriggerMode = 1;
  Expose(0);
  ASSERT_EQ(ReadOut(64, 48, 0, 0), KAVRIN_SUCCESS);
  EXPECT_EQ(Raw(0, frame.size()), frame);
  EXPECT_EQ(model->writes(), (std::vector<sim::RegWrite>{sim::Fpga(63, 0), sim::Fpga(63, 1), sim::Fpga(63, 0)}));
  EXPECT_LT(model->position(sim::Fpga(63, 0), 2), model->position(0xBC, 4));
}

// Catches a time-out that does not fire on the manual clock, fires without its line, leaves
// the quit flag clear, or reports the cut read as a success.
TEST_F(DdrRead, TheTimeOutEndsAMemoryThatNeverFills) {
  model->set_memory(sim::Usb3DdrCameraModel::Layout(16384, Frame(6144, 5)));
  model->set_fill_rate(0);
  LogCapture log;
  Expose(500);
  const uint64_t start = kavtime::steady_ms();
  EXPECT_EQ(ReadOut(64, 48, 0, 0), KAVRIN_ERROR);
  EXPECT_TRUE(log.contains("KAVRIN|KAVGRIVBASE.CPP|ReadImageInDDR_Morsk|Error:timeout in wait DDR fill (#1)"));
  EXPECT_FALSE(log.contains(kSuccess));
  EXPECT_EQ(cam->flagquit, 1);
  EXPECT_EQ(length, 0u);
  // 500 ms of exposure and 1000 ms of time-out, polled every 50 ms.
  EXPECT_GT(kavtime::steady_ms() - start, 1500u);
  EXPECT_LE(kavtime::steady_ms() - start, 1600u);
  EXPECT_EQ(model->reads(), (std::vector<Read>{{16384, 0, LIBUSB_ERROR_TIMEOUT}}));  // cycle 2's one read
  EXPECT_EQ(model->fpga(35), 0);
}

// Catches a wait that only the camera's own time-out can end: with that time-out off, in a
// trigger mode, with the device gone or the slot lost, it used to wait for ever.
TEST_F(DdrRead, OtherEndsOfTheFillWait) {
  enum End { kTimeOutOff, kTrigger, kSlotLost, kGone };
  const struct {
    const char *what;
    End end;
    uint8_t flagquit;
    uint64_t min_ms, max_ms;
    const char *line;
  } rows[] = {
      {"time-out 0: the exposure from the read's start", kTimeOutOff, 1, 2000, 2100,
       "KAVRIN|KAVGRIVBASE.CPP|ReadImageInDDR_Morsk|Error:read bound passed, exposure 2000.000000 ms + time-out 0 ms"},
      {"external trigger: exposure and time-out from the read's start", kTrigger, 1, 3000, 3200,
       "KAVRIN|KAVGRIVBASE.CPP|ReadImageInDDR_Morsk|Error:read bound passed, exposure 2000.000000 ms + time-out 1000 "
       "ms"},
      {"the slot is marked lost", kSlotLost, 0, 0, 0,
       "KAVRIN|KAVGRIVBASE.CPP|ReadImageInDDR_Morsk|camera lost, read-out ends"},
      {"the device is gone", kGone, 1, 0, 0, nullptr},  // for good: the last row
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    model->set_memory(sim::Usb3DdrCameraModel::Layout(16384, Frame(6144, 5)));
    model->set_fill_rate(0);
    cam->flagquit = 0;
    cam->timeOut = 1000;
    cam->ExternalTriggerMode = 0;
    cydev[0].CameraStatus = CAMERA_CONNECTED;
    LogCapture log;
    Expose(2000);
    switch (row.end) {
      case kTimeOutOff: cam->timeOut = 0; break;
      case kTrigger: cam->ExternalTriggerMode = 1; break;
      case kSlotLost: cydev[0].CameraStatus = CAMERA_LOSE; break;
      case kGone: model->gone(); break;
    }
    const uint64_t start = kavtime::steady_ms();
    EXPECT_EQ(ReadOut(64, 48, 0, 0), KAVRIN_ERROR);
    EXPECT_EQ(cam->flagquit, row.flagquit);
    EXPECT_GE(kavtime::steady_ms() - start, row.min_ms);
    EXPECT_LE(kavtime::steady_ms() - start, row.max_ms + 100);
    if (row.line) {
      EXPECT_TRUE(log.contains(row.line));
    }
  }
}

// Catches a failed packet that is counted as read (the frame then lacks it) or ends the read-out.
TEST_F(DdrRead, AFailedPacketIsTriedAgain) {
  const Bytes frame = Frame(6144, 8);
  model->set_memory(sim::Usb3DdrCameraModel::Layout(16384, frame));
  model->fail_reads(3, LIBUSB_ERROR_IO);
  Expose(0);
  ASSERT_EQ(ReadOut(64, 48, 0, 0), KAVRIN_SUCCESS);
  EXPECT_EQ(length, frame.size());
  EXPECT_EQ(Raw(0, frame.size()), frame);
  const std::vector<Read> reads = model->reads();
  ASSERT_GE(reads.size(), 4u);
  EXPECT_EQ(std::vector<Read>(reads.begin(), reads.begin() + 4),
            (std::vector<Read>{{16384, 0, LIBUSB_ERROR_IO}, {16384, 0, LIBUSB_ERROR_IO},
                               {16384, 0, LIBUSB_ERROR_IO}, {16384, 16384, 0}}));
}

// Catches a stalled packet tried again once the low-level transfer of this product cleared
// 0x81 (a frame delivered across the data lost around the stall), and a read-out that ends
// with the endpoint still halted, so that the next exposure's read-out stalls too.
TEST_F(DdrRead, AStallEndsTheReadOutAndIsCleared) {
  const Bytes frame = Frame(6144, 8);
  model->set_memory(sim::Usb3DdrCameraModel::Layout(16384, frame));
  model->fail_reads(1, LIBUSB_ERROR_PIPE, 1);
  Expose(0);
  EXPECT_EQ(ReadOut(64, 48, 0, 0), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "image endpoint stalled during the read-out");
  EXPECT_EQ(model->reads(), (std::vector<Read>{{16384, 16384, 0}, {16384, 0, LIBUSB_ERROR_PIPE}}));
  EXPECT_FALSE(model->halted(0x81));
  model->clear_reads();
  cam->flagquit = 0;
  Expose(0);
  ASSERT_EQ(ReadOut(64, 48, 0, 0), KAVRIN_SUCCESS);
  EXPECT_EQ(length, frame.size());
  EXPECT_EQ(Raw(0, frame.size()), frame);
}

// Catches the Kelvund board's read-out without its reserve: the expected count less 51200
// bytes, and 50 of its 2 KiB packets left in the memory while more than 50 bytes remain.
TEST_F(DdrRead, TheKelvundCounterKeepsItsReserve) {
  Sensor(256, 512);
  const Bytes frame = Frame(131072, 9);  // 256 x 256 x 2
  const struct {
    size_t surplus;
    int kp1;
    const char *cycle3;
    size_t stored;
  } rows[] = {
      {0, 0, "KAVRIN|KAVGRIVBASE.CPP|ReadImageInDDR_Morsk| ddrnum:0 totalRead2:-1 KP2:1", frame.size()},
      {106496, 7, "KAVRIN|KAVGRIVBASE.CPP|ReadImageInDDR_Morsk| ddrnum:106496 totalRead2:2 KP2:50", frame.size() + 4096},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.surplus);
    model->set_memory(sim::Usb3DdrCameraModel::Layout(16384, frame));
    model->set_counter(sim::DdrCounter::Kelvund, 1);
    model->set_surplus(row.surplus);
    LogCapture log;
    Expose(0);
    ASSERT_EQ(cam->ReadImageInDDR_Morsk(handle, 256, 256, 16, 1, row.kp1, 0, 1, 0, cam->rawarray.get(),
                                        KAVGRIVBASE::kDDRCounterKelvund, length),
              KAVRIN_SUCCESS);
    EXPECT_TRUE(log.contains("KAVRIN|KAVGRIVBASE.CPP|ReadImageInDDR_Morsk| ApproxDDR_Target:79772"));
    EXPECT_TRUE(log.contains(row.cycle3));
    EXPECT_EQ(length, row.stored);
    EXPECT_EQ(Raw(0, frame.size()), frame);
  }
}

// Catches a copy that trusts the counter: data beyond the raw buffer in any of the three
// cycles raise the copy error before anything is written past the buffer.
TEST_F(DdrRead, MoreDataThanTheBufferHoldsRaiseTheCopyErrorInEveryCycle) {
  // 97088 bytes of raw buffer; the memory holds a 16 KiB lead, 6144 frame bytes and 200000
  // more: 13 packets of 16 KiB. KP1 decides how many cycle 1 takes.
  ASSERT_EQ(cam->rawarray_mem_len, 97088u);
  const struct {
    const char *what;
    int kp1;
    size_t reads;
    size_t last;
  } rows[] = {
      {"cycle 1", 0, 7, 16384},   // its 7th packet would end at 98304
      {"cycle 2", 7, 7, 16384},   // cycle 1 stores 5 packets, cycle 2 the 6th
      {"cycle 3", 8, 14, 2048},   // 4 packets, then 16 KiB, then the 8th of 2 KiB
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    model->set_memory(sim::Usb3DdrCameraModel::Layout(16384, Frame(6144, 6)));
    model->set_surplus(200000);
    model->clear_reads();
    LogCapture log;
    Expose(0);
    try {
      ReadOut(64, 48, row.kp1, 0);
      ADD_FAILURE() << "no copy error";
    } catch (const std::runtime_error &e) {
      EXPECT_STREQ(e.what(), "memory copy error");
    }
    EXPECT_TRUE(log.contains(kCopyError));
    const std::vector<Read> reads = model->reads();
    EXPECT_EQ(reads.size(), row.reads);
    if (!reads.empty()) {
      EXPECT_EQ(reads.back().got, row.last);
    }
  }
}

// Catches a copy error that escapes the API or leaks the read-out's transfer buffer
// (AddressSanitizer), and a failure the caller is not told of.
TEST_F(DdrRead, TheSingleFrameReadTurnsTheCopyErrorIntoAnError) {
  static int errors = 0;
  RegisterTransferEventError([] { ++errors; });
  cam->has = {CAM_SPEAKER_LED_ALARM};
  model->set_memory(sim::Usb3DdrCameraModel::Layout(16384, Frame(6144, 7)));
  model->set_surplus(200000);
  Expose(0);
  uint32_t w = 0, h = 0, bpp = 0, channels = 0;
  std::vector<uint8_t> image(cam->GetChipMemoryLength());
  EXPECT_EQ(GetKAVRINSingleFrame(handle, &w, &h, &bpp, &channels, image.data()), KAVRIN_ERROR);
  EXPECT_STREQ(GetLastErrorInfo(), "unexpected error");
  EXPECT_EQ(errors, 1);
  // A short beep with the red light, then the red light alone.
  EXPECT_EQ(model->writes(), (std::vector<sim::RegWrite>{sim::Fpga(61, 0x22), sim::Fpga(61, 0x20)}));
  RegisterTransferEventError(nullptr);
}

void *reading_camera = nullptr;
std::vector<uint8_t> frame_again;
constexpr uint32_t kNotRead = 0xDEADu;
uint32_t read_again = kNotRead;
void ReadAgainOnError() {
  uint32_t w = 0, h = 0, bpp = 0, channels = 0;
  read_again = GetKAVRINSingleFrame(reading_camera, &w, &h, &bpp, &channels, frame_again.data());
}

// Catches a failed single-frame read that calls the transfer-error callback with the camera's
// lock still held: a callback that reads the same camera again waited for its own caller.
TEST_F(DdrRead, TheTransferErrorCallbackOfAFailedReadMayReadTheCameraAgain) {
  model->set_memory(sim::Usb3DdrCameraModel::Layout(16384, Frame(6144, 7)));
  model->set_surplus(200000);
  Expose(0);
  reading_camera = handle;
  frame_again.assign(cam->GetChipMemoryLength(), 0);
  read_again = kNotRead;
  RegisterTransferEventError(&ReadAgainOnError);
  uint32_t w = 0, h = 0, bpp = 0, channels = 0;
  std::vector<uint8_t> image(cam->GetChipMemoryLength());
  kavtest::MustReturn([&] {
    EXPECT_EQ(GetKAVRINSingleFrame(handle, &w, &h, &bpp, &channels, image.data()), KAVRIN_ERROR);
    EXPECT_STREQ(GetLastErrorInfo(), "unexpected error");  // the reading thread's own
  });
  RegisterTransferEventError(nullptr);
  EXPECT_NE(read_again, kNotRead);
}

// Catches counters decoded in the wrong byte order or scale, and a failed read taken for a count.
TEST_F(DdrRead, TheFourCounters) {
  const struct {
    const char *what;
    uint32_t (KAVGRIVBASE::*read)(void *);
    Bytes bytes;
    uint32_t count;
  } rows[] = {
      {"readDDRNum", &KAVGRIVBASE::readDDRNum, {0x00, 0x10, 0x00}, 4096},
      {"readDDRNumOdra", &KAVGRIVBASE::readDDRNumOdra, {0x00, 0x10, 0x00, 0x00}, 64},
      {"readDDRNumKelvund", &KAVGRIVBASE::readDDRNumKelvund, {0x00, 0x10, 0x00}, 4096 * 512},
      {"readDDRNumVASKO", &KAVGRIVBASE::readDDRNumVASKO, {0x00, 0x10, 0x00, 0x00}, 4096},
      {"readDDRNum, high byte first", &KAVGRIVBASE::readDDRNum, {0x01, 0x02, 0x03}, 0x010203},
      {"readDDRNumVASKO, low byte first", &KAVGRIVBASE::readDDRNumVASKO, {0x01, 0x02, 0x03, 0x04}, 0x04030201},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    model->answer({0xC0, 0xBC, 0, 4}, sim::Answer::bytes(row.bytes));
    EXPECT_EQ(((*cam).*row.read)(handle), row.count);
    model->answer({0xC0, 0xBC, 0, 4}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
    EXPECT_EQ(((*cam).*row.read)(handle), 0u);
  }
}

}  // namespace
