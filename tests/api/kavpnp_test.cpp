// Event callbacks and messages: registration, the start's device-in pass, the message
// callback and its delivery mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/kavpnp.h"
#include "core/kavmessage.h"
#include "kavrin.h"
#include "sim/bus/bus.h"
#include "support/api_camera.h"
#include "support/logs.h"
#include "support/test_env.h"

using kavtest::LogCapture;
using kavtest::PnpEvents;
using kavtest::TestId;
using Lines = std::vector<std::string>;

namespace {

// The three empty callbacks differ only in signature, one for each form the Register functions
// take. The first test compares their addresses, so their bodies can stay empty.
void Nothing() {}
void NothingWithId(char *) {}
void NothingWithData(char *, unsigned char *) {}

// One call as the callback received it. The id is copied into a string, so it stays readable
// whatever the sender does with its buffer afterwards; handle and data are kept as bare pointers
// and are not followed.
struct Message {
  void *handle;
  long code;
  std::string id;
  void *data;
};
std::vector<Message> messages;
// A null id is stored as "", because building a std::string from a null pointer is undefined. The
// fixed 7 is a value the sender can be checked against: SendKAVRINMessage has to hand back this
// result, not a plain 0 for success.
int Record(void *handle, long code, char *id, void *data) {
  messages.push_back({handle, code, id ? id : "", data});
  return 7;
}

}  // namespace

TEST(Events, EachRegistrationStoresItsCallbackAndLogsItsLine) {
  LogCapture log;
  RegisterPnpEvent(&Nothing);
  RegisterPnpEventIn(&NothingWithId);
  RegisterPnpEventOut(&NothingWithId);
  RegisterDataEventSingle(&NothingWithData);
  RegisterDataEventLive(&NothingWithData);
  RegisterTransferEventError(&Nothing);
  RegisterCriticalEventError(&Nothing);
  // The lines are compared whole and in call order, so an extra log line fails the test as well.
  // The sixth one comes from RegisterTransferEventError.
  EXPECT_EQ(log.lines(), (Lines{
                             "KAVRIN|KAVRIN|pnpEvent| RegisterPnpEvent",
                             "KAVRIN|KAVRIN|pnpEvent| RegisterPnpEventIn",
                             "KAVRIN|KAVRIN|pnpEvent| RegisterPnpEventOut",
                             "KAVRIN|KAVRIN|dataEvent| RegisterDataEventSingle",
                             "KAVRIN|KAVRIN|dataEvent| RegisterDataEventLive",
                             "KAVRIN|KAVRIN|dataEvent| RegisterDataEventException",
                             "KAVRIN|KAVRIN|dataEvent| RegisterCriticalEventError",
                         }));
  EXPECT_EQ(callback_pnp_event.load(), &Nothing);
  EXPECT_EQ(callback_pnp_event_device_in.load(), &NothingWithId);
  EXPECT_EQ(callback_pnp_event_device_out.load(), &NothingWithId);
  EXPECT_EQ(callback_data_event_single.load(), &NothingWithData);
  EXPECT_EQ(callback_data_event_live.load(), &NothingWithData);
  EXPECT_EQ(callback_transfer_event_error.load(), &Nothing);
  EXPECT_EQ(callback_critical_event_error.load(), &Nothing);

  // Drops the seven registration lines, so that the next comparison covers only the five calls
  // below. The same call logs "Calling" while a callback is stored and "Do Nothing" once it is
  // null.
  log.clear();
  call_transfer_event_error();
  RegisterTransferEventError(nullptr);  // NULL removes it
  call_transfer_event_error();
  RegisterPnpEventOut(nullptr);
  call_pnp_event_device_out("KAVTEST-1");
  EXPECT_EQ(log.lines(), (Lines{
                             "KAVRIN|KAVRIN|dataEvent.error| Calling",
                             "KAVRIN|KAVRIN|dataEvent| RegisterDataEventException",
                             "KAVRIN|KAVRIN|dataEvent.error| Do Nothing",
                             "KAVRIN|KAVRIN|pnpEvent| RegisterPnpEventOut",
                             "KAVRIN|KAVRIN|pnpEvent.out| Do Nothing",
                         }));
}

TEST(Messages, TheMessageCallbackAndItsDeliveryMode) {
  messages.clear();
  char id[] = "KAVTEST-1";
  // This and the null check below need callback_message to be empty when the test begins; the test
  // itself does not empty it.
  EXPECT_EQ(SendKAVRINMessage(nullptr, 10001, id, nullptr), KAVRIN_ERROR);  // none stored
  EXPECT_EQ(SetKAVRINCallBack(nullptr, 5), KAVRIN_ERROR);
  EXPECT_EQ(callback_message.load(), nullptr);  // a null callback stores nothing

  struct Case {
    uint32_t flag;
    uint32_t stored;
  };
  // Flag 0 is stored as 2, while 1, 2 and 7 are stored unchanged. The last pass leaves 7 in force
  // for the send below.
  for (Case c : {Case{0, 2}, Case{2, 2}, Case{1, 1}, Case{7, 7}}) {
    SCOPED_TRACE(c.flag);
    EXPECT_EQ(SetKAVRINCallBack(&Record, c.flag), 0u);
    EXPECT_EQ(MsgSendFlag.load(), c.stored);
  }
  // The handle is a made-up address that is only passed through and compared. Record was set four
  // times, yet one send must reach it once, and its 7 comes back as the result, so the message can
  // be read without waiting.
  EXPECT_EQ(SendKAVRINMessage(reinterpret_cast<void *>(0x10), 10001, id, nullptr), 7u);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].handle, reinterpret_cast<void *>(0x10));
  EXPECT_EQ(messages[0].code, 10001);
  EXPECT_EQ(messages[0].id, "KAVTEST-1");
}

// Catches the automatic-detection switch missing from the interface or doing anything but
// saying that hot-plug events replace it.
TEST(Events, AutomaticDetectionOnlySaysThatHotplugEventsReplaceIt) {
  kavtest::LogCapture log;
  SetKAVRINAutoDetectCamera(true);
  SetKAVRINAutoDetectCamera(false);
  // Switching on and switching off must log the same text, including its trailing space.
  const std::string warning =
      "KAVRIN|KAVRIN|SetKAVRINAutoDetectCamera| Warning auto_detect_camera is replaced by Pnp Event ";
  EXPECT_EQ(log.lines(), (std::vector<std::string>{warning, warning}));
}

// At the start the device-in callback hears of every camera found, on the starting thread,
// in slot order; each is also recorded in the device status list, which goes to stdout.
TEST(Events, TheStartAnnouncesEveryCameraItFound) {
  kavtest::UseClock<kavtest::ScaledClock> clock;
  kavtest::EmptyBusWithTestCameraType();
  kavtest::PlugCamera(2, 5, 0x0);
  kavtest::PlugCamera(3, 6, 0x5);
  // The cameras are plugged and the callbacks registered before InitKAVRINResource, since the
  // device-in pass runs inside that call.
  PnpEvents::Register();
  LogCapture log;
  testing::internal::CaptureStdout();
  ASSERT_EQ(InitKAVRINResource(), 0u);
  std::string out = testing::internal::GetCapturedStdout();

  std::vector<PnpEvents::Event> in = PnpEvents::In();
  ASSERT_EQ(in.size(), 2u);
  EXPECT_EQ(in[0].id, TestId(0x0));
  EXPECT_EQ(in[1].id, TestId(0x5));
  EXPECT_EQ(in[0].thread, std::this_thread::get_id());
  // The first entry meets an empty list and prints nothing; the second prints the one entry
  // already there.
  EXPECT_EQ(out, TestId(0x0) + " => 2\n");  // the list as it stood before the second entry
  EXPECT_TRUE(log.contains("KAVRIN|KAVRIN|pnpEvent.in call_pnp_event_device_in_all_list| Calling"));
  EXPECT_TRUE(log.contains("KAVRIN|updateDeviceList| ++ " + TestId(0x0) + "   2"));
  EXPECT_TRUE(log.contains("KAVRIN|updateDeviceList| ++ " + TestId(0x5) + "   2"));
  // The listener runs on a thread of its own and may still be coming up when InitKAVRINResource
  // returns.
  ASSERT_TRUE(kavtest::WaitForListener());
}
