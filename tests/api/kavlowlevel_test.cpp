// The low-level access calls on the simulated bus: the bulk transfer with its recovery and
// its handle check, the synchronous read, the raw vendor requests with their request line,
// and the text command with its bounded reply under the key-operation lock.
#include <gtest/gtest.h>
#include <libusb.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/kavlowlevel.h"
#include "core/kavlog.h"
#include "support/api_calls.h"
#include "support/bus_camera.h"
#include "support/logs.h"
#include "support/test_env.h"

namespace {

using kavtest::Bytes;
using kavtest::kCameraId;
using kavtest::LogCapture;
using kavtest::LowLevelSpy;
using kavtest::PlaceSpy;

constexpr uint32_t kErr = KAVRIN_ERROR;
uint32_t Code(int libusb_code) { return static_cast<uint32_t>(libusb_code); }

// A device whose clear-halt answers what the test says.
class HaltModel : public sim::ScriptedModel {
 public:
  int clear_halt(uint8_t) override { return halt_answer; }
  int halt_answer = 0;
};

class LowLevel : public kavtest::SimCameraTest {
 protected:
  void SetUp() override {
    SimCameraTest::SetUp();
    halt = std::make_shared<HaltModel>();
    model = halt;
  }
  kavtest::UseClock<kavtest::ManualClock> clock_;
  std::shared_ptr<HaltModel> halt;
};

size_t Count(const std::vector<std::string> &lines, const std::string &text) {
  return std::count_if(lines.begin(), lines.end(),
                       [&](const std::string &l) { return l.find(text) != std::string::npos; });
}

// ---------------------------------------------------------------------------
// KAVRINLibusbBulkTransfer
// ---------------------------------------------------------------------------

TEST_F(LowLevel, BulkTransferMovesTheBytes) {
  Open();
  PutInSlot();
  model->push_in(0x82, Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
  LogCapture log;
  uint8_t buf[8] = {};
  int32_t moved = -1;
  EXPECT_EQ(KAVRINLibusbBulkTransfer(handle, 0x82, buf, 8, &moved, 100), 0u);
  EXPECT_EQ(moved, 8);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 8), Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_TRUE(kavtest::InOrder(log.lines(),
                               {"|KAVRIN|kavlowlevel.cpp|KAVRINLibusbBulkTransfer start",
                                "KAVRIN|KAVRIN|KAVRINLibusbBulkTransfer|endpoint 0x82 length 8 timeout 100"}));
  EXPECT_TRUE(Log(sim::Op::ClearHalt).empty());
}

struct Recovery {
  const char *name;
  uint16_t vid, pid;
  int failure;     // what the transfer answers
  bool clears;     // the halt of 0x81 is cleared once
};

void PrintTo(const Recovery &r, std::ostream *os) { *os << r.name; }

const Recovery kRecoveries[] = {
    {"ListedC462", 0x1618, 0xC462, LIBUSB_ERROR_IO, true},
    {"ListedC412", 0x1618, 0xC412, LIBUSB_ERROR_IO, true},
    {"ListedTimeout", 0x1618, 0xC184, LIBUSB_ERROR_TIMEOUT, true},
    {"ListedLast", 0x1618, 0x0586, LIBUSB_ERROR_PIPE, true},
    // Outside the list: the code only.
    {"UnlistedProduct", 0x1618, 0x1234, LIBUSB_ERROR_IO, false},
    // Known to the control-request recovery, but not to this one.
    {"ControlListOnly", 0x1618, 0xC991, LIBUSB_ERROR_IO, false},
    // The list holds the maker's own vendor ID only.
    {"OtherVendor", 0x19B4, 0xC462, LIBUSB_ERROR_IO, false},
};

class LowLevelRecovery : public LowLevel, public ::testing::WithParamInterface<Recovery> {};

TEST_P(LowLevelRecovery, FailedTransferClearsTheImageEndpointOfListedCameras) {
  const Recovery &r = GetParam();
  info.vid = r.vid;
  Open(r.pid);
  PutInSlot();
  model->push_in_status(0x82, r.failure);
  LogCapture log;
  uint8_t buf[8] = {};
  int32_t moved = -1;
  EXPECT_EQ(KAVRINLibusbBulkTransfer(handle, 0x82, buf, 8, &moved, 100), Code(r.failure));
  const auto halts = Log(sim::Op::ClearHalt);
  ASSERT_EQ(halts.size(), r.clears ? 1u : 0u);
  if (r.clears) {
    EXPECT_EQ(halts[0].endpoint, 0x81);  // whatever endpoint failed
    EXPECT_TRUE(kavtest::InOrder(log.lines(), {"KAVRIN|KAVRIN|KAVRINLibusbBulkTransfer|Error CODE " +
                                                   std::to_string(r.failure),
                                               "KAVRIN|KAVCAM| is_test_sdk warning  skip Device Reset"}));
  }
  EXPECT_EQ(Log(sim::Op::ResetDevice).size(), 0u);
  EXPECT_EQ(cam->flagquit.load(), 0);
  EXPECT_TRUE(Messages().empty());
}

INSTANTIATE_TEST_SUITE_P(Products, LowLevelRecovery, ::testing::ValuesIn(kRecoveries),
                         [](const auto &info) { return std::string(info.param.name); });

// A clear-halt that finds the device gone stops the camera and tells the caller, also when
// the slot was marked lost already; the call still answers the transfer's own code.
TEST_F(LowLevel, GoneOnClearHaltMarksTheCameraAndSendsTheLostMessage) {
  struct Case {
    int halt_answer;
    bool already_lost;
  } cases[] = {{LIBUSB_ERROR_NO_DEVICE, false}, {LIBUSB_ERROR_NOT_FOUND, false}, {LIBUSB_ERROR_NO_DEVICE, true}};
  Open(0xC462);
  PutInSlot();
  size_t messages = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.halt_answer);
    cam->flagquit = 0;
    Slot().CameraStatus = c.already_lost ? CAMERA_LOSE : CAMERA_CONNECTED;
    halt->halt_answer = c.halt_answer;
    model->push_in_status(0x82, LIBUSB_ERROR_IO);
    uint8_t buf[8] = {};
    int32_t moved = 0;
    EXPECT_EQ(KAVRINLibusbBulkTransfer(handle, 0x82, buf, 8, &moved, 100), Code(LIBUSB_ERROR_IO));
    EXPECT_EQ(cam->flagquit.load(), 1);
    const auto sent = Messages();
    ASSERT_EQ(sent.size(), ++messages);
    EXPECT_EQ(sent.back().code, 10001);
    EXPECT_EQ(sent.back().id, kCameraId);
    EXPECT_EQ(sent.back().handle, static_cast<void *>(handle));
  }
}

// Any other answer of the clear-halt is dropped.
TEST_F(LowLevel, OtherClearHaltFailureIsDropped) {
  Open(0xC462);
  PutInSlot();
  halt->halt_answer = LIBUSB_ERROR_PIPE;
  model->push_in_status(0x82, LIBUSB_ERROR_IO);
  uint8_t buf[8] = {};
  int32_t moved = 0;
  EXPECT_EQ(KAVRINLibusbBulkTransfer(handle, 0x82, buf, 8, &moved, 100), Code(LIBUSB_ERROR_IO));
  EXPECT_EQ(cam->flagquit.load(), 0);
  EXPECT_TRUE(Messages().empty());
}

// The caller's handle reaches libusb only when it is an open USB camera's: a PCIe camera's
// handle object, the array pseudo handle, a closed camera's old handle and null are refused
// before anything is sent (libusb would take them for device handles and crash).
TEST_F(LowLevel, BulkTransferRefusesHandlesThatAreNoUsbCamera) {
  Open(0xC462);
  auto pcie = std::make_shared<LowLevelSpy>();
  pcie->usbtype = KAVCAM::PCIE;
  void *const pcie_handle = reinterpret_cast<void *>(uintptr_t{0x7000});
  PlaceSpy(4, pcie, pcie_handle);
  auto member = std::make_shared<kavtest::SimTestCamera>();
  member->usbtype = KAVCAM::LIBUSB;
  PlaceSpy(5, member, KAVRIN_ARRAY_HANDLE);
  struct Case {
    const char *name;
    void *handle;
  } cases[] = {{"pcie", pcie_handle}, {"array", KAVRIN_ARRAY_HANDLE}, {"not in a slot", handle}, {"null", nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PutLastErrorInfo("untouched");
    LogCapture log;
    uint8_t buf[8] = {};
    int32_t moved = -1;
    EXPECT_EQ(KAVRINLibusbBulkTransfer(c.handle, 0x82, buf, 8, &moved, 100), kErr);
    EXPECT_STREQ(GetLastErrorInfo(), "handle to index error");
    EXPECT_TRUE(log.contains("KAVRINERROR | kavlowlevel.cpp | KAVRINLibusbBulkTransfer | handle to index error"));
    EXPECT_EQ(moved, -1);
  }
  EXPECT_TRUE(sim::bus().log(id).empty());
  PlaceSpy(4, nullptr, nullptr, false);
  PlaceSpy(5, nullptr, nullptr, false);
}

// The camera classes' own frame reads keep the transfer and recovery without the handle
// check: a handle that is in no slot yet is served, and a gone device has nobody to tell.
TEST_F(LowLevel, InternalBulkTransferNeedsNoSlot) {
  Open(0xC462);
  model->push_in(0x81, Bytes({9, 8, 7}));
  uint8_t buf[3] = {};
  EXPECT_EQ(kavrin_libusb_bulk_transfer(handle, 0x81, buf, 3, nullptr, 100), 0u);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 3), Bytes({9, 8, 7}));
  halt->halt_answer = LIBUSB_ERROR_NO_DEVICE;
  model->push_in_status(0x81, LIBUSB_ERROR_IO);
  EXPECT_EQ(kavrin_libusb_bulk_transfer(handle, 0x81, buf, 3, nullptr, 100), Code(LIBUSB_ERROR_IO));
  EXPECT_EQ(Log(sim::Op::ClearHalt).size(), 1u);
  EXPECT_TRUE(Messages().empty());
}

// A buffer that cannot hold the transfer is refused before libusb writes through it.
TEST_F(LowLevel, BulkTransferRefusesAMissingBufferOrNegativeLength) {
  Open();
  PutInSlot();
  int32_t moved = 0;
  uint8_t buf[4] = {};
  EXPECT_EQ(KAVRINLibusbBulkTransfer(handle, 0x82, nullptr, 8, &moved, 100), Code(LIBUSB_ERROR_INVALID_PARAM));
  EXPECT_EQ(KAVRINLibusbBulkTransfer(handle, 0x82, buf, -1, &moved, 100), Code(LIBUSB_ERROR_INVALID_PARAM));
  EXPECT_EQ(KAVRINReadUSB_SYNC(handle, 0x82, 8, nullptr, 100), Code(LIBUSB_ERROR_INVALID_PARAM));
  EXPECT_TRUE(Transfers(0x82).empty());
}

// ---------------------------------------------------------------------------
// KAVRINReadUSB_SYNC
// ---------------------------------------------------------------------------

TEST_F(LowLevel, ReadUsbSyncAnswersTheCodeAndLogsShortOrFailedReads) {
  Open();
  PutInSlot();
  uint8_t buf[8] = {};
  {
    model->push_in(0x82, Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
    LogCapture log;
    EXPECT_EQ(KAVRINReadUSB_SYNC(handle, 0x82, 8, buf, 100), 0u);
    EXPECT_EQ(Count(log.lines(), "retVal"), 0u);
  }
  {
    // A short read counts as success; the line shows what moved.
    model->push_in(0x82, Bytes({1, 2, 3, 4}));
    LogCapture log;
    EXPECT_EQ(KAVRINReadUSB_SYNC(handle, 0x82, 8, buf, 100), 0u);
    EXPECT_EQ(Count(log.lines(), "KAVRIN|KAVRIN|KAVRINReadUSB_SYNC|KAVRINReadUSB_SYNC: retVal: 0, "
                                 "requested/transferred bytes: 8 / 4"),
              1u);
  }
  {
    model->push_in_status(0x82, LIBUSB_ERROR_PIPE);
    LogCapture log;
    EXPECT_EQ(KAVRINReadUSB_SYNC(handle, 0x82, 8, buf, 100), Code(LIBUSB_ERROR_PIPE));
    EXPECT_EQ(Count(log.lines(), "retVal: -9, requested/transferred bytes: 8 / 0"), 1u);
  }
  EXPECT_TRUE(Log(sim::Op::ClearHalt).empty());  // no recovery here
}

TEST_F(LowLevel, ReadUsbSyncOnAPcieCameraTransfersNothing) {
  auto pcie = std::make_shared<LowLevelSpy>();
  pcie->usbtype = KAVCAM::PCIE;
  void *const pcie_handle = reinterpret_cast<void *>(uintptr_t{0x7100});
  PlaceSpy(4, pcie, pcie_handle);
  uint8_t buf[8] = {0xEE};
  EXPECT_EQ(KAVRINReadUSB_SYNC(pcie_handle, 0x82, 8, buf, 100), 0u);
  EXPECT_EQ(buf[0], 0xEE);
  EXPECT_TRUE(sim::bus().log().empty());
  PlaceSpy(4, nullptr, nullptr, false);
}

// ---------------------------------------------------------------------------
// Vendor requests
// ---------------------------------------------------------------------------

TEST_F(LowLevel, VendRequestWriteSendsTheRequestAndLogsOnlyBytesItWasGiven) {
  Open();
  PutInSlot();
  struct Case {
    uint32_t length;
    std::vector<uint8_t> data;  // empty: a null pointer
    const char *line_tail;
  } cases[] = {
      {2, {0xAB, 0xCD}, "length = 2 data[0] = ab data[1] = cd"},
      {1, {0xAB}, "length = 1 data[0] = ab data[1] = 0"},
      {0, {}, "length = 0 data[0] = 0 data[1] = 0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.length);
    sim::bus().clear_log();
    std::vector<uint8_t> data = c.data;
    LogCapture log;
    EXPECT_EQ(KAVRINVendRequestWrite(handle, 0xB9, 0x1234, 0x56, c.length, data.empty() ? nullptr : data.data()), 0u);
    EXPECT_TRUE(log.contains(
        std::string("KAVRIN|KAVRIN|KAVRINVendRequestWrite|  KAVRINVendRequestWrite   req = b9 value = 1234 index1 = "
                    "56 ") +
        c.line_tail));
    const auto sent = Requests(0xB9);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].setup, (sim::Setup{0x40, 0xB9, 0x1234, 0x56, static_cast<uint16_t>(c.length)}));
    EXPECT_EQ(sent[0].data, c.data);
  }
  // Data announced but not given: refused, nothing sent.
  sim::bus().clear_log();
  EXPECT_EQ(KAVRINVendRequestWrite(handle, 0xB9, 0, 0, 4, nullptr), kErr);
  EXPECT_TRUE(Requests().empty());
}

TEST_F(LowLevel, VendRequestReadFillsTheBufferOfAnOpenCameraOnly) {
  Open();
  PutInSlot();
  model->answer({0xC0, 0xD2, -1, -1}, sim::Answer::bytes({9, 8, 7, 6}));
  uint8_t buf[4] = {};
  EXPECT_EQ(KAVRINVendRequestRead(handle, 0xD2, 1, 2, 4, buf), 0u);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), Bytes({9, 8, 7, 6}));

  // A lost camera: 0, nothing sent, the buffer untouched.
  sim::bus().clear_log();
  Slot().CameraStatus = CAMERA_LOSE;
  uint8_t untouched[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(KAVRINVendRequestRead(handle, 0xD2, 1, 2, 4, untouched), 0u);
  EXPECT_EQ(std::vector<uint8_t>(untouched, untouched + 4), Bytes({0xEE, 0xEE, 0xEE, 0xEE}));
  EXPECT_TRUE(Requests().empty());
}

// A failed request reads 65535: the camera's failure cut to 16 bits.
TEST_F(LowLevel, FailedVendorRequestIsNarrowed) {
  Open(kavtest::kUnknownPid);
  PutInSlot();
  model->answer({-1, -1, -1, -1}, sim::Answer::fail(LIBUSB_ERROR_PIPE), sim::ScriptedModel::kForever);
  uint8_t buf[2] = {1, 2};
  EXPECT_EQ(KAVRINVendRequestWrite(handle, 0xB9, 0, 0, 2, buf), 0xFFFFu);
  EXPECT_EQ(KAVRINVendRequestRead(handle, 0xD2, 0, 0, 2, buf), 0xFFFFu);
}

// ---------------------------------------------------------------------------
// RedirectCommand
// ---------------------------------------------------------------------------

class Redirect : public ::testing::Test {
 protected:
  void SetUp() override {
    spy = std::make_shared<LowLevelSpy>();
    PlaceSpy(3, spy, kHandle);
  }
  void TearDown() override { PlaceSpy(3, nullptr, nullptr, false); }
  void *const kHandle = reinterpret_cast<void *>(uintptr_t{0x7200});
  std::shared_ptr<LowLevelSpy> spy;
};

// A reply that fills the camera's whole 64 bytes without a NUL: the caller gets a bounded,
// terminated text and nothing past the documented size.
TEST_F(Redirect, ReplyIsBoundedAndTerminated) {
  spy->reply = std::string(64, 'x');
  char reply[80];
  memset(reply, 0xEE, sizeof reply);
  spy->answer = 0;
  EXPECT_EQ(RedirectCommand(kHandle, "STATUS", reply), 0u);
  EXPECT_EQ(std::string(reply), std::string(KAVRIN_REDIRECT_REPLY_MAX - 1, 'x'));
  for (size_t i = KAVRIN_REDIRECT_REPLY_MAX; i < sizeof reply; ++i) EXPECT_EQ(static_cast<uint8_t>(reply[i]), 0xEE);
}

TEST_F(Redirect, ReplyOfAFailedCommandLeavesTheBufferAlone) {
  spy->answer = KAVRIN_ERROR;
  char reply[KAVRIN_REDIRECT_REPLY_MAX] = "before";
  EXPECT_EQ(RedirectCommand(kHandle, "STATUS", reply), kErr);
  EXPECT_STREQ(reply, "before");
  EXPECT_EQ(spy->Ops(), "RedirectCommand STATUS");
}

TEST_F(Redirect, RunsUnderTheKeyOperationLock) {
  spy->answer = 0;
  bool held = false;
  spy->inside = [&] {
    held = !spy->keyoperationmutex.try_lock();
    if (!held) spy->keyoperationmutex.unlock();
  };
  char reply[KAVRIN_REDIRECT_REPLY_MAX] = {};
  LogCapture log;
  EXPECT_EQ(RedirectCommand(kHandle, "PUMP ON", reply), 0u);
  EXPECT_TRUE(held);
  EXPECT_STREQ(reply, "OK 42");
  EXPECT_TRUE(log.contains("KAVRIN | kavlowlevel.cpp | RedirectCommand | START | controlId = PUMP ON"));
  EXPECT_TRUE(spy->keyoperationmutex.try_lock());  // given back
  spy->keyoperationmutex.unlock();
}

// A found camera that is not open, and a null command, never reach the camera.
TEST_F(Redirect, ClosedCameraOrNullCommandIsRefused) {
  char reply[KAVRIN_REDIRECT_REPLY_MAX] = {};
  EXPECT_EQ(RedirectCommand(kHandle, nullptr, reply), kErr);
  PlaceSpy(3, spy, kHandle, false);
  EXPECT_EQ(RedirectCommand(kHandle, "PUMP ON", reply), kErr);
  EXPECT_EQ(spy->Ops(), "");
}

}  // namespace
