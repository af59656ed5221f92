// The KAVABASE family on its simulated camera, through the C API where the slot's reader
// is needed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cameras/kavabase/kavabase_fixture.h"
#include "core/kavtime.h"
#include "support/empty_region.h"

namespace {

using kavtest::Frame;
using kavtest::SamplesAre;
using kavtest::Sent;

class Kava : public kavtest::KavaTest {};

// Catches: a type code whose factory row builds no camera or another model, and an
// initialisation that does not leave the camera at 1x1 with the cooler's first power sent
// and the defective-column table read.
TEST_F(Kava, TheScanBuildsEachModelAndTheInitialisationSetsItUp) {
  struct Row {
    uint16_t pid;
    const char *name;
    uint32_t width, slots;
  };
  const Row rows[] = {
      {0x8311, "ZORPEL", 3584, 9},   {0x1651, "KAVFA", 5120, 9},   {0x8323, "KAVPIA", 3584, 7},
      {0x1623, "KAVPONUMA", 5120, 7}, {0x1671, "KAVSO", 5120, 9},   {0xA815, "KAVMEVA", 3584, 8},
      {0x1633, "KAVFIVETA", 4192, 7}, {0x2951, "KAVSI", 6656, 9},   {0x6953, "KAVNOLA", 3072, 8},
      {0x9001, "KAVLANULA", 3140, 7},
  };
  std::vector<Plugged> cameras;
  for (const Row &r : rows) cameras.push_back({r.pid});
  Start(cameras);
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    ASSERT_NE(plugged[i].handle, nullptr);
    KAVABASE *cam = dynamic_cast<KAVABASE *>(Camera(plugged[i].handle));
    ASSERT_NE(cam, nullptr);
    EXPECT_NE(std::string(typeid(*cam).name()).find(rows[i].name), std::string::npos);
    EXPECT_EQ(cam->ccdreg.LineSize, rows[i].width);
    EXPECT_EQ(cam->camxbin, 1u);
    EXPECT_EQ(cam->camtime, 1000.0);
    EXPECT_EQ(cam->GetCFWSlotsNum(plugged[i].handle), rows[i].slots);
  }
}

}  // namespace

namespace {

// What a model makes of one bin request.
struct ModeRow {
  uint32_t xbin, ybin;
  uint8_t hbin, vbin;
  uint16_t line, lines;
  uint32_t image_w, bin, bin33;
};

template <class T>
std::vector<std::string> CheckModes(const std::vector<ModeRow> &rows) {
  std::vector<std::string> wrong;
  for (const ModeRow &r : rows) {
    T cam;  // a fresh camera, as after construction
    cam.SetChipBinMode(nullptr, r.xbin, r.ybin);
    const bool ok = cam.ccdreg.HBIN == r.hbin && cam.ccdreg.VBIN == r.vbin && cam.ccdreg.LineSize == r.line &&
                    cam.ccdreg.VericalSize == r.lines && cam.camx == r.image_w && cam.chipoutputsizex == r.image_w &&
                    cam.roixsize == r.image_w && cam.camxbin == r.bin && cam.bin33mode == r.bin33 &&
                    cam.psize == 524288u && cam.flagquit == 1;
    if (!ok) wrong.push_back(std::to_string(r.xbin) + "x" + std::to_string(r.ybin));
  }
  return wrong;
}

// Catches: a bin-mode row of a model with the wrong camera binning, line length, lines or
// image; a 3x3 request not read at 2x2; an unequal request not given the 4x4 row; and a
// 4x4 image width left at the line length, which makes the host average past the frame.
TEST(KavaModels, EachModelAppliesItsBinModeRows) {
  auto rows = [](uint16_t line, uint16_t lines, uint16_t line2, uint16_t lines2, uint16_t lines4) {
    return std::vector<ModeRow>{
        {1, 1, 1, 1, line, lines, line, 1, 0},          {2, 2, 2, 2, line2, lines2, line2, 2, 0},
        {3, 3, 2, 2, line2, lines2, line2, 2, 1},       {4, 4, 2, 4, line2, lines4, line2 / 2u, 4, 0},
        {1, 2, 2, 4, line2, lines4, line2 / 2u, 4, 0},
    };
  };
  EXPECT_EQ(CheckModes<ZORPEL>(rows(3584, 2576, 1792, 1288, 644)), std::vector<std::string>{});
  EXPECT_EQ(CheckModes<KAVFA>(rows(5120, 3332, 2560, 1666, 833)), std::vector<std::string>{});
  EXPECT_EQ(CheckModes<KAVPIA>(rows(3584, 2576, 1792, 1288, 644)), std::vector<std::string>{});
  EXPECT_EQ(CheckModes<KAVPONUMA>(rows(5120, 3696, 2560, 1848, 924)), std::vector<std::string>{});
  EXPECT_EQ(CheckModes<KAVSO>(rows(5120, 3332, 2560, 1666, 833)), std::vector<std::string>{});
  EXPECT_EQ(CheckModes<KAVSI>(rows(6656, 4452, 3328, 2226, 1113)), std::vector<std::string>{});
  EXPECT_EQ(CheckModes<KAVNOLA>(rows(3072, 2240, 1536, 1120, 560)), std::vector<std::string>{});
  EXPECT_EQ(CheckModes<KAVLANULA>(rows(3140, 3096, 1570, 1548, 774)), std::vector<std::string>{});
  EXPECT_EQ(CheckModes<KAVMEVA>(rows(3584, 2750, 1792, 1375, 687)), std::vector<std::string>{});
  EXPECT_EQ(CheckModes<KAVFIVETA>(rows(4192, 4096, 2096, 2048, 1024)), std::vector<std::string>{});
}

// Catches: an unchanged binning applied again (the reader laid out anew for nothing), 3x3
// after 2x2 treated as a change on the common models but not on ZORPEL, a focus mode that
// keeps the next bin call from restoring the mode, and ZORPEL touching register byte 32.
TEST(KavaModels, AnUnchangedBinningIsKeptExceptWhereTheModelSaysOtherwise) {
  KAVFA fa;
  fa.SetChipBinMode(nullptr, 2, 2);
  fa.flagquit = 0;  // as after the next exposure start
  fa.SetChipBinMode(nullptr, 2, 2);
  EXPECT_EQ(fa.flagquit, 0);
  fa.SetChipBinMode(nullptr, 3, 3);
  EXPECT_EQ(fa.flagquit, 0);
  EXPECT_EQ(fa.bin33mode, 1);
  EXPECT_EQ(fa.wantedWidth, 2560u * 2 / 3);  // the 3x3 image of the 2x2 read-out
  fa.SetChipBinMode(nullptr, 2, 2);
  EXPECT_EQ(fa.bin33mode, 0);

  ZORPEL z;
  z.ccdreg.RegByte32 = 7;
  z.SetChipBinMode(nullptr, 2, 2);
  z.flagquit = 0;
  z.SetChipBinMode(nullptr, 3, 3);
  EXPECT_EQ(z.flagquit, 1);
  EXPECT_EQ(z.bin33mode, 1);
  EXPECT_EQ(z.ccdreg.LineSize, 1792);
  EXPECT_EQ(z.ccdreg.RegByte32, 7);
  EXPECT_EQ(z.lasttargettemp, -100.0);
  EXPECT_EQ(z.lastPWM, -100.0);

  KAVSO so;
  so.SetChipBinMode(nullptr, 1, 1);
  ASSERT_EQ(so.SetChipResolution(nullptr, 0, 100, 5120, 200), 0u);
  EXPECT_EQ(so.focusmodeon, 1);
  so.flagquit = 0;
  so.SetChipBinMode(nullptr, 1, 1);
  EXPECT_EQ(so.flagquit, 1);
  EXPECT_EQ(so.focusmodeon, 0);
  so.flagquit = 0;
  so.SetChipBinMode(nullptr, 1, 1);
  EXPECT_EQ(so.flagquit, 0);
}

// Catches: skips, lines or region of the three region forms computed wrongly, a region
// that leaves the binned image accepted (and then clamped or read past the frame), and the
// 3x3 region not scaled to the 2x2 read-out with the wanted size kept.
TEST(KavaModels, RegionsOfTheThreeFormsAndTheirRefusals) {
  struct Case {
    const char *what;
    KAVABASE *cam;
    uint32_t bin, x, y, w, h;
    uint32_t result, top, bottom, lines, roi_x, roi_y, roi_w;
  };
  KAVPONUMA ponuma22, ponuma22b;
  KAVSO so11, so11b, so22, so44;
  KAVNOLA nola11;
  KAVFA fa33;
  const Case cases[] = {
      {"family 2x2 whole", &ponuma22, 2, 0, 0, 2560, 1848, 0, 0, 0, 1872, 0, 12, 2560},
      {"family 2x2 wider than the binned image", &ponuma22b, 2, 0, 0, 4000, 100, KAVRIN_ERROR, 0, 0, 1848, 0, 0,
       2560},
      {"KAVSO 1x1 whole", &so11, 1, 0, 0, 5120, 3332, 0, 35, 0, 3332, 0, 0, 5120},
      {"KAVSO 1x1 strip", &so11b, 1, 0, 100, 5120, 200, 0, 135, 3032, 200, 0, 0, 5120},
      {"KAVSO 2x2", &so22, 2, 100, 200, 1000, 800, 0, 436, 666, 800, 100, 0, 1000},
      {"KAVSO 4x4 beyond the averaged width", &so44, 4, 1000, 0, 1000, 100, KAVRIN_ERROR, 0, 0, 833, 0, 0, 1280},
      {"KAVNOLA 1x1", &nola11, 1, 100, 200, 1000, 800, 0, 200, 1240, 824, 100, 24, 1000},
      {"family 3x3 scaled to 2x2", &fa33, 3, 100, 100, 600, 300, 0, 300, 3332 - 2 * 450 - 2 * 150, 474, 150, 12,
       900},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    c.cam->SetChipBinMode(nullptr, c.bin, c.bin);
    EXPECT_EQ(c.cam->SetChipResolution(nullptr, c.x, c.y, c.w, c.h), c.result);
    EXPECT_EQ(c.cam->ccdreg.SKIP_TOP, c.top);
    EXPECT_EQ(c.cam->ccdreg.SKIP_BOTTOM, c.bottom);
    EXPECT_EQ(c.cam->ccdreg.VericalSize, c.lines);
    EXPECT_EQ(c.cam->roixstart, c.roi_x);
    EXPECT_EQ(c.cam->roiystart, c.roi_y);
    EXPECT_EQ(c.cam->roixsize, c.roi_w);
  }
  EXPECT_EQ(fa33.wantedWidth, 600u);
  EXPECT_EQ(fa33.wantedHeight, 300u);
}

// Catches: a focus strip whose skips are not clamped at the sensor's ends, and a strip that
// the reader can never take as a frame (packets that are not whole reader packets, no new
// layout at the next start, the region of the mode before left in place).
TEST(KavaModels, TheFocusStripOfKavsoAndKavmeva) {
  struct Case {
    uint32_t y;
    uint16_t top, bottom;
  };
  for (const Case &c : {Case{10, 0, 3132}, Case{500, 1900, 1032}, Case{759, 3132, 0}}) {
    KAVSO so;
    so.SetChipBinMode(nullptr, 2, 2);
    so.flagquit = 0;
    so.SetFocusSetting(nullptr, 0, c.y);  // no camera: the block's send fails, the set-up stands
    EXPECT_EQ(so.ccdreg.SKIP_TOP, c.top) << c.y;
    EXPECT_EQ(so.ccdreg.SKIP_BOTTOM, c.bottom) << c.y;
    EXPECT_EQ(so.ccdreg.LineSize, 5120);
    EXPECT_EQ(so.ccdreg.VericalSize, 200);
    EXPECT_EQ(so.psize, 524288u);
    EXPECT_EQ(so.flagquit, 1);
    EXPECT_EQ(so.roixsize, 5120u);
    EXPECT_EQ(so.roiysize, 200u);
    EXPECT_EQ(so.ccdreg.RegByte46, 25);
  }
  KAVMEVA meva;
  meva.SetChipBinMode(nullptr, 2, 2);
  meva.SetFocusSetting(nullptr, 0, 500);
  meva.SetChipBinMode(nullptr, 2, 2);  // the strip's binning differs: the row comes back
  EXPECT_EQ(meva.ccdreg.LineSize, 1792);
  EXPECT_EQ(meva.ccdreg.RegByte46, 30);
  KAVFA fa;
  fa.SetChipBinMode(nullptr, 1, 1);
  EXPECT_EQ(fa.SetFocusSetting(nullptr, 0, 500), 0u);
  EXPECT_EQ(fa.ccdreg.VericalSize, 3332);
}

}  // namespace

namespace {

// Catches: an exposure start that does not send the block before the start command, does
// not answer KAVRIN_READ_DIRECTLY, lays the reader out again for an unchanged geometry or
// keeps the old layout after a region call; a frame cut from the wrong rows (the 24 leading
// rows) or columns; and an empty region taken as the camera's region.
TEST_F(Kava, ExposureStartsTheReaderOnceAndFramesFollowTheRegion) {
  void *h = Start({{0x1651}});
  KAVFA &cam = Cam<KAVFA>(h);
  const int dev = plugged[0].id;
  // The other threads' polls move the scaled clock on while a starved reader waits on a
  // loaded machine: a read time-out that such a wait meets.
  ASSERT_EQ(SetKAVRINSingleFrameTimeOut(h, 5'000'000), 0u);
  ASSERT_EQ(SetKAVRINResolution(h, 100, 10, 64, 8), 0u);
  kavtest::ExpectEmptyRegionsRefused(h);
  ASSERT_EQ(cam.BeginSingleExposure(h), KAVRIN_READ_DIRECTLY);
  const std::vector<sim::LogEntry> blocks = Requests(dev, 0xB5), starts = Requests(dev, 0xB3);
  ASSERT_EQ(blocks.size(), 3u);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_GT(starts[0].seq, blocks[2].seq);
  EXPECT_EQ(cam.flagquit, 0);
  EXPECT_EQ(cam.liverunning, 1);
  const sim::CcdBlock b = plugged[0].model->blocks().back();
  EXPECT_EQ(b.line_size(), 5120);
  EXPECT_EQ(b.vertical_size(), 8 + 24);
  EXPECT_EQ(b.skip_top(), 10);
  EXPECT_EQ(b.skip_bottom(), 3332 - 8 - 10);
  EXPECT_EQ(b.frame_bytes(), 524288u);
  const int32_t first_layout = Slot(h).live.frameLen;
  EXPECT_EQ(first_layout, 524288);

  Frame f;
  f.data.assign(GetKAVRINMemLength(h), 0);
  ASSERT_EQ(GetKAVRINSingleFrame(h, &f.width, &f.height, &f.bits, &f.channels, f.data.data()), 0u);
  EXPECT_EQ(f.width, 64u);
  EXPECT_EQ(f.height, 8u);
  EXPECT_EQ(f.bits, 16u);
  EXPECT_TRUE(SamplesAre(f, [](uint32_t r, uint32_t c) { return Sent(r + 24, c + 100); }));

  // The same geometry again: the reader keeps its layout.
  f = Take(h);
  ASSERT_EQ(f.result, 0u);
  EXPECT_EQ(cam.flagquit, 0);

  // A binned region: new register fields, and the reader follows.
  ASSERT_EQ(SetKAVRINBinMode(h, 2, 2), 0u);
  ASSERT_EQ(SetKAVRINResolution(h, 20, 30, 40, 6), 0u);
  EXPECT_EQ(cam.flagquit, 1);
  f = Take(h);
  ASSERT_EQ(f.result, 0u);
  const sim::CcdBlock b2 = plugged[0].model->blocks().back();
  EXPECT_EQ(b2.hbin(), 2);
  EXPECT_EQ(b2.line_size(), 2560);
  EXPECT_EQ(b2.vertical_size(), 6 + 24);
  EXPECT_EQ(b2.skip_top(), 60);
  EXPECT_EQ(b2.skip_bottom(), 3332 - 12 - 60);
  EXPECT_EQ(f.width, 40u);
  EXPECT_TRUE(SamplesAre(f, [](uint32_t r, uint32_t c) { return Sent(r + 12, c + 20); }));
}

// Catches: a frame read that answers success before the whole frame is queued, sizes not
// filled in while it waits, the reading-out flag left set by a read that found nothing
// (cooler commands then dropped), and a read with no exposure started retried until the
// time-out.
TEST_F(Kava, TheReadAnswersTheRetryCodeUntilTheWholeFrameIsQueued) {
  void *h = Start({{0x1651}});
  KAVFA &cam = Cam<KAVFA>(h);
  Frame f;
  f.data.assign(GetKAVRINMemLength(h), 0);
  EXPECT_EQ(cam.GetSingleFrame(h, &f.width, &f.height, &f.bits, &f.channels, f.data.data()),
            KAVRIN_FRAMEDETECT_FAILED);

  ASSERT_EQ(SetKAVRINResolution(h, 0, 0, 32, 4), 0u);
  plugged[0].model->set_sends_frames(false);
  ASSERT_EQ(cam.BeginSingleExposure(h), KAVRIN_READ_DIRECTLY);
  EXPECT_EQ(cam.GetSingleFrame(h, &f.width, &f.height, &f.bits, &f.channels, f.data.data()), KAVRIN_ERROR);
  EXPECT_EQ(f.width, 32u);
  EXPECT_EQ(f.height, 4u);
  EXPECT_EQ(cam.isReadoutData, 0);
  sim::bus().clear_log();
  EXPECT_EQ(cam.SetChipCoolPWM(h, 60), 0u);
  EXPECT_EQ(Transfers(plugged[0].id, 0x01).size(), 1u);

  plugged[0].model->send_frame();
  ASSERT_TRUE(AwaitQueuedFrame(h));
  ASSERT_EQ(cam.GetSingleFrame(h, &f.width, &f.height, &f.bits, &f.channels, f.data.data()), 0u);
  EXPECT_TRUE(SamplesAre(f, [](uint32_t r, uint32_t c) { return Sent(r + 24, c); }));
  EXPECT_EQ(cam.isReadoutData, 0);
}

// Catches: a long exposure without its count (the slot not marked as exposing), a count
// that does not last the exposure less 3 s, and a count thread that outlives the camera.
TEST_F(Kava, ALongExposureIsCountedAndTheCloseWaitsForTheCount) {
  void *h = Start({{0x1651}});
  ASSERT_EQ(SetKAVRINResolution(h, 0, 0, 32, 4), 0u);
  ASSERT_EQ(SetKAVRINParam(h, CONTROL_EXPOSURE, 5'000'000), 0u);
  KAVFA &cam = Cam<KAVFA>(h);
  EXPECT_EQ(cam.ccdreg.Exptime, 5000u);
  const uint64_t start = kavtime::steady_ms();
  ASSERT_EQ(cam.BeginSingleExposure(h), KAVRIN_READ_DIRECTLY);
  ASSERT_TRUE(kavtest::WaitUntil([&] { return Slot(h).isExpThreadRunning == 0; }));
  EXPECT_GE(kavtime::steady_ms() - start, 2000u);

  // A second count, cut short by the close.
  ASSERT_EQ(SetKAVRINParam(h, CONTROL_EXPOSURE, 3'600'000'000.0), 0u);
  ASSERT_EQ(cam.BeginSingleExposure(h), KAVRIN_READ_DIRECTLY);
  EXPECT_EQ(Slot(h).isExpThreadRunning, 1);
  EXPECT_EQ(CloseKAVRIN(h), 0u);
  plugged[0].handle = nullptr;
}

class KavaManual : public kavtest::KavaTestOn<kavtest::ManualClock> {};

// Catches: a read bound that takes this family's exposure (kept in milliseconds) for
// microseconds, so that with the default read time-out every exposure longer than it ends
// with "single frame read timed out" before the camera has sent its frame.
TEST_F(KavaManual, LongExposuresAreReadWithTheDefaultTimeOut) {
  void *h = Start({{0x1651}});
  ASSERT_EQ(SetKAVRINResolution(h, 8, 2, 32, 4), 0u);
  for (const double seconds : {90.0, 7200.0}) {
    SCOPED_TRACE(seconds);
    ASSERT_EQ(SetKAVRINParam(h, CONTROL_EXPOSURE, seconds * 1e6), 0u);
    EXPECT_EQ(GetKAVRINParam(h, CONTROL_EXPOSURE), seconds * 1000);  // read back in ms
    plugged[0].model->set_sends_frames(false);
    Frame f;
    f.data.assign(GetKAVRINMemLength(h), 0);
    const uint64_t start = kavtime::steady_ms();
    ASSERT_EQ(ExpKAVRINSingleFrame(h), KAVRIN_READ_DIRECTLY);
    const uint64_t end = start + static_cast<uint64_t>(seconds * 1000);
    // The camera sends its frame once the clock has passed the exposure's end.
    auto sent = std::make_shared<std::atomic<bool>>(false);
    clock->at_ms(end, [model = plugged[0].model, sent] {
      model->send_frame();
      *sent = true;
    });
    ASSERT_EQ(GetKAVRINSingleFrame(h, &f.width, &f.height, &f.bits, &f.channels, f.data.data()), 0u)
        << GetKAVRINLastError();
    ASSERT_TRUE(*sent);
    EXPECT_GE(kavtime::steady_ms(), end);
    EXPECT_LT(kavtime::steady_ms(), end + 60000);  // within the default time-out
    EXPECT_EQ(f.width, 32u);
    EXPECT_TRUE(SamplesAre(f, [](uint32_t r, uint32_t c) { return Sent(r + 24, c + 8); }));
  }
}

// Catches: a defective-column table not applied to the frame, entries outside the region
// or malformed repaired anyway (reads and writes beyond the region), and a count beyond the
// reply taken as it stands.
TEST_F(Kava, DefectiveColumnsAreRepairedWithinTheRegionOnly) {
  auto entry = [](uint16_t column, uint16_t first, uint8_t width, uint16_t end) {
    return std::vector<uint8_t>{uint8_t(column >> 8), uint8_t(column), uint8_t(first >> 8), uint8_t(first),
                                width, uint8_t(end >> 8), uint8_t(end)};
  };
  std::vector<uint8_t> record = {'#', 'D', 'F', 'C', 5};
  for (auto e : {entry(5, 2, 2, 500),   // columns 5 and 6 from row 2 on
                 entry(12, 3, 1, 5),    // column 12, rows 3 and 4
                 entry(0, 0, 1, 8),     // the border column: no left neighbour
                 entry(40, 0, 1, 8),    // outside the 20-column region
                 entry(15, 6, 1, 2)})   // ends before it starts
    record.insert(record.end(), e.begin(), e.end());
  void *h = Start({{0x1651}}, record);
  KAVFA &cam = Cam<KAVFA>(h);
  ASSERT_EQ(cam.dfcnum, 5);
  ASSERT_EQ(SetKAVRINResolution(h, 0, 0, 20, 8), 0u);
  // The camera sends columns 0, 5, 6, 12, 15 and 40 of the grid as bad.
  const uint16_t bad = 0xFFF0;
  Frame f;
  f.data.assign(GetKAVRINMemLength(h), 0);
  plugged[0].model->set_sends_frames(false);
  ASSERT_EQ(cam.BeginSingleExposure(h), KAVRIN_READ_DIRECTLY);
  std::vector<uint8_t> period = sim::KavaCameraModel::Period(plugged[0].model->blocks().back());
  for (uint32_t r = 0; r < 32; ++r)
    for (uint32_t c : {0u, 5u, 6u, 12u, 15u, 40u}) period[2 * (size_t{r} * 5120 + c)] = 0xFF,
                                                   period[2 * (size_t{r} * 5120 + c) + 1] = 0xF0;
  plugged[0].model->push_in(0x82, period);
  ASSERT_TRUE(AwaitQueuedFrame(h));
  ASSERT_EQ(cam.GetSingleFrame(h, &f.width, &f.height, &f.bits, &f.channels, f.data.data()), 0u);
  EXPECT_TRUE(SamplesAre(f, [&](uint32_t r, uint32_t c) -> uint16_t {
    if (c == 0 || c == 15) return bad;
    if ((c == 5 || c == 6) && r < 2) return bad;
    if (c == 12 && (r < 3 || r >= 5)) return bad;
    // A column from half of each neighbour; a pair from two thirds of the near one and a
    // third of the far one.
    if (c == 12) return static_cast<uint16_t>(Sent(r + 24, 11) / 2 + Sent(r + 24, 13) / 2);
    const uint32_t left = Sent(r + 24, 4), right = Sent(r + 24, 7);
    if (c == 5) return static_cast<uint16_t>(2 * left / 3 + right / 3);
    if (c == 6) return static_cast<uint16_t>(2 * right / 3 + left / 3);
    return Sent(r + 24, c);
  }));
}

// Catches: a record count larger than the EEPROM reply copied past the reply (and the
// 32-entry table), and a failed EEPROM read taken as data.
TEST_F(Kava, TheColumnCountIsBoundedByTheReplyAndFailedReadsAreNotData) {
  std::vector<uint8_t> record = {'#', 'D', 'F', 'C', 200};
  record.resize(192, 0x11);
  void *h = Start({{0x1651}, {0x1671}}, record);
  EXPECT_EQ(Cam<KAVFA>(h).dfcnum, (192 - 5) / 7);
  KAVSO &so = Cam<KAVSO>(plugged[1].handle);
  plugged[1].model->answer({0xC0, 0xCA, 0, 128}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  so.GetPreProcessInfoFromEEPROM(plugged[1].handle);
  EXPECT_EQ(so.dfcnum, (64 - 5) / 7);
}

// Catches: cooler targets sent on every call, the target code or command wrong, the
// readback not inverted and halved under regulation, manual power outside 0..255, and a
// command sent while a frame is being read.
TEST_F(Kava, TheCameraRegulatesItsCoolerAndTheHostSendsOnlyChanges) {
  void *h = Start({{0x1651}});
  KAVFA &cam = Cam<KAVFA>(h);
  const int dev = plugged[0].id;
  EXPECT_EQ(cam.lastPWM, 25.5);  // the initialisation's power, sent as 25

  plugged[0].model->set_status(3, 100);
  EXPECT_EQ(cam.AutoTempControl(h, -10), 0u);
  EXPECT_EQ(cam.AutoTempControl(h, -10), 0u);
  std::vector<sim::LogEntry> out = Transfers(dev, 0x01), in = Transfers(dev, 0x81);
  ASSERT_EQ(out.size(), 1u);
  // The target as the camera's signed reading of the bridge voltage, low byte first.
  const auto code = static_cast<uint16_t>(static_cast<int16_t>(KAVCAM::DegreeTomV(-10) / 1.024));
  EXPECT_EQ(out[0].data, (std::vector<uint8_t>{0x02, uint8_t(code), uint8_t(code >> 8)}));
  EXPECT_EQ(in.size(), 2u);
  EXPECT_EQ(cam.GetChipCoolPWM(), 55.0);
  plugged[0].model->set_status(3, 127);
  cam.GetChipCoolTemp(h);
  EXPECT_EQ(cam.GetChipCoolPWM(), 0.0);

  struct Power {
    double asked;
    uint8_t sent, flags;
  };
  for (const Power &p : {Power{300, 255, 0x81}, Power{-5, 0, 0x01}}) {
    sim::bus().clear_log();
    EXPECT_EQ(cam.SetChipCoolPWM(h, p.asked), 0u);
    out = Transfers(dev, 0x01);
    ASSERT_EQ(out.size(), 1u) << p.asked;
    EXPECT_EQ(out[0].data, (std::vector<uint8_t>{0x01, p.sent, p.flags}));
    EXPECT_EQ(cam.GetChipCoolPWM(), static_cast<double>(p.sent));
  }

  // During a read (the flag GetSingleFrame raises) nothing goes out; the value follows later.
  sim::bus().clear_log();
  cam.isReadoutData = 1;
  EXPECT_EQ(cam.SetChipCoolPWM(h, 90), 0u);
  EXPECT_EQ(cam.AutoTempControl(h, -20), 0u);
  EXPECT_TRUE(Transfers(dev, 0x01).empty());
  cam.isReadoutData = 0;
  EXPECT_EQ(cam.SetChipCoolPWM(h, 90), 0u);
  EXPECT_EQ(Transfers(dev, 0x01).size(), 1u);
}

// Catches: the two wheel protocols mixed up (ASCII digit by 0xD0, binary slot by 0xC1),
// orders outside the wheel sent, and the status position not turned into the slot
// character (or, after a failed read, not the slot ordered before).
TEST_F(Kava, TheTwoWheelProtocolsAndTheirStatus) {
  void *h = Start({{0x8323}, {0x1651}});
  KAVPIA &pia = Cam<KAVPIA>(h);
  void *hf = plugged[1].handle;
  KAVFA &fa = Cam<KAVFA>(hf);
  char order[2] = {'3', '3'};
  EXPECT_EQ(pia.SendOrder2CFW(h, order, 1), 0u);
  EXPECT_EQ(fa.SendOrder2CFW(hf, order, 1), 0u);
  EXPECT_EQ(fa.SendOrder2CFW(hf, order, 2), KAVRIN_ERROR);
  order[0] = '9';
  EXPECT_EQ(pia.SendOrder2CFW(h, order, 1), KAVRIN_ERROR);
  EXPECT_EQ(pia.curfilterWheelOrder, '9');
  std::vector<sim::LogEntry> p = Requests(plugged[0].id, 0xD0), f = Requests(plugged[1].id, 0xC1);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].data, std::vector<uint8_t>{0x33});
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].data, std::vector<uint8_t>{0x03});

  plugged[0].model->set_status(9, 1);
  char status = 0;
  EXPECT_EQ(pia.GetCFWStatus(h, &status), 0u);
  EXPECT_EQ(status, '0');
  plugged[0].model->set_status(9, 0);
  EXPECT_EQ(pia.GetCFWStatus(h, &status), 0u);
  EXPECT_EQ(status, '/');
  plugged[0].model->push_in_status(0x81, LIBUSB_ERROR_PIPE);
  EXPECT_EQ(pia.GetCFWStatus(h, &status), KAVRIN_ERROR);
  EXPECT_EQ(status, '3');  // the order before the refused '9'
}

// Catches: serial payloads or options beyond the port's limits sent, a reply length from
// the camera copied past the caller's buffer or after a failed read, the status block and
// shutter byte read from the wrong places, and the display command wrong.
TEST_F(Kava, SerialLinkDisplayShutterAndStatus) {
  void *h = Start({{0x1671}});
  KAVSO &cam = Cam<KAVSO>(h);
  const int dev = plugged[0].id;
  std::vector<char> payload(501, 'a');
  EXPECT_EQ(cam.InterCamSerialTX(h, payload.data(), 501), KAVRIN_ERROR);
  EXPECT_TRUE(Transfers(dev, 0x08).empty());
  EXPECT_EQ(cam.InterCamSerialTX(h, payload.data(), 500), 0u);
  std::vector<sim::LogEntry> tx = Transfers(dev, 0x08);
  ASSERT_EQ(tx.size(), 2u);
  EXPECT_EQ(tx[0].length, 500u);
  EXPECT_EQ(tx[1].data, (std::vector<uint8_t>{0xEE, 0x44, 0x88, 0x00, 0x33}));
  EXPECT_EQ(cam.SetInterCamSerialParam(h, 5), KAVRIN_ERROR);
  EXPECT_EQ(cam.SetInterCamSerialParam(h, 4), 0u);
  EXPECT_EQ(Transfers(dev, 0x01).back().data, (std::vector<uint8_t>{0x31, 0x04}));

  struct Rx {
    std::vector<uint8_t> second;
    uint32_t length;
  };
  std::vector<uint8_t> long_reply(512, 'b');
  long_reply[0] = 0xFF;
  long_reply[1] = 0xFF;
  std::vector<uint8_t> reply(512, 'c');
  reply[0] = 0x01;
  reply[1] = 0x80;
  for (const Rx &rx : {Rx{reply, 384}, Rx{long_reply, 510}}) {
    std::vector<char> buffer(KAVRIN_SERIAL_RX_MAX + 8, 'z');
    plugged[0].model->push_serial_reply({0, 0});
    plugged[0].model->push_serial_reply(rx.second);
    EXPECT_EQ(cam.InterCamSerialRX(h, buffer.data()), rx.length);
    EXPECT_EQ(buffer[rx.length], '\0');
    EXPECT_EQ(buffer[rx.length - 1], rx.second[2]);
    EXPECT_EQ(buffer[KAVRIN_SERIAL_RX_MAX], 'z');
  }
  std::vector<char> untouched(KAVRIN_SERIAL_RX_MAX, 'z');
  plugged[0].model->push_in_status(0x86, LIBUSB_ERROR_PIPE);
  plugged[0].model->push_in_status(0x86, LIBUSB_ERROR_PIPE);
  EXPECT_EQ(cam.InterCamSerialRX(h, untouched.data()), 0u);
  EXPECT_EQ(untouched[0], 'z');

  for (uint8_t on : {1, 0, 2}) EXPECT_EQ(cam.InterCamOledOnOff(h, on), 0u);
  std::vector<sim::LogEntry> oled = Requests(dev, 0xBB);
  ASSERT_EQ(oled.size(), 3u);
  EXPECT_EQ(oled[0].setup.value, 0x78);
  EXPECT_EQ(oled[0].data, std::vector<uint8_t>{0xAF});
  EXPECT_EQ(oled[1].data, std::vector<uint8_t>{0xAE});
  EXPECT_EQ(oled[2].data, std::vector<uint8_t>{0xAE});

  plugged[0].model->set_status(11, 1);
  plugged[0].model->set_status(40, 0x5A);
  EXPECT_EQ(cam.GetShutterStatus(h), 1u);
  uint8_t status[64] = {};
  EXPECT_EQ(cam.GetCameraStatus(h, status), 0u);
  EXPECT_EQ(status[40], 0x5A);
  EXPECT_EQ(cam.ControlShutter(h, 2), 0u);
  EXPECT_EQ(cam.ccdreg.ShutterMode, 0);
  EXPECT_EQ(cam.ControlShutter(h, 1), 0u);
  EXPECT_EQ(cam.ccdreg.ShutterMode, 1);
  EXPECT_EQ(cam.SetTrigerFunction(h, true), 0u);
  EXPECT_EQ(Transfers(dev, 0x01).back().data, (std::vector<uint8_t>{0xFE, 0x01}));
  EXPECT_EQ(cam.BeginLiveExposure(h), KAVRIN_ERROR);
}

}  // namespace

namespace {

// Catches: a cancel that does not tell the camera, leaves the reading-out flag or the old
// layout in place (the next start not laying the reader out again), or waits for ever for
// a frame the camera abandoned.
TEST_F(Kava, ACancelEndsTheReadAndTheNextStartLaysTheReaderOut) {
  void *h = Start({{0x2951}});
  KAVSI &cam = Cam<KAVSI>(h);
  ASSERT_EQ(SetKAVRINResolution(h, 0, 0, 16, 4), 0u);
  plugged[0].model->set_sends_frames(false);
  ASSERT_EQ(cam.BeginSingleExposure(h), KAVRIN_READ_DIRECTLY);
  // Half a frame arrives, then the camera stops.
  std::vector<uint8_t> period = sim::KavaCameraModel::Period(plugged[0].model->blocks().back());
  plugged[0].model->push_in(0x82, std::vector<uint8_t>(period.begin(), period.begin() + 262144));
  ASSERT_TRUE(kavtest::WaitUntil([&] { return cam.GetReadingProgress(h) > 0; }));
  cam.isReadoutData = 1;  // as a read in progress has it
  EXPECT_EQ(CancelKAVRINExposingAndReadout(h), 0u);
  EXPECT_EQ(cam.flagquit, 1);
  EXPECT_EQ(cam.isReadoutData, 0);
  EXPECT_EQ(Transfers(plugged[0].id, 0x01).back().data, std::vector<uint8_t>{0xFF});

  plugged[0].model->set_sends_frames(true);
  Frame f = Take(h);
  ASSERT_EQ(f.result, 0u);
  EXPECT_TRUE(SamplesAre(f, [](uint32_t r, uint32_t c) { return Sent(r + 24, c); }));
}

}  // namespace
