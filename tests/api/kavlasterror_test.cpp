// Every failing call leaves the calling thread a text that names its own reason: a caller that
// reads the last error after a failure must not read an older, unrelated one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/kavlog.h"
#include "kavrin.h"
#include "sim/bus/bus.h"
#include "support/api_camera.h"
#include "support/spy_cameras.h"
#include "support/test_env.h"

namespace {

void *const kUnknown = kavtest::FakeHandle(0x5999);
constexpr const char *kEarlier = "id format error,correct format:KAVxxx-xxxxxxxxx";

// One test camera on the simulated bus, found by the start and opened (in single-frame mode,
// not live).
class LastError : public ::testing::Test {
 protected:
  void SetUp() override {
    gl_msgEnable = false;
    dir_ = std::make_unique<kavtest::TestDir>();
    kavtest::EmptyBusWithTestCameraType();
    camera = kavtest::PlugCamera(2, 5, 0x0);
    ASSERT_EQ(InitKAVRINResource(), 0u);
    ASSERT_TRUE(kavtest::WaitForListener());
    ASSERT_EQ(ScanKAVRIN(), 1u);
    handle = OpenKAVRIN(id.c_str());
    ASSERT_NE(handle, nullptr);
  }
  void TearDown() override { EXPECT_EQ(sim::bus().misuses(), std::vector<std::string>{}); }

  kavtest::UseClock<kavtest::ScaledClock> clock;
  std::unique_ptr<kavtest::TestDir> dir_;
  kavtest::SimCamera camera;
  const std::string id = kavtest::TestId(0x0);
  void *handle = nullptr;
};

// A failing call, the state it meets (set up before it, in the order of the table), its answer
// and the reason it must leave.
struct Row {
  const char *name;
  std::function<void()> before;
  std::function<uint32_t()> call;
  uint32_t answer;
  std::string reason;
};

uint32_t Opened(void *handle) { return handle == nullptr ? KAVRIN_ERROR : KAVRIN_SUCCESS; }

TEST_F(LastError, EachFailingCallLeavesItsOwnReason) {
  uint32_t w = 0, h = 0, bpp = 0, ch = 0;
  std::vector<uint8_t> frame(GetKAVRINMemLength(handle) + 16);
  auto live_frame = [&](void *at, uint8_t *data) { return GetKAVRINLiveFrame(at, &w, &h, &bpp, &ch, data); };
  const std::vector<Row> rows = {
      {"a stream mode that does not exist", nullptr, [&] { return SetKAVRINStreamMode(handle, 2); }, KAVRIN_ERROR,
       "stream mode 2 is neither SINGLE_MODE(0) nor LIVE_MODE(1)"},
      {"a live frame into a null buffer", nullptr, [&] { return live_frame(handle, nullptr); }, KAVRIN_ERROR,
       "a frame output (width, height, bpp, channels or data) is NULL"},
      {"a live frame of a camera that is not live", nullptr, [&] { return live_frame(handle, frame.data()); },
       KAVRIN_ERROR, "live mode is not started"},
      {"a single frame into a null buffer", nullptr,
       [&] { return GetKAVRINSingleFrame(handle, &w, &h, &bpp, &ch, nullptr); }, KAVRIN_ERROR,
       "a frame output (width, height, bpp, channels or data) is NULL"},
      {"a control that is only switched by the camera", nullptr,
       [&] { return SetKAVRINParam(handle, CONTROL_VCAM, 1); }, KAVRIN_ERROR, "control 42 cannot be set"},
      {"a control without a set", nullptr, [&] { return SetKAVRINParam(handle, CONTROL_CFWSLOTSNUM, 1); },
       KAVRIN_ERROR, "control 44 cannot be set"},
      {"a control without a read", nullptr,
       [&] { return GetKAVRINParam(handle, KAVRIN_3A_AUTOFOCUS) == 4294967295.0 ? KAVRIN_ERROR : 0u; },
       KAVRIN_ERROR, "control 40 cannot be read"},
      {"a range into null outputs", nullptr,
       [&] { return GetKAVRINParamMinMaxStep(handle, CONTROL_GAIN, nullptr, nullptr, nullptr); }, KAVRIN_ERROR,
       "an output (min, max or step) is NULL"},
      {"a vendor request without its data", nullptr,
       [&] { return KAVRINVendRequestWrite(handle, 0xB9, 0, 0, 4, nullptr); }, KAVRIN_ERROR,
       "the request's data is NULL"},
      {"a live frame of an unknown handle", nullptr, [&] { return live_frame(kUnknown, frame.data()); },
       KAVRIN_ERROR, "handle to index error"},
      {"a null message callback", nullptr, [] { return SetKAVRINCallBack(nullptr, 0); }, KAVRIN_ERROR,
       "the message callback is NULL"},
      {"a message without a message callback", nullptr,
       [] { return SendKAVRINMessage(nullptr, 10001, nullptr, nullptr); }, KAVRIN_ERROR,
       "no message callback is registered"},
      {"array synchronisation of a camera that is no array member", nullptr,
       [&] { return SetKAVRINArrayCamSync(handle, 1); }, KAVRIN_ERROR, "the camera is no member of an array camera"},
      {"a card list without the card driver", nullptr,
       [] {
         fpga_info_list list{};
         return KAVRIN_fpga_list(&list) != 0 ? KAVRIN_ERROR : 0u;
       },
       KAVRIN_ERROR, "the card driver cannot be reached"},
      {"a card that is not there", nullptr, [] { return KAVRIN_fpga_open(3); }, KAVRIN_ERROR,
       "the card 3 does not open"},
      {"a plate solver that cannot start",
       [] { setenv("PATH", (std::filesystem::current_path() / "nowhere").c_str(), 1); },
       [] { return KAVRINSolve(60, 1.0f, 2.0f, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr); },
       KAVRIN_ERROR, "solve-field cannot be started"},
      {"an identifier no camera has", nullptr, [] { return Opened(OpenKAVRIN("KAVTEST-nobody")); }, KAVRIN_ERROR,
       "no camera has the identifier KAVTEST-nobody"},
      {"a null identifier", nullptr, [] { return Opened(OpenKAVRIN(nullptr)); }, KAVRIN_ERROR,
       "the camera identifier is NULL"},
      {"a camera that has left",
       [&] {
         // Its slot keeps the identifier as the departed camera's marker once the device-out
         // callback is called.
         kavtest::PnpEvents::Register();
         ASSERT_TRUE(sim::bus().leave(camera.id));
         ASSERT_TRUE(kavtest::PnpEvents::WaitOut(1));
       },
       [&] { return Opened(OpenKAVRIN(id.c_str())); }, KAVRIN_ERROR, "the camera " + id + " has left"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    if (row.before) {
      ASSERT_NO_FATAL_FAILURE(row.before());
    }
    // An earlier, unrelated failure of this thread.
    char model[32];
    ASSERT_EQ(GetKAVRINModel("KAVnohyphen", model), KAVRIN_ERROR);
    ASSERT_STREQ(GetKAVRINLastError(), kEarlier);
    EXPECT_EQ(row.call(), row.answer);
    EXPECT_EQ(GetKAVRINLastError(), row.reason);
  }
}

// The live stop tells the message callback that the stream stopped: with none registered, the
// stop still succeeds and leaves the caller's last error as it was.
TEST_F(LastError, ALiveStopWithoutAMessageCallbackLeavesTheLastErrorAlone) {
  ASSERT_EQ(SetKAVRINStreamMode(handle, LIVE_MODE), KAVRIN_SUCCESS);
  ASSERT_EQ(InitKAVRIN(handle), KAVRIN_SUCCESS);
  ASSERT_EQ(BeginKAVRINLive(handle), KAVRIN_SUCCESS);
  char model[32];
  ASSERT_EQ(GetKAVRINModel("KAVnohyphen", model), KAVRIN_ERROR);
  EXPECT_EQ(StopKAVRINLive(handle), KAVRIN_SUCCESS);
  EXPECT_STREQ(GetKAVRINLastError(), kEarlier);
  // The camera's threads end before the fixture's clock and camera model go.
  EXPECT_EQ(CloseKAVRIN(handle), KAVRIN_SUCCESS);
}

}  // namespace
