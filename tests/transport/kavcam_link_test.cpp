// The USB link of a camera on the simulated bus: vendor requests and the answer for
// each outcome, the recovery and the lost-camera message, the time-outs, the interrupt
// endpoint transfers, the synchronous frame read, open and close, and the PCIe branch
// of the vendor requests.
#include <gtest/gtest.h>
#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/kavlog.h"
#include "sim/pcie/fpga_card_model.h"
#include "sim/pcie/fpga_sim.h"
#include "support/bus_camera.h"
#include "support/logs.h"
#include "support/pcie_camera.h"
#include "support/test_env.h"
#include "transport/kavpciedevice.h"
#include "transport/kavpciehandle.h"

namespace {

using kavtest::Bytes;
using kavtest::kCameraId;
using kavtest::kKnownPid;
using kavtest::kUnknownPid;
using kavtest::LogCapture;
using kavtest::Padded;
using sim::Answer;

constexpr uint32_t kOk = KAVRIN_SUCCESS;
constexpr uint32_t kErr = KAVRIN_ERROR;

class KavcamLink : public kavtest::SimCameraTest {};

// Piece i of a frame: 8 bytes of value 0x10 + i.
std::vector<uint8_t> Piece(int i) { return std::vector<uint8_t>(8, static_cast<uint8_t>(0x10 + i)); }

size_t Count(const std::vector<std::string> &lines, const std::string &text) {
  return std::count_if(lines.begin(), lines.end(),
                       [&](const std::string &l) { return l.find(text) != std::string::npos; });
}

// ---------------------------------------------------------------------------
// Vendor requests
// ---------------------------------------------------------------------------

TEST_F(KavcamLink, VendorRequestsCarryTheirTypeSetupAndData) {
  Open();
  LogCapture log;
  uint8_t out[3] = {1, 2, 3};
  EXPECT_EQ(cam->vendTXD_Ex(handle, 0xB9, 0x1234, 0x0056, out, 3), kOk);
  model->answer({0xC0, 0xD5, -1, -1}, Answer::bytes({9, 8, 7, 6}));
  uint8_t in[4] = {};
  EXPECT_EQ(cam->vendRXD_Ex(handle, 0xD5, 0x0001, 0x0200, in, 4), kOk);
  EXPECT_EQ(std::vector<uint8_t>(in, in + 4), Bytes({9, 8, 7, 6}));
  EXPECT_EQ(cam->vendTXD(handle, 0xB3, out, 1), kOk);
  model->answer({0xC0, 0xC2, -1, -1}, Answer::bytes({5, 4}));
  EXPECT_EQ(cam->vendRXD(handle, 0xC2, in, 2), kOk);

  auto sent = Requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].setup, (sim::Setup{0x40, 0xB9, 0x1234, 0x0056, 3}));
  EXPECT_EQ(sent[0].data, Bytes({1, 2, 3}));
  EXPECT_EQ(sent[1].setup, (sim::Setup{0xC0, 0xD5, 0x0001, 0x0200, 4}));
  EXPECT_EQ(sent[2].setup, (sim::Setup{0x40, 0xB3, 0, 0, 1}));
  EXPECT_EQ(sent[3].setup, (sim::Setup{0xC0, 0xC2, 0, 0, 2}));
  const auto lines = log.lines();
  const std::vector<std::string> expected = {
      "KAVRIN|KAVCAM|vendTXD_Ex|req 0xb9 index 0x56 value 0x1234 length 3",
      "KAVRIN|KAVCAM|vendRXD_Ex|req 0xd5 index 0x200 value 0x1 length 4",
      "KAVRIN|KAVCAM|vendTXD|call vendTXD_Ex",
      "KAVRIN|KAVCAM|vendTXD_Ex|req 0xb3 index 0x0 value 0x0 length 1",
      "KAVRIN|KAVCAM|vendRXD|call vendRXD_Ex",
      "KAVRIN|KAVCAM|vendRXD_Ex|req 0xc2 index 0x0 value 0x0 length 2",
  };
  EXPECT_EQ(lines, expected);
}

enum class Dir { Out, In };

// One outcome of a vendor request of 4 bytes (0 for "zero length").
struct Outcome {
  const char *name;
  Dir dir;
  uint16_t pid;
  uint16_t length;
  std::function<void(sim::ScriptedModel &, int id)> script;  // after open
  uint32_t result;
  int code;        // libusb result in the error line; 1: no error line
  bool recovery;   // the recovery ran (its banner lines)
  int clear_halt;  // result of the one clear-halt of endpoint 0x81; 1: none
  bool lost;       // flagquit set and message 10001 sent
  bool no_endpoint_81 = false;  // the device lacks endpoint 0x81
};

constexpr int kNone = 1;
void Nothing(sim::ScriptedModel &, int) {}
void Stall(sim::ScriptedModel &m, int) { m.answer({-1, -1, -1, -1}, Answer::fail(LIBUSB_ERROR_PIPE)); }
void Io(sim::ScriptedModel &m, int) { m.answer({-1, -1, -1, -1}, Answer::fail(LIBUSB_ERROR_IO)); }
void Gone(sim::ScriptedModel &, int id) { sim::bus().leave(id); }
void Four(sim::ScriptedModel &m, int) { m.answer({0xC0, -1, -1, -1}, Answer::bytes({1, 2, 3, 4})); }
void Short(sim::ScriptedModel &m, int) {
  m.answer({0xC0, -1, -1, -1}, Answer::bytes({1, 2}));
  m.answer({0x40, -1, -1, -1}, Answer::take(2));
}
void Zero(sim::ScriptedModel &m, int) {
  m.answer({0xC0, -1, -1, -1}, Answer::bytes({}));
  m.answer({0x40, -1, -1, -1}, Answer::take(0));
}

void PrintTo(const Outcome &o, std::ostream *os) { *os << o.name; }

const Outcome kOutcomes[] = {
    {"OutExact", Dir::Out, kKnownPid, 4, Nothing, kOk, kNone, false, kNone, false},
    {"OutZeroLength", Dir::Out, kKnownPid, 0, Nothing, kOk, kNone, false, kNone, false},
    {"InExact", Dir::In, kKnownPid, 4, Four, kOk, kNone, false, kNone, false},
    // Nothing moved for a non-zero length: an error, without recovery.
    {"OutNothingTaken", Dir::Out, kKnownPid, 4, Zero, kErr, 0, false, kNone, false},
    {"InNothingReturned", Dir::In, kKnownPid, 4, Zero, kErr, 0, false, kNone, false},
    // A stall is the device's refusal: an error, and no halt is cleared.
    {"OutStall", Dir::Out, kKnownPid, 4, Stall, kErr, LIBUSB_ERROR_PIPE, false, kNone, false},
    {"InStall", Dir::In, kKnownPid, 4, Stall, kErr, LIBUSB_ERROR_PIPE, false, kNone, false},
    // A known camera's failed transfer goes through the recovery, and still fails: it
    // used to answer success, and its reply buffer passed for the camera's answer.
    {"OutShortKnown", Dir::Out, kKnownPid, 4, Short, kErr, 2, true, 0, false},
    {"InShortKnown", Dir::In, kKnownPid, 4, Short, kErr, 2, true, 0, false},
    {"OutIoKnown", Dir::Out, kKnownPid, 4, Io, kErr, LIBUSB_ERROR_IO, true, 0, false},
    {"InIoKnown", Dir::In, kKnownPid, 4, Io, kErr, LIBUSB_ERROR_IO, true, 0, false},
    // Any other device: the recovery clears nothing and the failure stands.
    {"OutShortUnknown", Dir::Out, kUnknownPid, 4, Short, kErr, 2, true, kNone, false},
    {"InShortUnknown", Dir::In, kUnknownPid, 4, Short, kErr, 2, true, kNone, false},
    {"InIoUnknown", Dir::In, kUnknownPid, 4, Io, kErr, LIBUSB_ERROR_IO, true, kNone, false},
    {"OutGoneUnknown", Dir::Out, kUnknownPid, 4, Gone, kErr, LIBUSB_ERROR_NO_DEVICE, true, kNone, false},
    // The device is gone: the clear-halt says so, the camera quits and the caller hears of it.
    {"OutGoneKnown", Dir::Out, kKnownPid, 4, Gone, kErr, LIBUSB_ERROR_NO_DEVICE, true, LIBUSB_ERROR_NO_DEVICE, true},
    {"InGoneKnown", Dir::In, kKnownPid, 4, Gone, kErr, LIBUSB_ERROR_NO_DEVICE, true, LIBUSB_ERROR_NO_DEVICE, true},
    // "Not found" from the clear-halt counts as gone too.
    {"OutNotFoundOnClearHalt", Dir::Out, kKnownPid, 4, Io, kErr, LIBUSB_ERROR_IO, true, LIBUSB_ERROR_NOT_FOUND, true,
     true},
};

class KavcamVendorOutcome : public kavtest::SimCameraTest, public ::testing::WithParamInterface<Outcome> {};

TEST_P(KavcamVendorOutcome, AnswerRecoveryAndMessageFollowTheOutcome) {
  const Outcome &o = GetParam();
  if (o.no_endpoint_81) {
    info.endpoints.erase(std::remove_if(info.endpoints.begin(), info.endpoints.end(),
                                        [](const sim::Endpoint &e) { return e.address == 0x81; }),
                         info.endpoints.end());
  }
  Open(o.pid);
  PutInSlot();
  o.script(*model, id);
  LogCapture log;
  uint8_t buf[4] = {0xA1, 0xA2, 0xA3, 0xA4};
  const uint32_t got = o.dir == Dir::Out ? cam->vendTXD_Ex(handle, 0xD1, 0, 0, buf, o.length)
                                         : cam->vendRXD_Ex(handle, 0xD2, 0, 0, buf, o.length);
  EXPECT_EQ(got, o.result);
  // A failed read leaves zeros, never the buffer's old bytes nor part of a short reply.
  if (o.dir == Dir::In && o.result == kErr) {
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), Bytes({0, 0, 0, 0}));
  }

  const auto lines = log.lines();
  const char *fn = o.dir == Dir::Out ? "KAVRIN|KAVCAM|vendTXD_Ex|TXD" : "KAVRIN|KAVCAM|vendRXD_Ex|RXD";
  EXPECT_EQ(Count(lines, "Transfer Error CODE="), o.code == kNone ? 0u : 1u);
  if (o.code != kNone) {
    EXPECT_EQ(Count(lines, std::string(fn) + " Transfer Error CODE=" + std::to_string(o.code) + " "), 1u);
  }
  EXPECT_EQ(Count(lines, "KAVRIN|KAVCAM|************vendErrorRecovery***********"), o.recovery ? 1u : 0u);

  const auto halts = Log(sim::Op::ClearHalt);
  if (o.clear_halt == kNone) {
    EXPECT_TRUE(halts.empty());
  } else {
    ASSERT_EQ(halts.size(), 1u);
    EXPECT_EQ(halts[0].endpoint, 0x81);
    EXPECT_EQ(halts[0].result, o.clear_halt);
  }
  EXPECT_EQ(cam->flagquit.load(), o.lost ? 1 : 0);
  const auto messages = Messages();
  ASSERT_EQ(messages.size(), o.lost ? 1u : 0u);
  if (o.lost) {
    EXPECT_EQ(messages[0].code, 10001);
    EXPECT_EQ(messages[0].handle, static_cast<void *>(handle));
    EXPECT_EQ(messages[0].id, kCameraId);
  }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, KavcamVendorOutcome, ::testing::ValuesIn(kOutcomes),
                         [](const auto &info) { return std::string(info.param.name); });

// The lost-camera message of the control path goes out once; the interrupt path sends
// it with every failing transfer that meets no such message still waiting for delivery.
TEST_F(KavcamLink, LostMessageOnceForControlEveryTimeForInterrupt) {
  Open();
  PutInSlot();
  sim::bus().leave(id);
  uint8_t b[1] = {0};
  EXPECT_EQ(cam->vendTXD_Ex(handle, 0xD1, 0, 0, b, 1), kErr);
  ASSERT_EQ(Messages().size(), 1u);
  Slot().CameraStatus = CAMERA_LOSE;  // what the hot-plug leave does
  EXPECT_EQ(cam->vendTXD_Ex(handle, 0xD1, 0, 0, b, 1), kErr);
  EXPECT_EQ(cam->vendRXD_Ex(handle, 0xD2, 0, 0, b, 1), kErr);
  EXPECT_EQ(Messages().size(), 1u);
  EXPECT_EQ(cam->iTXD_Ex(handle, b, 1, 0x03), kErr);
  EXPECT_EQ(Messages().size(), 2u);  // delivered before the next transfer fails
  EXPECT_EQ(cam->iRXD_Ex(handle, b, 1, 0x83), kErr);
  const auto messages = Messages();
  ASSERT_EQ(messages.size(), 3u);
  for (const auto &m : messages) {
    EXPECT_EQ(m.code, 10001);
    EXPECT_EQ(m.id, kCameraId);
  }
}

// A handle that no slot holds has nobody to tell: the transfer fails, nothing else.
TEST_F(KavcamLink, GoneDeviceWithoutSlotSendsNoMessage) {
  Open();
  sim::bus().leave(id);
  uint8_t b[1] = {0};
  EXPECT_EQ(cam->vendTXD_Ex(handle, 0xD1, 0, 0, b, 1), kErr);
  EXPECT_EQ(cam->iTXD_Ex(handle, b, 1, 0x03), kErr);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(cam->flagquit.load(), 0);
}

// A silent device holds the USB-link lock only for a bounded time: every control and
// interrupt transfer gives up (catches the OUT requests and interrupt reads that waited
// for ever, and with them every other request of the camera). The simulator records a
// wait without time-out that reaches its cap as a misuse, which fails the test.
TEST_F(KavcamLink, EveryTransferUnderTheLinkLockHasABound) {
  Open(kUnknownPid);
  sim::bus().set_timeout_scale(0.01);  // 5000 ms cost 50 ms
  sim::bus().set_unlimited_wait_cap_ms(1000);
  model->answer({-1, -1, -1, -1}, Answer::fail(LIBUSB_ERROR_TIMEOUT), sim::ScriptedModel::kForever);
  model->answer_out(0x03, Answer::fail(LIBUSB_ERROR_TIMEOUT));
  uint8_t b[8] = {};
  const struct {
    const char *name;
    std::function<uint32_t()> call;
    int min_ms;
  } rows[] = {
      {"vendRXD_Ex", [&] { return cam->vendRXD_Ex(handle, 0xD2, 0, 0, b, 2); }, 50},
      {"vendTXD_Ex", [&] { return cam->vendTXD_Ex(handle, 0xD1, 0, 0, b, 2); }, 50},
      {"iTXD_Ex", [&] { return cam->iTXD_Ex(handle, b, 1, 0x03); }, 30},
      {"iRXD_Ex", [&] { return cam->iRXD_Ex(handle, b, 8, 0x83); }, 50},  // a mute interrupt endpoint
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(row.call(), kErr);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_GE(ms.count(), row.min_ms);
  }
  EXPECT_TRUE(sim::bus().misuses().empty());
}

// The frame read without a bound of its own ends on a cancel and on a lost camera instead
// of waiting for a frame that never comes (it used to block for ever).
TEST_F(KavcamLink, FrameReadEndsOnCancelAndOnALostCamera) {
  Open();
  PutInSlot();
  sim::bus().set_timeout_scale(0.01);
  std::atomic<uint32_t> done{0};
  std::vector<uint8_t> frame(16);
  const struct {
    const char *name;
    std::function<void()> end;
    std::function<void()> undo;
  } rows[] = {
      {"cancel", [&] { cam->flagquit = 1; }, [&] { cam->flagquit = 0; }},
      {"lost", [&] { Slot().CameraStatus = CAMERA_LOSE; }, [&] { Slot().CameraStatus = CAMERA_CONNECTED; }},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    std::atomic<uint32_t> result{0xABCD};
    std::thread reader([&] { result = cam->readUSB2B(handle, frame.data(), 8, 2, &done, 0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(result.load(), 0xABCDu);  // still waiting for data
    row.end();
    reader.join();
    EXPECT_EQ(result.load(), kErr);
    row.undo();
  }
  // A bound of its own ends it too, its last slice cut to what is left of it, and a piece that
  // comes in slices is still read whole.
  const size_t before = Transfers(0x82).size();
  EXPECT_EQ(cam->readUSB2B(handle, frame.data(), 8, 1, &done, 300), kErr);
  std::vector<unsigned> slices;
  for (size_t i = before; i < Transfers(0x82).size(); ++i) slices.push_back(Transfers(0x82)[i].timeout);
  EXPECT_EQ(slices, (std::vector<unsigned>{200, 100}));
  model->push_in(0x82, Piece(1));
  EXPECT_EQ(cam->readUSB2B(handle, frame.data(), 8, 1, &done, 0), kOk);
  EXPECT_TRUE(sim::bus().misuses().empty());
}

// ---------------------------------------------------------------------------
// Interrupt endpoints
// ---------------------------------------------------------------------------

TEST_F(KavcamLink, InterruptTransfersUseTheGivenEndpoints) {
  Open();
  LogCapture log;
  uint8_t cmd[3] = {0x11, 0x22, 0x33};
  EXPECT_EQ(cam->iTXD_Ex(handle, cmd, 3, 0x03), kOk);
  model->push_in(0x83, Bytes({7, 6, 5, 4, 3, 2}));
  uint8_t in[6] = {};
  EXPECT_EQ(cam->iRXD_Ex(handle, in, 6, 0x83), kOk);
  EXPECT_EQ(std::vector<uint8_t>(in, in + 6), Bytes({7, 6, 5, 4, 3, 2}));
  // The count is not compared with the length.
  model->answer_out(0x03, Answer::take(1));
  EXPECT_EQ(cam->iTXD_Ex(handle, cmd, 3, 0x03), kOk);
  model->push_in(0x83, Bytes({9}));
  EXPECT_EQ(cam->iRXD_Ex(handle, in, 6, 0x83), kOk);
  // A failure is an error, without the link's recovery. A stall leaves the endpoint halted
  // on the device: its halt is cleared (and only its), so that the next command goes out.
  model->answer_out(0x03, Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_EQ(cam->iTXD_Ex(handle, cmd, 3, 0x03), kErr);
  model->push_in_status(0x83, LIBUSB_ERROR_IO);
  EXPECT_EQ(cam->iRXD_Ex(handle, in, 6, 0x83), kErr);
  EXPECT_EQ(cam->iTXD_Ex(handle, cmd, 3, 0x03), kOk);

  const auto out = Transfers(0x03);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].data, Bytes({0x11, 0x22, 0x33}));
  EXPECT_EQ(Transfers(0x83).size(), 3u);
  const auto halts = Log(sim::Op::ClearHalt);
  ASSERT_EQ(halts.size(), 1u);
  EXPECT_EQ(halts[0].endpoint, 0x03);
  const auto lines = log.lines();
  EXPECT_EQ(lines[0], "KAVRIN|KAVCAM|iTXD_Ex|EndPoint 3 Length 3");
  EXPECT_EQ(lines[1], "KAVRIN|KAVCAM|iTXD_Ex|libusb_bulk_transfer ep 3 length 3 trasnfered length 3");
  EXPECT_EQ(Count(lines, "KAVRIN|KAVCAM|iTXD_Ex|libusb_bulk_transfer ep 3 length 3 trasnfered length 1"), 1u);
  EXPECT_EQ(Count(lines, "KAVRIN|KAVCAM|iTXD_Ex|libusb_bulk_transfer iTXD_Ex"), 1u);
  EXPECT_EQ(Count(lines, "KAVRIN|KAVCAM|iRXD_Ex|Error CODE=-1"), 1u);
  EXPECT_EQ(Count(lines, "KAVRIN|KAVCAM|iTXD_Ex|endpoint 0x03 stalled, libusb_clear_halt 0"), 1u);
}

TEST_F(KavcamLink, ForceStopSendsOneZeroByteOnTheCommandEndpoint) {
  Open();
  cam->intoutep = 0x03;
  EXPECT_EQ(cam->sendForceStop(handle), kOk);
  const auto out = Transfers(0x03);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].data, Bytes({0}));
}

// ---------------------------------------------------------------------------
// Synchronous frame read
// ---------------------------------------------------------------------------


TEST_F(KavcamLink, FrameReadStoresPiecesInOrderAndReportsProgress) {
  Open();
  std::vector<uint32_t> progress;  // the progress a reader sees as each piece is asked for
  int asked = 0;
  model->on_in([&](uint8_t ep, std::span<uint8_t> buf, sim::Pipe) {
    EXPECT_EQ(ep, 0x82);
    progress.push_back(cam->readp.load());
    auto p = Piece(asked++);
    std::copy(p.begin(), p.end(), buf.begin());
    return sim::Reply::ok(p.size());
  });
  std::vector<uint8_t> frame(32, 0xEE);
  LogCapture log;
  cam->readp = 99;
  EXPECT_EQ(cam->readUSB2B(handle, frame.data(), 8, 4, &cam->readp, 0), kOk);
  EXPECT_EQ(cam->readp.load(), 4u);
  EXPECT_EQ(progress, (std::vector<uint32_t>{0, 0, 1, 2}));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 8 * i, frame.begin() + 8 * i + 8), Piece(i));
  const std::vector<std::string> expected = {
      "KAVRIN|KAVCAM|readUSB2B|readUSB2B p_size=8 p_num=4", "KAVRIN|KAVCAM|readUSB2B|i=0",
      "KAVRIN|KAVCAM|readUSB2B|i=1", "KAVRIN|KAVCAM|readUSB2B|i=2", "KAVRIN|KAVCAM|readUSB2B|i=3",
      "KAVRIN|KAVCAM|readUSB2B|Finished"};
  EXPECT_EQ(log.lines(), expected);
}

// The read stops at the first failing piece; the progress shows the last piece stored.
TEST_F(KavcamLink, FrameReadStopsAtTheFailingPiece) {
  const struct {
    uint32_t k;  // the piece that fails
    uint32_t done;
  } rows[] = {{0, 0}, {1, 0}, {3, 2}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.k);
    if (handle) libusb_close(handle);
    handle = nullptr;
    sim::bus().reset();
    model = std::make_shared<sim::ScriptedModel>();
    Open();
    for (uint32_t i = 0; i < row.k; ++i) model->push_in(0x82, Piece(static_cast<int>(i)));
    model->push_in_status(0x82, LIBUSB_ERROR_IO);
    std::vector<uint8_t> frame(32, 0xEE);
    LogCapture log;
    std::atomic<uint32_t> done{77};
    EXPECT_EQ(cam->readUSB2B(handle, frame.data(), 8, 4, &done, 0), kErr);
    EXPECT_EQ(done.load(), row.done);
    for (uint32_t i = 0; i < 4; ++i) {
      auto want = i < row.k ? Piece(static_cast<int>(i)) : std::vector<uint8_t>(8, 0xEE);
      EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 8 * i, frame.begin() + 8 * i + 8), want) << i;
    }
    const auto lines = log.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "KAVRIN|KAVCAM|readUSB2B|ERROR libusb_bulk_transfer readUSB2B");
    EXPECT_EQ(lines.back(), "KAVRIN|KAVCAM|readUSB2B|Finished");
    EXPECT_EQ(Transfers(0x82).size(), row.k + 1);
  }
}

TEST_F(KavcamLink, FrameReadEdgeCases) {
  Open();
  std::atomic<uint32_t> done{5};
  uint8_t frame[16];
  memset(frame, 0xEE, sizeof frame);
  // No piece: nothing read, progress 0.
  EXPECT_EQ(cam->readUSB2B(handle, frame, 8, 0, &done, 0), kOk);
  EXPECT_EQ(done.load(), 0u);
  EXPECT_TRUE(Transfers(0x82).empty());
  // A short piece keeps the rest of the piece before it.
  model->push_in(0x82, Piece(0));
  model->push_in(0x82, Bytes({0x21, 0x22}));
  EXPECT_EQ(cam->readUSB2B(handle, frame, 8, 2, &done, 0), kOk);
  EXPECT_EQ(std::vector<uint8_t>(frame + 8, frame + 16), Bytes({0x21, 0x22, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10}));
  // The endpoint is the camera's.
  cam->usbep = 0x81;
  model->push_in(0x81, Piece(3));
  EXPECT_EQ(cam->readUSB2B(handle, frame, 8, 1, nullptr, 0), kOk);
  EXPECT_EQ(Transfers(0x81).size(), 1u);
  // A PCIe camera reads nothing: the zeroed staging block is copied.
  cam->usbtype = KAVCAM::PCIE;
  memset(frame, 0xEE, sizeof frame);
  EXPECT_EQ(cam->readUSB2B(handle, frame, 8, 2, &done, 0), kOk);
  EXPECT_EQ(done.load(), 2u);
  EXPECT_EQ(std::vector<uint8_t>(frame, frame + 16), std::vector<uint8_t>(16, 0));
  EXPECT_EQ(Transfers(0x81).size(), 1u);
}

// ---------------------------------------------------------------------------
// Open and close
// ---------------------------------------------------------------------------

TEST_F(KavcamLink, OpenDetachesTheKernelDriverAndClaimsCloseGivesThemBack) {
  info.kernel_driver = true;
  Open();
  EXPECT_FALSE(sim::bus().kernel_driver_active(id));
  EXPECT_TRUE(sim::bus().interface_claimed(id));
  cam->closeCamera(handle);
  handle = nullptr;
  EXPECT_FALSE(sim::bus().interface_claimed(id));
  EXPECT_TRUE(sim::bus().kernel_driver_active(id));
  EXPECT_EQ(Log(sim::Op::Close).size(), 1u);
  EXPECT_EQ(sim::bus().stats().handles, 0u);
}

TEST_F(KavcamLink, OpenFailuresLogAndStoreTheirError) {
  id = sim::bus().add(info, model);
  libusb_device *dev = Device();
  ASSERT_NE(dev, nullptr);
  const struct {
    const char *text;
    std::function<void()> before;
    libusb_device *device;
  } rows[] = {
      {"kavrin_device is illegal", [] {}, nullptr},
      {"libusb open device failed", [&] { sim::bus().fail_open(id, LIBUSB_ERROR_ACCESS, 1); }, dev},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.text);
    row.before();
    LogCapture log;
    libusb_device_handle *h = nullptr;
    EXPECT_EQ(cam->openCamera(row.device, &h), kErr);
    EXPECT_EQ(h, nullptr);
    EXPECT_STREQ(GetLastErrorInfo(), row.text);
    EXPECT_TRUE(log.contains(std::string("KAVRINERROR | kavcam.cpp | openCamera | ") + row.text));
  }
  libusb_unref_device(dev);
  EXPECT_EQ(sim::bus().stats().handles, 0u);
}

// Only a USB camera is opened and closed; a lost camera's handle is left alone.
TEST_F(KavcamLink, CloseLeavesLostAndPcieCamerasAlone) {
  Open();
  PutInSlot();
  Slot().CameraStatus = CAMERA_LOSE;
  cam->closeCamera(handle);
  EXPECT_EQ(sim::bus().stats().handles, 1u);
  Slot().CameraStatus = CAMERA_CONNECTED;
  cam->usbtype = KAVCAM::PCIE;
  cam->closeCamera(handle);
  cam->closeCamera(nullptr);
  EXPECT_EQ(sim::bus().stats().handles, 1u);
  EXPECT_TRUE(sim::bus().log(id).empty());
  libusb_device_handle *h = nullptr;
  EXPECT_EQ(cam->openCamera(nullptr, &h), kOk);
}

// ---------------------------------------------------------------------------
// PCIe branch of the vendor requests, on the simulated card
// ---------------------------------------------------------------------------

class KavcamPcie : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ch.ok());
    cam.usbtype = KAVCAM::PCIE;
  }
  kavtest::UseClock<kavtest::ManualClock> clock;  // the camera channel's waits
  kavtest::PcieChannel ch{7};
  KAVPCIEHANDLE &pcie = ch.pcie;
  std::shared_ptr<fpgasim::CameraModel> &model = ch.model;
  kavtest::SimTestCamera cam;
};

TEST_F(KavcamPcie, VendorRequestsBecomeVendorCommands) {
  std::vector<uint8_t> body(80);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(0x80 + i);
  model->set_reply(0xBC, 0x0020, body);
  LogCapture log;
  uint8_t out[3] = {1, 2, 3};
  EXPECT_EQ(cam.vendTXD_Ex(&pcie, 0xB9, 0x1234, 0x0056, out, 3), kOk);
  uint8_t in[80];
  memset(in, 0xEE, sizeof in);
  EXPECT_EQ(cam.vendRXD_Ex(&pcie, 0xBC, 1, 0x0020, in, 5), kOk);

  const auto commands = model->vendor_commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].request, 0xB9);
  EXPECT_EQ(commands[0].value, 0x1234);
  EXPECT_EQ(commands[0].index, 0x0056);
  EXPECT_EQ(commands[0].data, Bytes({1, 2, 3}));
  // A read sends one zero data byte and takes the first bytes of the reply.
  EXPECT_EQ(commands[1].request, 0xBC);
  EXPECT_EQ(commands[1].value, 1);
  EXPECT_EQ(commands[1].index, 0x0020);
  EXPECT_EQ(commands[1].data, Bytes({0}));
  EXPECT_EQ(std::vector<uint8_t>(in, in + 6), Bytes({0x80, 0x81, 0x82, 0x83, 0x84, 0xEE}));
  EXPECT_TRUE(log.contains("KAVRIN|KAVCAM|vendTXD_Ex|PCIE VendCommand START|req b9 index 56 value 1234"));
  EXPECT_TRUE(log.contains("KAVRIN|KAVCAM|vendTXD_Ex|PCIE VendCommand END"));
}

// The request's data block holds 64 bytes and its reply 80: longer requests used to be
// copied past both.
TEST_F(KavcamPcie, RequestsLongerThanTheBlockAreRefusedBeforeAnyCopy) {
  std::vector<uint8_t> big(200, 0x5A);
  EXPECT_EQ(cam.vendTXD_Ex(&pcie, 0xD6, 0, 0, big.data(), 64), kOk);
  EXPECT_EQ(cam.vendTXD_Ex(&pcie, 0xD6, 0, 0, big.data(), 65), kErr);
  EXPECT_EQ(cam.vendRXD_Ex(&pcie, 0xD5, 0, 0, big.data(), 80), kOk);
  std::vector<uint8_t> in(200, 0xEE);
  EXPECT_EQ(cam.vendRXD_Ex(&pcie, 0xD5, 0, 0, in.data(), 81), kErr);
  EXPECT_EQ(in, std::vector<uint8_t>(200, 0xEE));
  const auto commands = model->vendor_commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].data, std::vector<uint8_t>(64, 0x5A));
}

// The bulk and interrupt operations do nothing for a PCIe camera; a camera without a
// transport answers every request with an error.
TEST_F(KavcamPcie, NoTransferWithoutUsb) {
  uint8_t b[4] = {};
  EXPECT_EQ(cam.iTXD_Ex(&pcie, b, 1, 0x01), kErr);
  EXPECT_EQ(cam.iRXD_Ex(&pcie, b, 1, 0x81), kErr);
  EXPECT_EQ(cam.vendTXD_Ex(nullptr, 0xD1, 0, 0, b, 4), kErr);  // no camera channel
  cam.usbtype = KAVCAM::CYUSB;
  EXPECT_EQ(cam.vendTXD_Ex(&pcie, 0xD1, 0, 0, b, 4), kErr);
  EXPECT_EQ(cam.vendRXD_Ex(&pcie, 0xD2, 0, 0, b, 4), kErr);
  EXPECT_TRUE(model->vendor_commands().empty());
}

}  // namespace
