// Register blocks of the older CCD cameras and of the Vemkor line on the simulated bus:
// the 64-byte blocks byte for byte, packet count and padding, the repeated sends, the
// Vemkor interrupt commands and the exposure split.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/bus_camera.h"
#include "support/logs.h"

namespace {

using kavtest::Bytes;
using kavtest::LogCapture;
using sim::Answer;

// Adds nothing to its base, which supplies the camera, the handle, the bus model and the request
// helpers the cases below use; deriving gives them a suite name of their own.
class KavcamCcdReg : public kavtest::SimCameraTest {};

// Every field a different value; 1000 x 1000 pixels.
struct ccdreg Record() {
  // Starts from zero, so a field not set here reads as 0. From byte 11 of the block on, most
  // values spell their own position, so a misplaced byte shows at once: RegWord15 = 0x0F10 must
  // land as 0x0F in byte 15 and 0x10 in byte 16, high byte first.
  struct ccdreg r{};
  r.Gain = 0x01;
  r.Offset = 0x02;
  r.Exptime = 0xFF030405;  // the top byte never reaches the camera
  r.HBIN = 0x06;
  r.VBIN = 0x07;
  r.LineSize = 1000;
  r.VericalSize = 1000;
  r.SKIP_TOP = 0x0B0C;
  r.SKIP_BOTTOM = 0x0D0E;
  r.RegWord15 = 0x0F10;
  r.RegWord19 = 0x1314;
  r.RegByte22 = 0x16;
  r.RegByte32 = 0x20;
  r.Speed = 0x21;
  r.RegByte35 = 0x23;
  r.RegByte36 = 0x24;
  r.RegByte37 = 0x25;
  r.RegByte38 = 0x26;
  r.RegByte42 = 0x2A;
  r.RegByte46 = 0x2E;
  r.ExtraPixels = 0;
  r.ShutterMode = 0x33;
  r.RegByte52 = 0x34;
  r.RegByte58 = 0x3A;
  r.RegWord29 = 0x1D1E;
  r.RegByte63 = 0x3F;
  // Both nibbles share byte 53: the low nibble of 0xE3 goes on top and that of 0xF5 below, giving
  // 0x35. The set upper nibbles would spoil the byte if they were not masked off.
  r.RegNibble53Lo = 0xF5;  // only the low nibbles count
  r.RegNibble53Hi = 0xE3;
  r.RegByte57 = 0x39;
  return r;
}

// The block of Record() with 1024-byte packets: padding 896 bytes (old form) or 464
// (new form: half the spare bytes plus 16).
std::vector<uint8_t> Block(bool new_form) {
  // Written out by hand rather than computed from Record(), so a change to a field there needs the
  // matching byte here. Bytes 17-18 hold the padding, 896 = 0x0380, and bytes 59-60 stay 0 because
  // that value fits 16 bits.
  std::vector<uint8_t> b = {
      0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x03, 0xE8, 0x03, 0xE8, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,  //  0..15
      0x10, 0x03, 0x80, 0x13, 0x14, 0x00, 0x16, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1D, 0x1E, 0x00,  // 16..31
      0x20, 0x21, 0x00, 0x23, 0x24, 0x25, 0x26, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x2E, 0x00,  // 32..47
      0x00, 0x00, 0x00, 0x33, 0x34, 0x35, 0x00, 0x00, 0x00, 0x39, 0x3A, 0x00, 0x00, 0x00, 0x00, 0x3F,  // 48..63
  };
  // The two forms differ in the padding alone for this record: 896 / 2 + 16 = 464 = 0x01D0.
  if (new_form) {
    b[17] = 0x01;
    b[18] = 0xD0;
  }
  return b;
}

using Sender = uint32_t (KAVCAM::*)(void *, struct ccdreg, uint32_t, uint32_t *, uint32_t *);

// One row per register form, so that a case can run the same checks on both through the member
// pointer. The field sends is how many times one call puts the block on the bus.
struct Form {
  const char *name;
  Sender send;
  bool new_form;
  size_t sends;
};
const Form kForms[] = {
    {"old", &KAVCAM::sendRegisterKAVRINOld, false, 3},
    {"new", &KAVCAM::sendRegisterKAVRINNew, true, 2},
};

TEST_F(KavcamCcdReg, BlockByteForByteSentThreeTimesOldTwiceNew) {
  Open();
  for (const Form &form : kForms) {
    SCOPED_TRACE(form.name);
    // Without this the second form would be counted together with the first, 3 + 2 blocks instead
    // of 2.
    sim::bus().clear_log();
    uint32_t count = 0, padding = 0;
    // The frame is 1000 x 1000 x 2 = 2,000,000 bytes, or 1953.125 packets of 1024. That rounds up
    // to 1954 packets, and 1954 x 1024 leaves the 896 spare bytes.
    EXPECT_EQ((cam.get()->*form.send)(handle, Record(), 1024, &count, &padding), KAVRIN_SUCCESS);
    EXPECT_EQ(count, 1954u);
    EXPECT_EQ(padding, form.new_form ? 464u : 896u);
    const auto sent = Requests();
    ASSERT_EQ(sent.size(), form.sends);
    for (const auto &e : sent) {
      EXPECT_EQ(e.setup, (sim::Setup{0x40, 0xB5, 0, 0, 64}));
      EXPECT_EQ(e.data, Block(form.new_form));
    }
  }
}

// Packet count and padding; packet size 0 stands for 1024.
TEST_F(KavcamCcdReg, PacketCountAndPadding) {
  Open();
  // Inputs first, then the expected results. The count is (line x lines + extra) x 2 bytes divided
  // by the packet size, rounded up; the old padding is what the last packet has left over. In the
  // last row 200 bytes in one packet of 131072 leave 130872 = 0x1FF38, so the old form puts 0xFF38
  // in bytes 17-18 and 0x0001 in bytes 59-60. The new form's 130872 / 2 + 16 = 65452 = 0xFFAC
  // still fits 16 bits.
  const struct {
    uint16_t line, lines, extra;
    uint32_t packet;
    uint32_t count, old_padding, new_padding;
    std::vector<uint8_t> old_17_18, old_59_60, new_17_18;
  } rows[] = {
      {1000, 1000, 0, 1024, 1954, 896, 464, Bytes({0x03, 0x80}), Bytes({0, 0}), Bytes({0x01, 0xD0})},
      {1000, 1000, 0, 0, 1954, 896, 464, Bytes({0x03, 0x80}), Bytes({0, 0}), Bytes({0x01, 0xD0})},
      // A frame that fills its packets exactly.
      {32, 32, 0, 1024, 2, 0, 16, Bytes({0, 0}), Bytes({0, 0}), Bytes({0, 16})},
      // Extra pixels are read too: (100 + 12) x 2 = 224 bytes in 64-byte packets.
      {10, 10, 12, 64, 4, 32, 32, Bytes({0, 32}), Bytes({0, 0}), Bytes({0, 32})},
      // Padding above 16 bits: the old form carries the high half in bytes 59-60.
      {10, 10, 0, 0x20000, 1, 130872, 65452, Bytes({0xFF, 0x38}), Bytes({0x00, 0x01}), Bytes({0xFF, 0xAC})},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(::testing::Message() << row.line << "x" << row.lines << "+" << row.extra << " / " << row.packet);
    struct ccdreg r = Record();
    r.LineSize = row.line;
    r.VericalSize = row.lines;
    r.ExtraPixels = row.extra;
    for (const Form &form : kForms) {
      sim::bus().clear_log();
      uint32_t count = 0, padding = 0;
      (cam.get()->*form.send)(handle, r, row.packet, &count, &padding);
      EXPECT_EQ(count, row.count) << form.name;
      EXPECT_EQ(padding, form.new_form ? row.new_padding : row.old_padding) << form.name;
      const auto sent = Requests(0xB5);
      ASSERT_FALSE(sent.empty());
      const auto &d = sent.back().data;
      // Bytes 47-48 carry the extra pixels, high byte first. The fixed 0 holds as long as a row's
      // extra stays below 256.
      EXPECT_EQ(Bytes({d[47], d[48]}), Bytes({0, row.extra}));
      EXPECT_EQ(Bytes({d[17], d[18]}), form.new_form ? row.new_17_18 : row.old_17_18) << form.name;
      EXPECT_EQ(Bytes({d[59], d[60]}), form.new_form ? Bytes({0, 0}) : row.old_59_60) << form.name;
    }
  }
}

// The old form raises an exposure of 0 to 1; the caller's record keeps its value.
TEST_F(KavcamCcdReg, OldFormSendsAtLeastOneExposureUnit) {
  Open();
  const struct {
    uint32_t exptime;
    std::vector<uint8_t> old_bytes, new_bytes;
  } rows[] = {
      {0, Bytes({0, 0, 1}), Bytes({0, 0, 0})},
      {1, Bytes({0, 0, 1}), Bytes({0, 0, 1})},
      {0x12345678, Bytes({0x34, 0x56, 0x78}), Bytes({0x34, 0x56, 0x78})},  // the low 24 bits
  };
  for (const auto &row : rows) {
    for (const Form &form : kForms) {
      sim::bus().clear_log();
      // The record is placed in the camera's own member and passed by value from there, so raising
      // 0 to 1 must happen in the sender's copy. The check after the call fails if the member is
      // changed too.
      cam->ccdreg = Record();
      cam->ccdreg.Exptime = row.exptime;
      uint32_t count, padding;
      (cam.get()->*form.send)(handle, cam->ccdreg, 1024, &count, &padding);
      EXPECT_EQ(cam->ccdreg.Exptime, row.exptime);
      const std::vector<uint8_t> d = Requests(0xB5).back().data;
      EXPECT_EQ(Bytes({d[2], d[3], d[4]}), form.new_form ? row.new_bytes : row.old_bytes)
          << form.name << " " << row.exptime;
    }
  }
}

// Only the last send's answer counts; the counts are written whatever the sends answer.
TEST_F(KavcamCcdReg, AnswerIsThatOfTheLastSend) {
  Open(kavtest::kUnknownPid);
  for (const Form &form : kForms) {
    SCOPED_TRACE(form.name);
    uint32_t count = 0, padding = 0;
    // Every send but the last fails: two for the old form, one for the new. The call must still
    // succeed.
    model->answer({0x40, 0xB5, -1, -1}, Answer::fail(LIBUSB_ERROR_PIPE), static_cast<int>(form.sends) - 1);
    EXPECT_EQ((cam.get()->*form.send)(handle, Record(), 1024, &count, &padding), KAVRIN_SUCCESS);
    model->answer({0x40, 0xB5, -1, -1}, Answer::take(-1), static_cast<int>(form.sends) - 1);
    model->answer({0x40, 0xB5, -1, -1}, Answer::fail(LIBUSB_ERROR_PIPE));
    // Cleared so that the 1954 checked below comes from the failing call and not from the
    // successful one before it.
    count = padding = 0;
    EXPECT_EQ((cam.get()->*form.send)(handle, Record(), 1024, &count, &padding), KAVRIN_ERROR);
    EXPECT_EQ(count, 1954u);
  }
}

TEST_F(KavcamCcdReg, LogLines) {
  Open();
  uint32_t count, padding;
  // Capturing starts after Open(), so the first line belongs to the old sender. The new one is
  // given packet size 0, and its START line must report the 1024 used in its place.
  LogCapture log;
  cam->sendRegisterKAVRINOld(handle, Record(), 1024, &count, &padding);
  cam->sendRegisterKAVRINNew(handle, Record(), 0, &count, &padding);
  const auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "KAVRIN|KAVCAM|sendRegisterKAVRINOld");
  EXPECT_TRUE(log.contains("KAVRIN|KAVCAM|sendRegisterKAVRINNew|START|P_SIZE=1024 Total_P=1954 PatchNumber=464"));
  EXPECT_EQ(lines.back(), "KAVRIN|KAVCAM|sendRegisterKAVRINNew|END");
}

TEST_F(KavcamCcdReg, VemkorBlockSentOnce) {
  Open();
  // Values again spell their positions, with words high byte first: RegWord7 = 0x0708 fills bytes
  // 7 and 8. Every byte not listed in the table below must be 0.
  VEMREG r{};
  r.RegWord7 = 0x0708;
  r.RegWord17 = 0x1718;
  r.RegByte32 = 0x20;
  r.RegByte36 = 0x24;
  r.RegByte58 = 0x3A;
  r.RegByte33 = 0x21;
  r.RegByte42 = 0x2A;
  r.RegByte60 = 0x3C;
  r.RegByte61 = 0x3D;
  r.RegByte59 = 0x3B;
  LogCapture log;
  EXPECT_EQ(cam->sendRegisterVemkor(handle, r), KAVRIN_SUCCESS);
  std::vector<uint8_t> want(64, 0);
  const std::pair<int, uint8_t> set[] = {{7, 0x07},  {8, 0x08},  {17, 0x17}, {18, 0x18}, {32, 0x20}, {33, 0x21},
                                         {36, 0x24}, {42, 0x2A}, {58, 0x3A}, {59, 0x3B}, {60, 0x3C}, {61, 0x3D}};
  for (const auto &[at, v] : set) want[at] = v;
  const auto sent = Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].setup, (sim::Setup{0x40, 0xB5, 0, 0, 64}));
  EXPECT_EQ(sent[0].data, want);
  EXPECT_EQ(log.lines().front(), "KAVRIN|KAVCAM|sendRegisterVemkor");
}

TEST_F(KavcamCcdReg, VemkorInterruptCommands) {
  Open();
  // The commands must go out on the endpoint held in this member; the transfers are looked up on
  // the same number.
  cam->intoutep = 0x03;
  // Each command is one opcode byte followed by its argument, high byte first. The exposure keeps
  // three bytes, so 0xFF0A0B0C loses its 0xFF, while the live exposure keeps two. The lambdas hide
  // the differing argument lists.
  const struct {
    const char *name;
    std::function<uint32_t(KAVCAM &, void *)> call;
    std::vector<uint8_t> bytes;
  } rows[] = {
      {"setDisableGuider_INT", [](KAVCAM &c, void *h) { return c.setDisableGuider_INT(h); }, Bytes({0xFD})},
      {"setVemkorDigitalGain_INT", [](KAVCAM &c, void *h) { return c.setVemkorDigitalGain_INT(h, 0x44); },
       Bytes({0x06, 0x44})},
      {"setVemkorGain_INT", [](KAVCAM &c, void *h) { return c.setVemkorGain_INT(h, 0x1234); },
       Bytes({0x02, 0x12, 0x34})},
      {"setVemkorExp_INT", [](KAVCAM &c, void *h) { return c.setVemkorExp_INT(h, 0xFF0A0B0C); },
       Bytes({0x04, 0x0A, 0x0B, 0x0C})},
      {"setVemkorLiveExp_INT", [](KAVCAM &c, void *h) { return c.setVemkorLiveExp_INT(h, 0xABCD); },
       Bytes({0x05, 0xAB, 0xCD})},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    sim::bus().clear_log();
    LogCapture log;
    EXPECT_EQ(row.call(*cam, handle), KAVRIN_SUCCESS);
    const auto sent = Transfers(0x03);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data, row.bytes);
    EXPECT_EQ(log.lines().front(), std::string("KAVRIN|KAVCAM|") + row.name);
  }
  // A failed transfer is the command's answer.
  model->answer_out(0x03, Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_EQ(cam->setVemkorGain_INT(handle, 1), KAVRIN_ERROR);
}

// ---------------------------------------------------------------------------
// Exposure split
// ---------------------------------------------------------------------------

TEST(KavcamExpSetting, CoarseAndFineCounts) {
  // In the lines-only range, fine is the lines left out of the frame: for 110, 100 - (110 - 10) /
  // 2 = 50. Above it, coarse overshoots and fine takes the excess back in whole lines: for 215,
  // 220 + 1 - 215 = 6, or 3 lines of 2. For 12.55 the base is 10, so coarse 3 overshoots by 0.45,
  // which is 4.5 lines of 0.1 and is cut to 4.
  const struct {
    double t, a, b, lines, period;
    uint32_t coarse;
    int32_t fine;
  } rows[] = {
      // Up to lines x period + a (here 210): lines only.
      {110, 10, 20, 100, 2, 0, 50},
      {210, 10, 20, 100, 2, 0, 0},
      {0, 10, 20, 100, 2, 0, 100},  // 105 lines, at most the frame's 100
      // Above it: whole units past b + lines x period (here 220), plus the rest in lines.
      {215, 10, 20, 100, 2, 1, 3},
      {230.5, 10, 20, 100, 2, 11, 0},
      {12.55, 0, 0, 100, 0.1, 3, 4},
      // Never below 0.
      {-1000, 10, 20, 100, -2, 0, 0},
  };
  // The split is plain arithmetic, so a camera object that was never opened is enough.
  KAVCAM cam;
  for (const auto &row : rows) {
    // No row expects 99, so an output left unwritten fails the check.
    uint32_t coarse = 99;
    int32_t fine = 99;
    cam.getExpSetting(row.t, &coarse, &fine, row.a, row.b, row.lines, row.period);
    EXPECT_EQ(coarse, row.coarse) << row.t;
    EXPECT_EQ(fine, row.fine) << row.t;
  }
}

}  // namespace
