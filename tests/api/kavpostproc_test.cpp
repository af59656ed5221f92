// Frame post-processing: rotation and mirroring, histogram equalisation, the display
// conversion and histogram calls on a camera, and the calibration calls that this
// platform refuses.
#include "api/kavpostproc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "api/kavslotaccess.h"
#include "camera/kavbase.h"
#include "core/kavlog.h"
#include "kavrin.h"
#include "support/logs.h"
#include "support/spy_cameras.h"

namespace {

using Bytes = std::vector<unsigned char>;

// ---------------------------------------------------------------------------
// ImgProcRotationMirror
// ---------------------------------------------------------------------------

// The 4 x 2 fixture has pixels 1 2 3 4 / 5 6 7 8. Each sample of pixel p, channel c is
// made of p and c in every byte, so a pixel moved in pieces or a channel swapped shows.
Bytes Fixture(unsigned bits, unsigned channels, const std::vector<int> &pixels) {
  const unsigned sample_bytes = bits / 8;
  Bytes out;
  for (int p : pixels)
    for (unsigned c = 0; c < channels; ++c)
      for (unsigned k = 0; k < sample_bytes; ++k) out.push_back(static_cast<unsigned char>(p * 16 + c * 4 + k));
  return out;
}

TEST(ImgProcRotationMirror, TurnsAndMirrorsEveryDepthAndChannelCount) {
  struct Mode {
    unsigned char mode;
    unsigned width, height;
    std::vector<int> pixels;  // output pixels in row order
  };
  const Mode modes[] = {
      {1, 4, 2, {8, 7, 6, 5, 4, 3, 2, 1}},
      {2, 2, 4, {4, 8, 3, 7, 2, 6, 1, 5}},
      {3, 2, 4, {5, 1, 6, 2, 7, 3, 8, 4}},
      {4, 4, 2, {5, 6, 7, 8, 1, 2, 3, 4}},
      {5, 4, 2, {4, 3, 2, 1, 8, 7, 6, 5}},
  };
  const std::vector<int> input = {1, 2, 3, 4, 5, 6, 7, 8};
  for (unsigned bits : {8u, 16u, 32u}) {
    for (unsigned channels : {1u, 3u}) {
      for (const Mode &m : modes) {
        Bytes frame = Fixture(bits, channels, input);
        unsigned w = 4, h = 2, b = bits, ch = channels;
        ImgProcRotationMirror(&w, &h, &b, &ch, frame.data(), frame.data(), m.mode);
        EXPECT_EQ(frame, Fixture(bits, channels, m.pixels))
            << "mode " << int(m.mode) << " bits " << bits << " channels " << channels;
        EXPECT_EQ(w, m.width);
        EXPECT_EQ(h, m.height);
        EXPECT_EQ(b, bits);
        EXPECT_EQ(ch, channels);
      }
    }
  }
}

TEST(ImgProcRotationMirror, WritesIntoASeparateDestination) {
  const Bytes source = Fixture(16, 1, {1, 2, 3, 4, 5, 6, 7, 8});
  Bytes destination(source.size());
  unsigned w = 4, h = 2, b = 16, ch = 1;
  ImgProcRotationMirror(&w, &h, &b, &ch, const_cast<unsigned char *>(source.data()), destination.data(), 3);
  EXPECT_EQ(destination, Fixture(16, 1, {5, 1, 6, 2, 7, 3, 8, 4}));
  EXPECT_EQ(source, Fixture(16, 1, {1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(ImgProcRotationMirror, UnsupportedDepthOrChannelsClearTheFrame) {
  struct Case {
    unsigned bits, channels;
  };
  for (const Case &c : {Case{8, 2}, Case{16, 4}, Case{24, 1}}) {
    const size_t size = 4 * 2 * c.bits * c.channels / 8;
    Bytes frame(size, 0x5A);
    unsigned w = 4, h = 2, b = c.bits, ch = c.channels;
    ImgProcRotationMirror(&w, &h, &b, &ch, frame.data(), frame.data(), 2);
    EXPECT_EQ(frame, Bytes(size, 0)) << c.bits << "/" << c.channels;
    EXPECT_EQ(w, 2u);
    EXPECT_EQ(h, 4u);
  }
}

// A mode outside 1 to 5 is no rotation: the frame comes through as it was.
TEST(ImgProcRotationMirror, OtherModesKeepTheFrame) {
  const Bytes original = Fixture(8, 3, {1, 2, 3, 4, 5, 6, 7, 8});
  for (unsigned char mode : {0, 6, 255}) {
    Bytes frame = original;
    Bytes copy(original.size());
    unsigned w = 4, h = 2, b = 8, ch = 3;
    ImgProcRotationMirror(&w, &h, &b, &ch, frame.data(), frame.data(), mode);
    EXPECT_EQ(frame, original) << int(mode);
    ImgProcRotationMirror(&w, &h, &b, &ch, frame.data(), copy.data(), mode);
    EXPECT_EQ(copy, original) << int(mode);
    EXPECT_EQ(w, 4u);
    EXPECT_EQ(h, 2u);
  }
}

// ---------------------------------------------------------------------------
// equalizeHistogram
// ---------------------------------------------------------------------------

TEST(EqualizeHistogram, AFrameOfOneValueStaysAsItIs) {
  Bytes frame(6 * 4, 37);
  equalizeHistogram(frame.data(), 6, 4, 8);
  EXPECT_EQ(frame, Bytes(24, 37));
}

TEST(EqualizeHistogram, TwoLevelsBecomeBlackAndWhite) {
  Bytes frame(8 * 8);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = i % 2 ? 20 : 10;
  equalizeHistogram(frame.data(), 8, 8, 8);
  for (size_t i = 0; i < frame.size(); ++i) ASSERT_EQ(frame[i], i % 2 ? 255 : 0) << i;
}

TEST(EqualizeHistogram, SpreadsByTheCumulativeShare) {
  // Bytes 5, 6, 7, 8 once each, 9 four times: the lowest (5) goes to 0, the rest by their
  // share of the seven bytes above it: ceil(255 * k / 7) in single precision.
  Bytes frame = {5, 6, 7, 8, 9, 9, 9, 9};
  equalizeHistogram(frame.data(), 4, 2, 8);
  const float scale = 255.0f / 7.0f;
  const auto level = [&](int k) { return static_cast<unsigned char>(std::ceil(double(float(k) * scale))); };
  EXPECT_EQ(frame, (Bytes{0, level(1), level(2), level(3), 255, 255, 255, 255}));
  EXPECT_EQ(level(1), 37);
}

// A 16-bit frame is equalised as independent bytes: its low and high bytes share one histogram.
TEST(EqualizeHistogram, SixteenBitFramesCountEveryByte) {
  const uint16_t samples[] = {0x0A14, 0x0A14, 0x0A14, 0x0A14};  // bytes 0x14, 0x0A
  Bytes frame(sizeof samples);
  std::memcpy(frame.data(), samples, sizeof samples);
  equalizeHistogram(frame.data(), 2, 2, 16);
  EXPECT_EQ(frame, (Bytes{255, 0, 255, 0, 255, 0, 255, 0}));
}

TEST(EqualizeHistogram, OtherDepthsOnlyLogTheRefusal) {
  kavtest::LogCapture log;
  Bytes frame = {1, 2, 3, 4, 5, 6};
  for (unsigned bits : {12u, 32u}) {
    equalizeHistogram(frame.data(), 3, 1, bits);
    EXPECT_TRUE(log.contains("KAVRIN|PCIE|VendCommand|equalizeHistogram|-error bpp not supported = [" +
                             std::to_string(bits) + "] "));
  }
  EXPECT_EQ(frame, (Bytes{1, 2, 3, 4, 5, 6}));
}

// Negative sizes would make a huge byte count: nothing is read.
TEST(EqualizeHistogram, NonPositiveSizesChangeNothing) {
  Bytes frame = {1, 2, 3, 4};
  equalizeHistogram(frame.data(), -2, -2, 8);
  equalizeHistogram(frame.data(), 0, 4, 8);
  equalizeHistogram(frame.data(), 4, 0, 16);
  EXPECT_EQ(frame, (Bytes{1, 2, 3, 4}));
}

TEST(EqualizeHistogram, TracesTheProbeBytesWhenTheFrameHoldsThem) {
  kavtest::LogCapture log;
  // 100 x 103: offsets 100 * 101 = 10100 and 101 * 100 + 100 = 10200.
  Bytes frame(100 * 103, 1);
  frame[10100] = 0xA1, frame[10101] = 0xB2, frame[10102] = 0xC3, frame[10103] = 0xD4;
  frame[10200] = 0x0F;
  KAVRINEqualizeHistogram(frame.data(), 100, 103, 8);
  EXPECT_TRUE(log.contains("KAVRIN|PCIE|VendCommand|equalizeHistogram|---> [a1][b2][c3][d4] "));
  EXPECT_TRUE(log.contains("KAVRIN|PCIE|VendCommand|equalizeHistogram|---> [f][1][1][1] "));

  log.clear();
  Bytes small(10 * 10, 3);
  equalizeHistogram(small.data(), 10, 10, 8);
  for (const std::string &line : log.lines()) EXPECT_EQ(line.find("--->"), std::string::npos) << line;
}

// ---------------------------------------------------------------------------
// Calibration
// ---------------------------------------------------------------------------

TEST(Calibration, EveryCallIsRefusedWithItsErrorLine) {
  kavtest::LogCapture log;
  Bytes frame(4);
  EXPECT_EQ(CameraFrameCalibration(nullptr, 2, 2, 8, 1, frame.data()), KAVRIN_ERROR);
  EXPECT_TRUE(log.contains("KAVRINERROR | kavpostproc.cpp | CameraFrameCalibration | not cfitsio support"));
  EXPECT_STREQ(GetKAVRINLastError(), "not cfitsio support");

  PutLastErrorInfo("other");
  EXPECT_EQ(SetKAVRINLoadCalibrationFrames(nullptr, 1, 2, 3, 4, frame.data()), KAVRIN_ERROR);
  EXPECT_TRUE(log.contains("KAVRINERROR | kavpostproc.cpp | SetKAVRINLoadCalibrationFrames | not cfitsio support"));
  EXPECT_STREQ(GetKAVRINLastError(), "not cfitsio support");

  PutLastErrorInfo("other");
  EXPECT_EQ(SetKAVRINCalibrationOnOff(nullptr, true), KAVRIN_ERROR);
  EXPECT_TRUE(log.contains("KAVRINERROR | kavpostproc.cpp | SetKAVRINCalibrationOnOff | not cfitsio support"));
  EXPECT_STREQ(GetKAVRINLastError(), "not cfitsio support");
  EXPECT_EQ(frame, Bytes(4, 0));
}

// ---------------------------------------------------------------------------
// Bits16ToBits8 and HistInfo192x130
// ---------------------------------------------------------------------------

void *const kHandle = kavtest::FakeHandle(0x5000);
void *const kUnknown = reinterpret_cast<void *>(uintptr_t{0xFFFFFFFF});

struct Plain : KAVBASE {};

// Found: found by a scan and never opened, with the slot's reset status (lost).
enum class Slot { Open, Closed, Lost, Found };

void Place(Slot state) {
  const bool opened = state == Slot::Open || state == Slot::Lost;
  CyDev &slot = kavtest::PlaceCamera(2, std::make_shared<Plain>(), "KAVP-1", kHandle, opened);
  if (state == Slot::Found) return;
  // A camera closed after its open stays connected; a lost one is marked so.
  slot.CameraStatus = state == Slot::Lost ? CAMERA_LOSE : CAMERA_CONNECTED;
}

Bytes Samples16(const std::vector<uint16_t> &values) {
  Bytes out(2 * values.size());
  memcpy(out.data(), values.data(), out.size());
  return out;
}

// Only an open camera converts; the others answer their code and write nothing.
TEST(FrameCallsOnACamera, Bits16ToBits8ConvertsOnlyOnAnOpenCamera) {
  const struct {
    const char *what;
    Slot state;
    void *handle;
    uint32_t answer;
    bool converts;
  } rows[] = {
      {"open", Slot::Open, kHandle, 0, true},
      {"closed", Slot::Closed, kHandle, 0, false},
      {"lost", Slot::Lost, kHandle, 10001, false},
      {"never opened", Slot::Found, kHandle, 10001, false},
      {"unknown handle", Slot::Open, kUnknown, KAVRIN_ERROR, false},
  };
  for (const auto &row : rows) {
    Place(row.state);
    Bytes input = Samples16({1000, 1128, 1300, 0});
    Bytes output(4, 0xEE);
    PutLastErrorInfo("untouched");
    kavtest::LogCapture log;
    EXPECT_EQ(Bits16ToBits8(row.handle, input.data(), output.data(), 2, 2, 1000, 1256),
              row.answer)
        << row.what;
    EXPECT_EQ(output, row.converts ? Bytes({0, 128, 255, 0}) : Bytes(4, 0xEE)) << row.what;
    EXPECT_TRUE(log.contains("|KAVRIN|kavrin|Bits16ToBits8 start")) << row.what;
    if (row.handle == kUnknown) {
      EXPECT_STREQ(GetKAVRINLastError(), "handle to index error");
      EXPECT_TRUE(log.contains("KAVRINERROR | kavpostproc.cpp | Bits16ToBits8 | handle to index error"));
    } else {
      EXPECT_STREQ(GetKAVRINLastError(), "untouched") << row.what;
    }
  }
}

// Black and white points above the 16-bit range mean the largest sample value; cut to
// their low 16 bits, a black point of 70000 once read as 4464 and let 5000 through.
TEST(FrameCallsOnACamera, Bits16ToBits8LimitsPointsToTheSampleRange) {
  Place(Slot::Open);
  Bytes input = Samples16({5000, 65535});
  Bytes output(2, 0xEE);
  EXPECT_EQ(Bits16ToBits8(kHandle, input.data(), output.data(), 2, 1, 70000, 70256),
            0u);
  EXPECT_EQ(output, Bytes({0, 0}));
}

TEST(FrameCallsOnACamera, HistInfo192x130AnswersLikeTheConversionAndDrawsNothing) {
  const struct {
    Slot state;
    void *handle;
    uint32_t answer;
  } rows[] = {{Slot::Open, kHandle, 0}, {Slot::Closed, kHandle, 0}, {Slot::Lost, kHandle, 10001},
              {Slot::Open, kUnknown, KAVRIN_ERROR}};
  for (const auto &row : rows) {
    Place(row.state);
    Bytes image(16, 7), histogram(192 * 130, 0x33);
    kavtest::LogCapture log;
    EXPECT_EQ(HistInfo192x130(row.handle, 4, 4, image.data(), histogram.data()), row.answer);
    EXPECT_EQ(histogram, Bytes(192 * 130, 0x33));
    EXPECT_EQ(image, Bytes(16, 7));
    EXPECT_TRUE(log.contains("|KAVRIN|kavrin|HistInfo192x130 start"));
  }
}

}  // namespace
