// The storage, configuration-flash and diagnostics calls: the flash calls' capability gate
// and traces, the debug block over the simulated bus, and the EMMC calls that reach the
// handle's own camera in any state with the fibre link's write word.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/kavlog.h"
#include "support/api_calls.h"
#include "support/bus_camera.h"
#include "support/logs.h"
#include "support/test_env.h"

namespace {

using kavtest::LogCapture;
using kavtest::LowLevelSpy;
using kavtest::PlaceSpy;

void *const kHandle = reinterpret_cast<void *>(uintptr_t{0x6300});
void *const kOther = reinterpret_cast<void *>(uintptr_t{0x6301});

class Storage : public ::testing::Test {
 protected:
  void SetUp() override {
    spy = std::make_shared<LowLevelSpy>();
    PlaceSpy(3, spy, kHandle);
  }
  // Slot 0 is emptied as well because the write test puts a second spy there under kOther; left in
  // place, it would make kOther a known handle for the tests that need an unknown one.
  void TearDown() override {
    PlaceSpy(3, nullptr, nullptr, false);
    PlaceSpy(0, nullptr, nullptr, false);
  }
  kavtest::UseClock<kavtest::ManualClock> clock_;
  std::shared_ptr<LowLevelSpy> spy;
};

// One row of the gate table. The name is pasted into the expected trace lines, so it must match
// the traced spelling exactly; the lambda hides the differing signatures so that each row can be
// called with a handle alone.
struct FlashCall {
  const char *name;
  std::function<void(void *)> call;
  CONTROL_ID control;
};

const std::vector<FlashCall> &FlashCalls() {
  static const std::vector<FlashCall> rows = {
      {"KAVRINSensorPhaseReTrain", [](void *h) { KAVRINSensorPhaseReTrain(h); }, CAM_SensorPhaseReTrain},
      {"KAVRINReadInitConfigFlash",
       [](void *h) {
         // The page and the debug block further down are scratch buffers for calls that write
         // through a pointer; the gate tests look only at traces and operations, not at their
         // contents.
         char page[KAVRIN_FLASH_PAGE_LEN];
         KAVRINReadInitConfigFlash(h, page);
       },
       CAM_InitConfigFromFlash},
      {"KAVRINEraseInitConfigFlash", [](void *h) { KAVRINEraseInitConfigFlash(h); }, CAM_InitConfigFromFlash},
      {"KAVRINResetFlashULVOError", [](void *h) { KAVRINResetFlashULVOError(h); }, CAM_InitConfigFromFlash},
      {"KAVRINTestFlashULVOError", [](void *h) { KAVRINTestFlashULVOError(h); }, CAM_InitConfigFromFlash},
      {"KAVRINSetFlashInitPWM", [](void *h) { KAVRINSetFlashInitPWM(h, 200); }, CAM_InitConfigFromFlash},
      {"KAVRINGetDebugDataD3",
       [](void *h) {
         uint8_t block[KAVRIN_DEBUG_BLOCK_LEN];
         KAVRINGetDebugDataD3(h, block);
       },
       CAM_InitConfigFromFlash},
  };
  return rows;
}

// Without its capability a flash call traces the refusal and sends nothing; with another
// capability missing it goes on.
TEST_F(Storage, FlashCallsAreGatedOnTheirCapability) {
  for (const FlashCall &row : FlashCalls()) {
    SCOPED_TRACE(row.name);
    const std::string refusal = std::string("|KAVRIN|") + row.name + "|error: IsKAVRINControlAvailable return Error";
    spy->lacks = {row.control};
    // One spy serves the whole loop, and the second call of the previous row may have left
    // operations in it. Without this reset the empty check below could fail from the second row
    // on.
    spy->ops.clear();
    PutLastErrorInfo("untouched");
    {
      // The inner scope ends this capture before the second one starts, so the refusal logged here
      // cannot show up in the later check that it is absent.
      LogCapture log;
      row.call(kHandle);
      EXPECT_TRUE(kavtest::InOrder(log.lines(), {std::string("|KAVRIN|kavstorage.cpp|") + row.name + " start",
                                                 kavtest::GateLine(row.control), refusal}));
      EXPECT_EQ(spy->Ops(), "");
      EXPECT_STREQ(GetLastErrorInfo(), "untouched");
    }
    // Takes away the capability the row does not depend on. For KAVRINSetFlashInitPWM, gated on
    // CAM_InitConfigFromFlash, the spy now lacks CAM_SensorPhaseReTrain, and the refusal must not
    // appear.
    spy->lacks = {row.control == CAM_SensorPhaseReTrain ? CAM_InitConfigFromFlash : CAM_SensorPhaseReTrain};
    LogCapture log;
    row.call(kHandle);
    EXPECT_FALSE(log.contains(refusal));
  }
}

TEST_F(Storage, FlashCallsTraceAnUnknownHandleOnly) {
  for (const FlashCall &row : FlashCalls()) {
    SCOPED_TRACE(row.name);
    PutLastErrorInfo("untouched");
    LogCapture log;
    row.call(kOther);
    EXPECT_TRUE(log.contains(std::string("|KAVRIN|") + row.name + "|error: invalid handle"));
    EXPECT_STREQ(GetLastErrorInfo(), "untouched");
  }
}

TEST_F(Storage, DebugBlockIsLeftAloneWithoutTheCapability) {
  spy->lacks = {CAM_InitConfigFromFlash};
  uint8_t block[KAVRIN_DEBUG_BLOCK_LEN];
  // A non-zero fill makes even a write of zeros visible, which tells a refused call apart from a
  // failed read, where the block does become zeros.
  memset(block, 0xEE, sizeof block);
  KAVRINGetDebugDataD3(kHandle, block);
  EXPECT_EQ(std::vector<uint8_t>(block, block + sizeof block), std::vector<uint8_t>(sizeof block, 0xEE));
}

TEST_F(Storage, ConfigPageReachesTheCaller) {
  char page[KAVRIN_FLASH_PAGE_LEN] = {};
  KAVRINReadInitConfigFlash(kHandle, page);
  EXPECT_EQ(spy->Ops(), "ReadInitConfigFlash");
  // Built with an explicit length, so the whole page is compared and not just the part up to a
  // terminating zero.
  EXPECT_EQ(std::string(page, sizeof page), std::string(sizeof page, '\x5A'));
}

// The write goes to the camera of the handle's own slot, with the fibre link's head word
// between length and data.
TEST_F(Storage, WriteEmmcGoesToTheHandlesCameraWithTheWriteWord) {
  auto first = std::make_shared<LowLevelSpy>();
  // A decoy in slot 0: a call that ignored the handle and took the first slot would leave its
  // operation here, and the empty check on this spy would fail.
  PlaceSpy(0, first, kOther);
  uint8_t data[] = "abc";
  LogCapture log;
  EXPECT_EQ(KAVRINWriteEMMC(kHandle, 4096, 3, data), LowLevelSpy::kAnswer);
  EXPECT_EQ(spy->Ops(), "WriteEMMC 4096 3 0x11223344 abc");
  // Compares addresses, not contents: the camera must be handed the caller's own buffer, not a
  // copy.
  EXPECT_EQ(spy->seen_data, data);
  EXPECT_EQ(first->Ops(), "");
  EXPECT_TRUE(kavtest::InOrder(log.lines(),
                               {"KAVRIN | kavstorage.cpp | KAVRINWriteEMMC | START | address = 4096 length = 3",
                                "KAVRIN | kavstorage.cpp | KAVRINWriteEMMC | END | ret = 305419896"}));
}

TEST_F(Storage, EmmcStateOfALostCameraIsStillAsked) {
  PlaceSpy(3, spy, kHandle, true, true);
  EXPECT_EQ(KAVRINReadEMMCState(kHandle), LowLevelSpy::kAnswer);
  EXPECT_EQ(spy->Ops(), "ReadEMMCState");
}

// An unknown handle: the start line and "Index Error", no last error.
TEST_F(Storage, ResetEmmcWithAnUnknownHandle) {
  PutLastErrorInfo("untouched");
  LogCapture log;
  KAVRINResetEMMC(kOther, true);
  EXPECT_TRUE(kavtest::InOrder(log.lines(), {"KAVRIN | kavstorage.cpp | KAVRINResetEMMC | reset = 1",
                                             "KAVRIN | kavstorage.cpp | KAVRINResetEMMC | END | Index Error"}));
  // Scans every captured line, since a check for the expected lines alone would not notice an
  // extra error trace.
  for (const std::string &line : log.lines()) EXPECT_EQ(line.find("KAVRINERROR"), std::string::npos) << line;
  EXPECT_STREQ(GetLastErrorInfo(), "untouched");
}

TEST_F(Storage, FpgaTemperatureIsWrittenAndTraced) {
  double t = 0;
  LogCapture log;
  EXPECT_EQ(GetKAVRINFPGATemp(kHandle, &t), LowLevelSpy::kAnswer);
  EXPECT_EQ(t, LowLevelSpy::kOut);
  // The trace prints six decimals, so a reading of 7.25 appears as 7.250000.
  EXPECT_TRUE(log.contains("KAVRIN | kavstorage.cpp | GetKAVRINFPGATemp | temperature = 7.250000"));
  EXPECT_EQ(GetKAVRINFPGATemp(kHandle, nullptr), LowLevelSpy::kAnswer);  // no variable: nothing written
}

// The debug block over the USB link: what the camera returns, or zeros when the read fails.
class DebugBlock : public kavtest::SimCameraTest {
 protected:
  // The camera of the test device, with the flash capability.
  struct FlashCamera : KAVBASE {
    uint32_t IsChipHasFunction(CONTROL_ID id) override { return id == CAM_InitConfigFromFlash ? 0 : KAVRIN_ERROR; }
  };
  // Call after Open(), which provides the handle that slot 7 is registered under.
  void Place() {
    flash = std::make_shared<FlashCamera>();
    flash->usbtype = KAVCAM::LIBUSB;
    PlaceSpy(7, flash, handle);
  }
  // Slot 7 is released first, so it no longer holds the handle when the base fixture takes down
  // its own state.
  void TearDown() override {
    PlaceSpy(7, nullptr, nullptr, false);
    SimCameraTest::TearDown();
  }
  std::shared_ptr<FlashCamera> flash;
};

TEST_F(DebugBlock, ReadBlockIsCopiedWhole) {
  Open();
  Place();
  std::vector<uint8_t> reply(KAVRIN_DEBUG_BLOCK_LEN);
  // Counts up from 1, so reply[0] is 1 and reply[1] is 2: a missing first byte or a shifted copy
  // differs from the zeroed block. The cast wraps to 0 at index 255.
  for (size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<uint8_t>(i + 1);
  model->answer({0xC0, 0xD3, -1, -1}, sim::Answer::bytes(reply));
  uint8_t block[KAVRIN_DEBUG_BLOCK_LEN] = {};
  KAVRINGetDebugDataD3(handle, block);
  EXPECT_EQ(std::vector<uint8_t>(block, block + sizeof block), reply);
  // Exactly one request of the full block length: the block is read in a single transfer, not in
  // pieces. The assertion also guards the [0] access that follows.
  ASSERT_EQ(Requests(0xD3).size(), 1u);
  EXPECT_EQ(Requests(0xD3)[0].setup.length, KAVRIN_DEBUG_BLOCK_LEN);
}

TEST_F(DebugBlock, FailedReadGivesZeros) {
  Open();
  Place();
  model->answer({0xC0, 0xD3, -1, -1}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  uint8_t block[KAVRIN_DEBUG_BLOCK_LEN];
  // Starting from 0xEE proves that the zeros expected below were written by the call and were not
  // there before.
  memset(block, 0xEE, sizeof block);
  KAVRINGetDebugDataD3(handle, block);
  EXPECT_EQ(std::vector<uint8_t>(block, block + sizeof block), std::vector<uint8_t>(sizeof block, 0));
}

}  // namespace
