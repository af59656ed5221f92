// The DDR-buffered cooled base on a small camera class: the FPGA run set of both starts,
// the reader's life through stop, cancels and disconnect.
#include "usb3/kavgrivddrcoolbase.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/test_env.h"
#include "support/usb3_camera.h"

namespace {

using sim::Fpga;
using Writes = std::vector<sim::RegWrite>;

// A camera class of the base: 64 x 48, 12-bit output, its timing already computed.
class DdrCoolCamera : public KAVGRIVDDRCOOLBASE {
 public:
  DdrCoolCamera() {
    ccdimagew = chipoutputsizex = 64;
    ccdimageh = chipoutputsizey = 48;
    chipoutputbits = 12;
    hmax = 0x01020304;
    vmax = 1u << 16;
    flagquit = 1;  // the first exposure starts the reader
  }
  using KAVGRIVDDRCOOLBASE::DDRFullSize;
};

class DdrCool : public kavtest::Usb3CameraTest<DdrCoolCamera> {
 protected:
  void SetUp() override {
    Usb3CameraTest::SetUp();
    ASSERT_TRUE(cydev[0].imagequeue.Initialize(1 << 16));
  }
  bool ReaderRuns() const { return cydev[0].Live != 0; }
  Writes FpgaWrites() const {
    Writes out;
    for (const sim::RegWrite &w : model->writes())
      if (w.space == sim::Space::Fpga) out.push_back(w);
    return out;
  }
};

// What every start writes after the DDR reset: patch position 8000 (0x1F40), frame lock,
// VMAX 2^16 and HMAX 0x01020304, most significant byte first, then the idle released.
const Writes kRunTiming = {Fpga(43, 0x1F), Fpga(44, 0x40), Fpga(37, 0), Fpga(38, 2), Fpga(36, 0), Fpga(40, 2),
                           Fpga(22, 0),    Fpga(23, 1),    Fpga(24, 0), Fpga(25, 0), Fpga(26, 1), Fpga(27, 2),
                           Fpga(28, 3),    Fpga(29, 4),    Fpga(35, 1)};

Writes Concat(std::initializer_list<Writes> parts) {
  Writes out;
  for (const Writes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Catches a DDR size that is not taken in 32 bits and cut to its low 16.
TEST_F(DdrCool, DDRFullSize) {
  struct Case {
    uint32_t w, h, size;
  } cases[] = {{64, 48, 6}, {4096, 4096, 32768}, {8192, 4096, 65536}};
  for (const Case &c : cases) {
    cam->ccdimagew = c.w;
    cam->ccdimageh = c.h;
    EXPECT_EQ(cam->DDRFullSize(), c.size);
  }
  struct Sent {
    uint32_t w, h;
    Writes regs;
  } sent[] = {{4096, 4096, {Fpga(31, 0), Fpga(32, 0x80), Fpga(33, 0)}},
              {8192, 4096, {Fpga(31, 0), Fpga(32, 0), Fpga(33, 0)}}};
  for (const Sent &s : sent) {
    model->clear_journal();
    cam->ccdimagew = s.w;
    cam->ccdimageh = s.h;
    cam->CancelExposing(handle);  // the next start writes the size again
    cam->BeginSingleExposure(handle);
    const Writes all = FpgaWrites();
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(Writes(all.begin(), all.begin() + 3), s.regs) << s.w;
  }
}

// Catches a single start that does not answer READ_DIRECTLY exactly when it (re)starts the
// reader, a wrong FPGA run set or order, and a DDR reset without its 10 ms pause.
TEST_F(DdrCool, SingleStartsAndTheirRunSet) {
  const Writes reset = {Fpga(35, 0), Fpga(1, 1), Fpga(1, 0)};
  EXPECT_EQ(cam->BeginSingleExposure(handle), KAVRIN_READ_DIRECTLY);
  EXPECT_TRUE(ReaderRuns());
  EXPECT_EQ(FpgaWrites(), Concat({{Fpga(31, 0), Fpga(32, 0), Fpga(33, 6)}, reset, kRunTiming}));
  const std::vector<sim::Usb3Request> j = model->journal();
  const size_t on = model->position(Fpga(1, 1)), off = model->position(Fpga(1, 0));
  EXPECT_GE(j[off].at_us - j[on].at_us, 10'000u);
  EXPECT_EQ(cam->specialdropbychip, 1);
  EXPECT_EQ(cam->isexposureupdate, 1);

  model->clear_journal();
  EXPECT_EQ(cam->BeginSingleExposure(handle), KAVRIN_SUCCESS);
  EXPECT_EQ(FpgaWrites(), Concat({reset, kRunTiming}));

  // After a stop or an exposure cancel the reader still runs, and the next start prepares
  // it again; after the read-out cancel it is stopped and started anew.
  struct Step {
    const char *what;
    uint32_t (DdrCoolCamera::*op)(void *);
    bool reader_after;
  } steps[] = {{"stop", &DdrCoolCamera::StopLiveExposure, true},
               {"cancel", &DdrCoolCamera::CancelExposing, true},
               {"cancel read-out", &DdrCoolCamera::CancelExposingAndReadout, false}};
  for (const Step &s : steps) {
    cam->lastxsize = 64;
    EXPECT_EQ(((*cam).*s.op)(handle), KAVRIN_SUCCESS) << s.what;
    EXPECT_EQ(ReaderRuns(), s.reader_after) << s.what;
    EXPECT_EQ(cam->lastxsize, 0u) << s.what;
    // The read-out cancel's own wait for the reader thread passes at once on the manual clock: wait
    // for the thread in real time, as the stop does on the real clock.
    if (!s.reader_after) {
      ASSERT_TRUE(kavtest::WaitUntil([] { return cydev[0].ioThreadRunning == 0 && cydev[0].evtnumflag == 0; }))
          << s.what;
    }
    EXPECT_EQ(cam->BeginSingleExposure(handle), KAVRIN_READ_DIRECTLY) << s.what;
    EXPECT_TRUE(ReaderRuns()) << s.what;
    EXPECT_EQ(cam->BeginSingleExposure(handle), KAVRIN_SUCCESS) << s.what;
  }
}

// Catches a live start with the single start's pause, a missing run set, frames of the
// old run left queued, or live frames dropped after parameter changes.
TEST_F(DdrCool, LiveStartRunSet) {
  const uint8_t stale[8] = {};
  cydev[0].imagequeue.Put(stale, sizeof stale);  // before the reader runs: the queue's only producer
  EXPECT_EQ(cam->BeginLiveExposure(handle), KAVRIN_SUCCESS);
  EXPECT_TRUE(ReaderRuns());
  EXPECT_EQ(cam->liverunning, 1);
  EXPECT_EQ(cam->flagquit, 0);
  EXPECT_EQ(cam->specialdropbychip, 0);
  const Writes all = FpgaWrites();
  ASSERT_GE(all.size(), 3 + 3 + kRunTiming.size());
  EXPECT_EQ(Writes(all.begin(), all.begin() + 3), (Writes{Fpga(31, 0), Fpga(32, 0), Fpga(33, 6)}));
  EXPECT_EQ(Writes(all.end() - 18, all.end()), Concat({{Fpga(35, 0), Fpga(1, 1), Fpga(1, 0)}, kRunTiming}));
  const std::vector<sim::Usb3Request> j = model->journal();
  EXPECT_EQ(j[model->position(Fpga(1, 0))].at_us, j[model->position(Fpga(1, 1))].at_us);
  EXPECT_EQ(cydev[0].imagequeue.GetDataLen(), 0u);

  EXPECT_EQ(cam->StopLiveExposure(handle), KAVRIN_SUCCESS);
  EXPECT_TRUE(ReaderRuns());  // the live stop only marks the stream stopped
  EXPECT_EQ(cam->flagquit, 1);
}

// Catches a disconnect that leaves the reader running or the device open.
TEST_F(DdrCool, DisconnectStopsTheReaderAndCloses) {
  ASSERT_EQ(cam->BeginSingleExposure(handle), KAVRIN_READ_DIRECTLY);
  EXPECT_EQ(cam->DisConnectCamera(handle), KAVRIN_SUCCESS);
  EXPECT_FALSE(ReaderRuns());
  EXPECT_EQ(cam->liverunning, 0);
  EXPECT_EQ(cam->flagquit, 1);
  EXPECT_TRUE(DeviceClosed());
}

}  // namespace
