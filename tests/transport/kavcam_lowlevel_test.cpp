// The low-level command set on the simulated bus: every command block byte for byte,
// the fixed requests, the flash page commands and the erase, register reads and
// writes, and the cooler controller's interrupt commands.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/kavconfig.h"
#include "core/kavlog.h"
#include "support/bus_camera.h"
#include "support/logs.h"
#include "support/test_env.h"

namespace {

using kavtest::Bytes;
using kavtest::LogCapture;
using kavtest::Padded;
using sim::Answer;

// The fixture adds nothing of its own: the camera, its handle, the scripted device model and the
// request log come from SimCameraTest, and most cases begin with Open() to get a handle to call
// through.
class KavcamLowLevel : public kavtest::SimCameraTest {};

// ---------------------------------------------------------------------------
// Command blocks of request 0xD1
// ---------------------------------------------------------------------------

struct BlockCase {
  const char *name;
  // The camera and its handle come in as arguments, so the table, which outlives a single test,
  // holds no reference to a fixture.
  std::function<uint32_t(KAVCAM &, void *)> call;
  // Its size is also the length the setup packet must announce.
  std::vector<uint8_t> block;  // 16 bytes, 32 for the extended gain command
  const char *line;            // the result line; nullptr: the command logs nothing of its own
};

// Arguments wider than a byte go out high byte first: 0x1234 in A0 becomes 0x12, 0x34. Most rows
// give each argument its own value, so two swapped fields show up in the block. The A2 log line
// prints its sizes in decimal: 4660 is 0x1234 and 1383 is 0x0567.
const std::vector<BlockCase> &Blocks() {
  static const std::vector<BlockCase> rows = {
      {"A0", [](KAVCAM &c, void *h) { return c.LowLevelA0(h, 0x05, 0x1234, 0xABCD, 0x7F); },
       Padded({0xA0, 0x05, 0x12, 0x34, 0xAB, 0xCD, 0x7F}, 16), "KAVRIN|KAVCAM|LowLevelA0|ret 0"},
      {"A1", [](KAVCAM &c, void *h) { return c.LowLevelA1(h, 3); }, Padded({0xA1, 3}, 16),
       "KAVRIN|KAVCAM|LowLevelA1|ret 0"},
      {"A2", [](KAVCAM &c, void *h) { return c.LowLevelA2(h, 0, 0x1234, 2, 0x0567, 8); },
       Padded({0xA2, 0x00, 0x12, 0x34, 0x00, 0x02, 0x05, 0x67, 0x00, 0x08}, 16),
       "KAVRIN|KAVCAM|LowLevelA2 Resolution|roixstart 2 roixsize 4660 roiystart 8 roiysize 1383ret 0"},
      {"A3", [](KAVCAM &c, void *h) { return c.LowLevelA3(h, 0x01020304); }, Padded({0xA3, 1, 2, 3, 4}, 16),
       "KAVRIN|KAVCAM|LowLevelA3 ExposeTime|ret 0"},
      {"A4", [](KAVCAM &c, void *h) { return c.LowLevelA4(h, 0x0102, 0x0304, 0x0506, 0x0708, 0x090A, 0x0B0C); },
       Padded({0xA4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 16), "KAVRIN|KAVCAM|LowLevelA4 Gain |ret 0"},
      {"A4_EX",
       [](KAVCAM &c, void *h) {
         // Eight 16-bit values take 16 bytes, and with the command byte that makes 17: one more
         // than the usual block holds, hence the 32-byte block padded with zeros.
         return c.LowLevelA4_EX(h, 0x0102, 0x0304, 0x0506, 0x0708, 0x090A, 0x0B0C, 0x0D0E, 0x0F10);
       },
       Padded({0xA4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 32),
       "KAVRIN|KAVCAM|LowLevelA4_EX Gain |ret 0"},
      {"A5", [](KAVCAM &c, void *h) { return c.LowLevelA5(h, 0x50); }, Padded({0xA5, 0x50}, 16),
       "KAVRIN|KAVCAM|LowLevelA5|ret 0"},
      {"A6", [](KAVCAM &c, void *h) { return c.LowLevelA6(h, 1); }, Padded({0xA6, 1}, 16),
       "KAVRIN|KAVCAM|LowLevelA6 exp_single|ret 0"},
      {"A7", [](KAVCAM &c, void *h) { return c.LowLevelA7(h, 16); }, Padded({0xA7, 16}, 16),
       "KAVRIN|KAVCAM|LowLevelA7 Bit |ret 0"},
      {"A8", [](KAVCAM &c, void *h) { return c.LowLevelA8(h, 0x1112, 0x1314, 0x1516, 0x1718, 0x191A, 0x1B1C); },
       Padded({0xA8, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C}, 16),
       "KAVRIN|KAVCAM|LowLevelA8 OffSet  ret 0"},
      {"A9", [](KAVCAM &c, void *h) { return c.LowLevelA9(h, 1, 0xA1B2C3D4); },
       Padded({0xA9, 1, 0xA1, 0xB2, 0xC3, 0xD4}, 16), "KAVRIN|KAVCAM|LowLevelA9 DDR|ret 0"},
      {"AB", [](KAVCAM &c, void *h) { return c.LowLevelAB(h, 2); }, Padded({0xAB, 2}, 16), nullptr},
      {"AC", [](KAVCAM &c, void *h) { return c.LowLevelAC(h, 0x0A, 0x0B, 0x0C); },
       Padded({0xAC, 0x0A, 0x0B, 0, 0, 0, 0x0C}, 16), "KAVRIN|KAVCAM|LowLevelAC|ret 0"},
      {"AC_VX", [](KAVCAM &c, void *h) { return c.LowLevelAC_VX(h, 1, 2, 3, 4, 5, 6, 7, 8); },
       Padded({0xAC, 1, 2, 3, 4, 5, 6, 7, 8}, 16), nullptr},
      {"AE", [](KAVCAM &c, void *h) { return c.LowLevelAE(h, 1); }, Padded({0xAE, 1}, 16),
       "KAVRIN|KAVCAM|LowLevelAE CyclePump|ret 0"},
      {"B0", [](KAVCAM &c, void *h) { return c.LowLevelB0(h, 9); }, Padded({0xB0, 9}, 16), nullptr},
      {"B1", [](KAVCAM &c, void *h) { return c.LowLevelB1(h, 9, 0x01020304, 0x05060708); },
       Padded({0xB1, 9, 1, 2, 3, 4, 5, 6, 7, 8}, 16), nullptr},
  };
  return rows;
}

TEST_F(KavcamLowLevel, EveryCommandBlockByteForByte) {
  Open();
  for (const BlockCase &row : Blocks()) {
    SCOPED_TRACE(row.name);
    // Requests() must hold this row's request alone, or the size check below would count those of
    // the rows before it.
    sim::bus().clear_log();
    LogCapture log;
    // The test scripts no answer for 0xD1, and the writes still succeed. An IN request without a
    // scripted answer stalls instead, which the register read test relies on.
    EXPECT_EQ(row.call(*cam, handle), KAVRIN_SUCCESS);
    const auto sent = Requests();
    ASSERT_EQ(sent.size(), 1u);
    // The setup fields are request type, request, value, index and length. These commands leave
    // value and index at 0 and carry everything in the block.
    EXPECT_EQ(sent[0].setup, (sim::Setup{0x40, 0xD1, 0, 0, static_cast<uint16_t>(row.block.size())}));
    EXPECT_EQ(sent[0].data, row.block);
    // The commands' own lines come after the request's.
    const auto lines = log.lines();
    std::vector<std::string> own;
    // rfind from position 0 can match only at the start of the line, so this is a prefix test that
    // leaves out lines of other origin.
    for (const auto &l : lines)
      if (l.rfind("KAVRIN|KAVCAM|LowLevel", 0) == 0) own.push_back(l);
    if (row.line) {
      ASSERT_FALSE(own.empty());
      // Only the first line is compared, because a command may log more: A0 writes its result line
      // and then one with its bytes, which has the same prefix.
      EXPECT_EQ(own[0], row.line);
    } else {
      EXPECT_TRUE(own.empty());
    }
  }
}

// The work-mode command also shows its block in the log.
TEST_F(KavcamLowLevel, WorkModeCommandLogsItsFirstSevenBytes) {
  Open();
  LogCapture log;
  cam->LowLevelA0(handle, 0x05, 0x1234, 0xABCD, 0x7F);
  // The bytes are printed in hex without a leading zero, so 0x05 shows as 5.
  EXPECT_TRUE(log.contains("KAVRIN|KAVCAM|LowLevelA0|ret   0=a0  1=5  2=12 3=34 4=ab 5=cd 6=7f"));
}

TEST_F(KavcamLowLevel, ResolutionCommandRecordsTheRegion) {
  Open();
  // After the first argument come size and start for x, then size and start for y. So 0x1234 must
  // land in hardX and 2 in hardXMargin, and likewise 0x0567 and 8 for y.
  cam->LowLevelA2(handle, 0, 0x1234, 2, 0x0567, 8);
  EXPECT_EQ(cam->hardX, 0x1234u);
  EXPECT_EQ(cam->hardXMargin, 2u);
  EXPECT_EQ(cam->hardY, 0x0567u);
  EXPECT_EQ(cam->hardYMargin, 8u);
}

// Byte 5 of the exposure command carries the expose mode, for product 0xC601 only.
TEST_F(KavcamLowLevel, ExposureCommandCarriesTheExposeModeForOneCamera) {
  const struct {
    uint16_t pid;
    // The byte is a flag and not the mode number: mode 7 gives 1 just as mode 1 does.
    int32_t mode;
    uint8_t byte5;
  } rows[] = {{0xC601, 1, 1}, {0xC601, 7, 1}, {0xC601, 0, 0}, {0xC184, 1, 0}};
  for (const auto &row : rows) {
    SCOPED_TRACE(::testing::Message() << std::hex << row.pid << " mode " << row.mode);
    // The handle belongs to the device of the previous row, so it is closed before the bus is
    // reset. Setting it to null keeps the stale pointer from being closed a second time.
    if (handle) libusb_close(handle);
    handle = nullptr;
    sim::bus().reset();
    // Each row gets a new model before Open(), so no scripted answer or state passes from one
    // product to the next.
    model = std::make_shared<sim::ScriptedModel>();
    Open(row.pid);
    PutInSlot();
    kavnen_expose_mode = row.mode;
    EXPECT_EQ(cam->LowLevelA3(handle, 0x01020304), KAVRIN_SUCCESS);
    const auto sent = Requests(0xD1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data, Padded({0xA3, 1, 2, 3, 4, row.byte5}, 16));
  }
  // The mode is a global that outlives the test. Left at 1, it would change byte 5 for a later
  // test that opens product 0xC601.
  kavnen_expose_mode = 0;
}

TEST_F(KavcamLowLevel, CommandWithoutBlockSendsNothing) {
  Open();
  EXPECT_EQ(cam->LowLevelAD(handle, 1), KAVRIN_SUCCESS);
  // The log is not cleared first, so this check also needs Open() itself to leave it empty.
  EXPECT_TRUE(sim::bus().log(id).empty());
}

// A failed request is the command's answer.
TEST_F(KavcamLowLevel, CommandsAnswerTheirRequest) {
  Open(kavtest::kUnknownPid);
  // The -1 entries match any value and index. A pipe error is how libusb reports a control request
  // that the device stalled.
  model->answer({0x40, 0xD1, -1, -1}, Answer::fail(LIBUSB_ERROR_PIPE));
  LogCapture log;
  EXPECT_EQ(cam->LowLevelA1(handle, 3), KAVRIN_ERROR);
  EXPECT_TRUE(log.contains("KAVRIN|KAVCAM|LowLevelA1|ret -1"));
}

// ---------------------------------------------------------------------------
// Fixed requests
// ---------------------------------------------------------------------------

struct FixedCase {
  const char *name;
  // The answer is dropped here because only the request counts: E5SetFlash, for one, answers an
  // error even when its page has gone out.
  std::function<void(KAVCAM &, void *)> call;
  sim::Setup setup;
  std::vector<uint8_t> data;  // OUT: the bytes sent; IN: not compared
};

TEST_F(KavcamLowLevel, FixedRequestsCarryTheirSetup) {
  Open();
  // Every control request is accepted at its full length, so no row needs an answer of its own and
  // no read fails for want of one.
  model->on_control([](const sim::Setup &, std::span<uint8_t> d) { return sim::Reply::ok(d.size()); });
  std::vector<uint8_t> page(64);
  // The 64 bytes all differ, so a shifted or reordered page cannot pass for the right one.
  for (int i = 0; i < 64; ++i) page[i] = static_cast<uint8_t>(i);
  // E5SetFlash waits 1000 ms on the clock. The manual clock records that wait, so the test need
  // not sit through it.
  kavtest::UseClock<kavtest::ManualClock> clock;
  // The register or page number travels in the index field. The two FPGA readers share request
  // 0xBC and differ only in the value field, 0 or 1. The two-wire write sends its value high byte
  // first, 0xABCD as AB CD.
  const FixedCase rows[] = {
      {"GetStatus", [](KAVCAM &c, void *h) { c.LowLevelGetStatus(h, lowlevelstatus{}); }, {0xC0, 0xD2, 0, 0, 64}, {}},
      {"GetDebugData", [](KAVCAM &c, void *h) { uint8_t b[64]; c.LowLevelGetDebugData(h, b); },
       {0xC0, 0xD3, 0, 0, 64}, {}},
      {"GetDataD5", [](KAVCAM &c, void *h) { uint8_t b[64]; c.LowLevelGetDataD5(h, 0x0102, b); },
       {0xC0, 0xD5, 0, 0x0102, 64}, {}},
      {"GetDataD6", [&](KAVCAM &c, void *h) { c.LowLevelGetDataD6(h, 0x0304, page.data()); },
       {0x40, 0xD6, 0, 0x0304, 64}, page},
      {"E4GetFlash", [](KAVCAM &c, void *h) { uint8_t b[64]; c.LowLevelE4GetFlash(h, b, 1); },
       {0xC0, 0xE4, 64, 1, 64}, {}},
      {"E5SetFlash", [&](KAVCAM &c, void *h) { c.LowLevelE5SetFlash(h, page.data(), 1); },
       {0x40, 0xE5, 0, 1, 64}, page},
      {"WriteMorskFPGA", [](KAVCAM &c, void *h) { c.WriteMorskFPGA(h, 0x0105, 0xBEEF); },
       {0x40, 0xB9, 0xBEEF, 0x0105, 1}, Bytes({0})},
      {"WriteMorskCMOS", [](KAVCAM &c, void *h) { c.WriteMorskCMOS(h, 0x3012, 0xBEEF); },
       {0x40, 0xB8, 0x81, 0x3012, 1}, Bytes({0xEF})},
      {"ReadMorskFPGA", [](KAVCAM &c, void *h) { c.ReadMorskFPGA(h, 0x0105); }, {0xC0, 0xBC, 0, 0x0105, 1}, {}},
      {"ReadMAX10FPGA", [](KAVCAM &c, void *h) { c.ReadMAX10FPGA(h, 0x0105); }, {0xC0, 0xBC, 1, 0x0105, 1}, {}},
      {"I2CTwoWrite", [](KAVCAM &c, void *h) { c.I2CTwoWrite(h, 0x3012, 0xABCD); }, {0x40, 0xBB, 0, 0x3012, 2},
       Bytes({0xAB, 0xCD})},
      {"I2CTwoRead", [](KAVCAM &c, void *h) { c.I2CTwoRead(h, 0x3012); }, {0xC0, 0xB7, 0, 0x3012, 2}, {}},
  };
  for (const FixedCase &row : rows) {
    SCOPED_TRACE(row.name);
    sim::bus().clear_log();
    row.call(*cam, handle);
    const auto sent = Requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].setup, row.setup);
    // For an IN request the data comes from the device, so there are no sent bytes to compare.
    if (!row.setup.is_in()) {
      EXPECT_EQ(sent[0].data, row.data);
    }
  }
}

TEST_F(KavcamLowLevel, RegisterReadsAnswerWhatTheDeviceHolds) {
  Open(kavtest::kUnknownPid);
  // A scripted answer is used up by one request. The second round of reads below therefore finds
  // none and meets a stall.
  model->answer({0xC0, 0xBC, 0, 0x0105}, Answer::bytes({0x5A}));
  model->answer({0xC0, 0xBC, 1, 0x0105}, Answer::bytes({0xA5}));
  model->answer({0xC0, 0xB7, 0, 0x3012}, Answer::bytes({0xAB, 0xCD}));
  LogCapture log;
  EXPECT_EQ(cam->ReadMorskFPGA(handle, 0x0105), 0x5A);
  EXPECT_EQ(cam->ReadMAX10FPGA(handle, 0x0105), 0xA5);
  // 43981 is 0xABCD: the first byte received is the high one.
  EXPECT_EQ(cam->I2CTwoRead(handle, 0x3012), 43981u);
  EXPECT_TRUE(log.contains("KAVRIN|KAVCAM|I2CTwoRead| success=[0] -> value[ab][cd]"));
  // Without an answer (a stall): 0 for the FPGA reads, the request's error for the two-wire read.
  EXPECT_EQ(cam->ReadMorskFPGA(handle, 0x0105), 0);
  EXPECT_EQ(cam->ReadMAX10FPGA(handle, 0x0105), 0);
  EXPECT_EQ(cam->I2CTwoRead(handle, 0x3012), KAVRIN_ERROR);
  EXPECT_TRUE(log.contains("KAVRIN|KAVCAM|I2CTwoRead| success=[-1] -> value[0][0]"));
  // A short two-wire read is a failure.
  model->answer({0xC0, 0xB7, -1, -1}, Answer::bytes({0x12}));
  EXPECT_EQ(cam->I2CTwoRead(handle, 0x3012), KAVRIN_ERROR);
}

// On a known camera the readers used to answer success after the recovery and present what
// the buffer held before (or half a short reply) as register values.
TEST_F(KavcamLowLevel, KnownCameraReadersAnswerTheFailureWithZeroedBuffers) {
  Open();  // a camera the recovery knows
  // Timeouts run at a hundredth of their length, so the scripted timeout below does not hold the
  // test up for its full time.
  sim::bus().set_timeout_scale(0.01);
  model->answer({0xC0, 0xB7, -1, -1}, Answer::bytes({0x12}));  // short
  model->answer({0xC0, 0xD5, -1, -1}, Answer::fail(LIBUSB_ERROR_IO));
  model->answer({0xC0, 0xBC, -1, -1}, Answer::fail(LIBUSB_ERROR_TIMEOUT));
  // This pattern is the same as the one before it, and answers are taken in order: ReadMorskFPGA
  // gets the timeout and ReadMAX10FPGA the empty reply.
  model->answer({0xC0, 0xBC, -1, -1}, Answer::bytes({}));  // nothing came
  EXPECT_EQ(cam->I2CTwoRead(handle, 0x3012), KAVRIN_ERROR);
  // The block starts as 0xEE so that the zeros checked below can only have been written by the
  // failed read.
  std::vector<uint8_t> block(64, 0xEE);
  EXPECT_EQ(cam->LowLevelGetDataD5(handle, 4, block.data()), KAVRIN_ERROR);
  EXPECT_EQ(block, std::vector<uint8_t>(64, 0));
  // A register may really hold 0, so the value alone cannot show a failure; the flag does. It
  // starts as true, so the false below has to come from the call.
  bool ok = true;
  EXPECT_EQ(cam->ReadMorskFPGA(handle, 0x0105, &ok), 0);
  EXPECT_FALSE(ok);
  EXPECT_EQ(cam->ReadMAX10FPGA(handle, 0x0105, &ok), 0);
  EXPECT_FALSE(ok);
  model->answer({0xC0, 0xBC, -1, -1}, Answer::bytes({0x7E}));
  EXPECT_EQ(cam->ReadMorskFPGA(handle, 0x0105, &ok), 0x7E);
  // The flag was false from the read before, so a successful read must set it and not merely leave
  // it alone.
  EXPECT_TRUE(ok);
  // Four reads failed above and three clear-halts are expected, so the count is not simply one per
  // failure.
  EXPECT_EQ(Log(sim::Op::ClearHalt).size(), 3u);  // the failures still went through the recovery
}

TEST_F(KavcamLowLevel, StatusReadAnswersTheTransferOnly) {
  Open(kavtest::kUnknownPid);
  model->answer({0xC0, 0xD2, -1, -1}, Answer::bytes(std::vector<uint8_t>(64, 0x11)));
  lowlevelstatus status{};
  EXPECT_EQ(cam->LowLevelGetStatus(handle, status), KAVRIN_SUCCESS);
  EXPECT_EQ(status.Byte0, 0);  // decoded into the operation's own copy
  EXPECT_EQ(cam->LowLevelGetStatus(handle, status), KAVRIN_ERROR);  // no answer scripted: a stall
}

// ---------------------------------------------------------------------------
// Flash page
// ---------------------------------------------------------------------------

// The page write waits 1000 ms on the clock and answers the check's error, whatever the
// write did.
TEST_F(KavcamLowLevel, FlashPageWriteWaitsAndAnswersTheMissingCheck) {
  Open();
  kavtest::UseClock<kavtest::ManualClock> clock;
  std::vector<uint8_t> page(64, 0x42);
  LogCapture log;
  EXPECT_EQ(cam->LowLevelE5SetFlash(handle, page.data(), 3), KAVRIN_ERROR);
  // The clock counts microseconds, so 1000 ms reads as 1'000'000.
  EXPECT_EQ(clock->slept_us(), 1'000'000u);
  EXPECT_STREQ(GetLastErrorInfo(), "function not implemented");
  EXPECT_TRUE(log.contains("KAVRINERROR | kavcam.cpp | CheckFlashConfigBuffCode | function not implemented"));
  const auto sent = Requests(0xE5);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].data, page);
}

TEST_F(KavcamLowLevel, FlashPageReadFillsTheBuffer) {
  Open();
  std::vector<uint8_t> page(64);
  for (int i = 0; i < 64; ++i) page[i] = static_cast<uint8_t>(0x30 + i % 10);
  // The value field carries the length, 64, and the index the page number. Both are matched
  // exactly, so a request for another page would get no answer.
  model->answer({0xC0, 0xE4, 64, 2}, Answer::bytes(page));
  uint8_t buf[64] = {};
  EXPECT_EQ(cam->LowLevelE4GetFlash(handle, buf, 2), KAVRIN_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 64), page);
}

// In test mode the page travels through the log, 8 bytes a line.
TEST_F(KavcamLowLevel, TestModeLogsFlashPagesAndDebugData) {
  Open();
  std::vector<uint8_t> page(64, 'k');
  // One differing first byte sets the first line of a dump apart from the seven after it.
  page[0] = 'c';
  model->answer({0xC0, 0xE4, -1, -1}, Answer::bytes(page));
  model->answer({0xC0, 0xD3, -1, -1}, Answer::bytes(page));
  is_test_sdk = true;
  uint8_t buf[64];
  // The buffer holds 'a' (0x61) before the read, so a dump made before the transfer can be told
  // from one made after it.
  memset(buf, 'a', sizeof buf);
  LogCapture log;
  cam->LowLevelE4GetFlash(handle, buf, 1);
  cam->LowLevelGetDebugData(handle, buf);
  // The flag is global, so it is cleared before the first ASSERT: a fatal failure leaves the test
  // at once and would otherwise keep test mode on for later tests.
  is_test_sdk = false;
  const auto lines = log.lines();
  const std::string before = "KAVRIN|DebugBufferInLine8| 61 61 61 61 61 61 61 61    aaaaaaaa ";
  const std::string after = "KAVRIN|DebugBufferInLine8| 63 6b 6b 6b 6b 6b 6b 6b    ckkkkkkk ";
  auto at = std::find(lines.begin(), lines.end(), "KAVRIN|read from <<");
  ASSERT_NE(at, lines.end());
  EXPECT_EQ(*(at + 1), before);
  // 64 bytes at 8 a line make 8 lines.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), before), 8);
  at = std::find(lines.begin(), lines.end(), "KAVRIN|read end");
  ASSERT_NE(at, lines.end());
  EXPECT_EQ(*(at + 1), after);
  const std::string rest = "KAVRIN|DebugBufferInLine8| 6b 6b 6b 6b 6b 6b 6b 6b    kkkkkkkk ";
  // 8 lines after the page read and 8 of the debug data.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), after), 2);
  // Each of the two dumps has one line starting with 'c' and seven of 'k' alone, 2 x 7 = 14. A
  // dump by the debug read before its own transfer would raise the count, since the buffer already
  // holds the page by then.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), rest), 14);
}

// Catches a missing, extra or reordered register write of the erase.
TEST_F(KavcamLowLevel, FlashEraseWritesNineRegistersThenWaits) {
  Open();
  kavtest::UseClock<kavtest::ManualClock> clock;
  cam->EraseConfigBuffInFlash(handle);
  // Each pair is register, then value. The order matters: 119 and 116 are set to 1 and then
  // cleared in reverse, 116 before 119.
  const std::vector<std::pair<uint16_t, uint16_t>> expected = {
      {110, 255}, {105, 1}, {106, 255}, {107, 0}, {108, 0}, {119, 1}, {116, 1}, {116, 0}, {119, 0}};
  const auto sent = Requests();
  // This must be fatal, because the loop below indexes the expected list by the number of requests
  // sent.
  ASSERT_EQ(sent.size(), expected.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    // The setup has the value before the index, so the pair is read back to front: the first write
    // is value 255 to index 110.
    EXPECT_EQ(sent[i].setup, (sim::Setup{0x40, 0xB9, expected[i].second, expected[i].first, 1})) << i;
  }
  EXPECT_EQ(clock->slept_us(), 500'000u);
}

// ---------------------------------------------------------------------------
// Cooler controller on the interrupt endpoints
// ---------------------------------------------------------------------------

TEST_F(KavcamLowLevel, CoolerSetCommandBytes) {
  Open();
  cam->intoutep = 0x03;
  const struct {
    uint8_t pwm, fan;
    // Byte 1 is the pwm value. In byte 2 the top bit is set when pwm is not zero and the lowest
    // bit comes from the fan argument: pwm 5 with fan 3 gives 0x80 + 0x01 = 0x81.
    std::vector<uint8_t> bytes;
  } rows[] = {
      {0, 0, Bytes({1, 0, 0x00})},
      {0, 1, Bytes({1, 0, 0x01})},
      {200, 0, Bytes({1, 200, 0x80})},
      {5, 3, Bytes({1, 5, 0x81})},
  };
  for (const auto &row : rows) {
    sim::bus().clear_log();
    EXPECT_EQ(cam->setLUMAVFromInterrupt(handle, row.pwm, row.fan), KAVRIN_SUCCESS);
    const auto sent = Transfers(0x03);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data, row.bytes) << int(row.pwm) << " " << int(row.fan);
  }
}

TEST_F(KavcamLowLevel, CoolerReadingIsBytesOneAndTwo) {
  Open();
  cam->intinep = 0x83;
  // Bytes 1 and 2 form the reading, high byte first. The others have different values, so a wrong
  // offset would give another number.
  model->push_in(0x83, Bytes({0x01, 0x12, 0x34, 0x55, 0x66, 0x77}));
  EXPECT_EQ(cam->getLUMAVFromInterrupt(handle), 0x1234);
  ASSERT_EQ(Transfers(0x83).size(), 1u);
  EXPECT_EQ(Transfers(0x83)[0].length, 6u);
  // A failed read is 0.
  model->push_in_status(0x83, LIBUSB_ERROR_IO);
  // 0 is also a possible reading, as the temperature test shows, so a caller cannot tell a failure
  // from it by the answer alone.
  EXPECT_EQ(cam->getLUMAVFromInterrupt(handle), 0);
}

// The status read goes into a 64-byte block: a longer read length set by a camera
// class used to run past it.
TEST_F(KavcamLowLevel, CoolerReadNeverRunsPastItsBlock) {
  Open();
  cam->intinep = 0x83;
  cam->intreadlength = 200;
  // The device has all 200 bytes ready, so what limits the transfer to 64 is the length the camera
  // asks for and not a short reply.
  model->push_in(0x83, std::vector<uint8_t>(200, 0x21));
  EXPECT_EQ(cam->getLUMAVFromInterrupt(handle), 0x2121);
  ASSERT_EQ(Transfers(0x83).size(), 1u);
  EXPECT_EQ(Transfers(0x83)[0].length, 64u);
}

TEST_F(KavcamLowLevel, CcdTemperatureFromTheCoolerReading) {
  Open();
  cam->intinep = 0x83;
  // The reading is a signed 16-bit number: -500 travels as FE 0C and must come back negative.
  const int16_t readings[] = {0, 1000, -500, 0x7FFF};
  for (int16_t r : readings) {
    model->push_in(0x83, Bytes({0, static_cast<uint8_t>(r >> 8), static_cast<uint8_t>(r & 0xFF), 0, 0, 0}));
    // The product is cut to a whole number first and narrowed to 16 bits after that. For 0x7FFF,
    // 32767 x 1.024 is 33553.4, cut to 33553, which wraps to -31983.
    const int16_t mv = static_cast<int16_t>(static_cast<int32_t>(r * 1.024));
    EXPECT_DOUBLE_EQ(cam->GetCCDTemp(handle), KAVCAM::mVToDegree(mv)) << r;
  }
}

// ---------------------------------------------------------------------------
// Diagnostics
// ---------------------------------------------------------------------------

TEST_F(KavcamLowLevel, ImageDataMarginIsStoredAndLogged) {
  LogCapture log;
  // The arguments run left, top, bottom, right, and the log line keeps that order. No device is
  // opened for this call, and the negative margin is stored as given.
  cam->SetImageDataMargin(1, 2, 3, -4);
  EXPECT_EQ(cam->DarkLeft, 1);
  EXPECT_EQ(cam->DarkTop, 2);
  EXPECT_EQ(cam->DarkBottom, 3);
  EXPECT_EQ(cam->DarkRight, -4);
  EXPECT_TRUE(log.contains("KAVRIN|KAVCAM|SetImageDataMargin|[1]  [2]  [3]  [-4]"));
}

}  // namespace
