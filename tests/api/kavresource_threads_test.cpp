// The forced release as one act, whichever thread asks for it: from a hot-plug callback, from
// the message callback, from a callback its own close raised, from two threads at once, beside
// threads that open, set up, stream and close the camera, and beside cameras that leave. Each
// call returns only when the library is released, and nothing the release ended (a libusb
// context, a device handle, a thread) is used afterwards: the simulated bus records every call on
// an ended context or a closed handle, and the common check after each test fails the test that
// left one. Each release is final for its process: one release per test case. Where a release
// must wait for another thread, the test holds that thread (in a callback, or on a log line of the
// release), and every wait of the test is bounded: a release that waits for ever fails its test.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "api/kavpnp.h"
#include "api/kavresource.h"
#include "core/kavconfig.h"
#include "core/kavlog.h"
#include "core/kavmessage.h"
#include "kavrin.h"
#include "sim/bus/bus.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::CaptureCamera;
using kavtest::Gate;
using kavtest::MustReturn;

constexpr uint16_t kTestPid = 0xC414;
constexpr const char *kPrefix = "KAVRELEASE-";

const std::string kReleaseWaitsForKey = "KAVRIN|KAVRIN|LOCK Warning ReleaseKAVRINResourceinside key option ?";
const std::string kOpenWaitsForKey = "KAVRIN|KAVRIN|LOCK Warning OpenKAVRIN key option ?";
const std::string kSlotReleased = "KAVRIN|KAVRIN|ReleaseKAVRINResourceinside| TODO Start InitCamera";
const std::string kReleaseAsked = "KAVRIN|KAVRIN|ReleaseKAVRINResourceinside";

// How long a release that must wait for a callback the test holds is watched, from its first line
// on, for returning while the callback is held. One that waits cannot return then, whatever the
// time; one that did not wait would return within microseconds of that line.
constexpr int kWatchedMs = 500;

// What a release found when it returned.
struct AtReturn {
  std::atomic<bool> returned{false};
  size_t contexts = 99, handles = 99;
  bool listening = true;
  bool messages_idle = false;  // every message delivered, no callback of the message thread running

  void Release() {
    ReleaseKAVRINResource();
    const sim::Stats stats = sim::bus().stats();
    contexts = stats.contexts;
    handles = stats.handles;
    listening = kavrin_pnp_listening();
    messages_idle = kavrin_messages_idle();
    returned = true;
  }
};

class WholeRelease : public kavtest::Usb3ScanTest {
 protected:
  void SetUp() override {
    AddType(kTestPid, CaptureCamera::kTypeCode, kPrefix,
            [](const kavdisc::CameraArgs &) -> KAVBASE * { return new CaptureCamera; });
    Plug(kTestPid);
  }
  void TearDown() override {
    SetDebugLogFunction(nullptr);
    sim::bus().on_close(nullptr);
    RegisterPnpEventIn(nullptr);
    RegisterPnpEventOut(nullptr);
    callback_message = nullptr;
    is_test_sdk = false;
    handle = nullptr;  // closed by the release
    Usb3ScanTest::TearDown();
  }

  // A second camera of the same kind, on another port.
  static int PlugAnother() {
    auto other = std::make_shared<sim::Usb3CameraModel>();
    other->set_clock([] { return kavtime::steady_us(); });
    other->reply(0xCA, kavtest::Serial(4), 0x10);
    return sim::bus().add(kavtest::CameraInfo(2, 5, 10, kTestPid), other);
  }

  // Opens the listed camera in live mode, initialised, with its stream running.
  void OpenLive() {
    ASSERT_NO_FATAL_FAILURE(OpenId());
    ASSERT_EQ(SetKAVRINStreamMode(handle, LIVE_MODE), 0u);
    ASSERT_EQ(InitKAVRIN(handle), 0u);
    ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  }

  // Runs the action of a line on the thread that logs it (the log hook runs there).
  static void OnLine(std::function<void(const std::string &)> action) { SetDebugLogFunction(std::move(action)); }
  static bool Starts(const std::string &line, const std::string &prefix) { return line.rfind(prefix, 0) == 0; }

  // Nothing of the library is left: no listener, no context, no device handle, no camera listed
  // or opened.
  void ExpectReleased() {
    EXPECT_FALSE(kavrin_pnp_listening());
    EXPECT_EQ(sim::bus().stats().contexts, 0u);
    EXPECT_EQ(sim::bus().stats().handles, 0u);
    EXPECT_EQ(ScanKAVRIN(), 0u);
    EXPECT_EQ(OpenKAVRIN(id.c_str()), nullptr);
  }

  // On a platform without hot-plug (no listener: a camera that leaves stays in its slot, lost),
  // the library finds the camera and opens it, its release forced; then the camera leaves, and a
  // request meets its loss: the camera-lost message goes to the message thread.
  void OpenAndLoseWithoutHotplug() {
    sim::bus().set_hotplug_supported(false);
    ASSERT_EQ(InitKAVRINResource(), 0u);
    ASSERT_EQ(ScanKAVRIN(), 1u);
    id = kavtest::TestId(3, kPrefix);
    ASSERT_NO_FATAL_FAILURE(OpenId());
    force_release = true;
    ASSERT_TRUE(sim::bus().leave(device));
    uint8_t reply[4];
    KAVRINVendRequestRead(handle, 0xD2, 0, 0, sizeof reply, reply);
    handle = nullptr;  // closed by the release
  }

  // A second release, asked on a thread of its own while a callback that asked the first goes on
  // working (held until `let_go`): it has not returned while the callback is held, and returns
  // once the callback is let go.
  static void SecondReleaseBesideAHeldCallback(Gate &let_go, AtReturn &second) {
    Gate asked;
    OnLine([&](const std::string &line) {
      if (line == kReleaseAsked) asked.open();
    });
    std::thread thread([&] { second.Release(); });
    EXPECT_TRUE(asked.wait());
    EXPECT_FALSE(kavtest::WaitUntil([&] { return second.returned.load(); }, kWatchedMs))
        << "returned while the callback that asked the first release was still running";
    SetDebugLogFunction(nullptr);
    let_go.open();
    MustReturn([&] { thread.join(); }, 10000);
  }
};

// ---- A release asked from a hot-plug callback ----

std::atomic<bool> callback_released{false};
std::atomic<bool> callback_returned{false};
std::thread::id callback_thread;

void ReleaseFromCallback(char *) {
  if (callback_released.exchange(true)) return;
  callback_thread = std::this_thread::get_id();
  ReleaseKAVRINResource();
  callback_returned = true;  // the callback returns now
}

struct FromCallback {
  const char *name;
  bool arrival;  // the device-in callback of a camera that arrives, else the device-out
                 // callback of one that leaves
  friend void PrintTo(const FromCallback &c, std::ostream *os) { *os << c.name; }
};

class ReleaseFromAHotplugCallback : public WholeRelease, public ::testing::WithParamInterface<FromCallback> {};

// Catches a release asked from a device-in or device-out callback (on the listener thread,
// inside the event handling of the hot-plug context) that ended the hot-plug context under the
// listener: when the callback returned, the listener went on handling events on that context
// and deregistered its callbacks there (a use after free with the real libusb). The listener
// ends its context on its way out; once the callback has returned, the release is complete.
TEST_P(ReleaseFromAHotplugCallback, EndsTheContextOnlyOnceTheListenerHasLeftIt) {
  const bool arrival = GetParam().arrival;
  if (!arrival) PlugAnother();  // the camera that stays counted when the first one leaves
  ASSERT_NO_FATAL_FAILURE(StartLibrary(arrival ? 1 : 2));
  id = kavtest::TestId(3, kPrefix);
  force_release = true;
  if (arrival) {
    RegisterPnpEventIn(&ReleaseFromCallback);
    PlugAnother();
  } else {
    RegisterPnpEventOut(&ReleaseFromCallback);
    ASSERT_TRUE(sim::bus().leave(device));
  }
  ASSERT_TRUE(kavtest::WaitUntil([] { return callback_returned.load(); }));
  EXPECT_NE(callback_thread, std::this_thread::get_id());
  MustReturn([] { kavrin_wait_listener_ended(); }, 10000);
  ExpectReleased();
}

INSTANTIATE_TEST_SUITE_P(Callbacks, ReleaseFromAHotplugCallback,
                         ::testing::Values(FromCallback{"DeviceIn", true}, FromCallback{"DeviceOut", false}),
                         [](const ::testing::TestParamInfo<FromCallback> &info) { return info.param.name; });

// ---- Two releases at once ----

struct FirstRelease {
  const char *name;
  bool from_callback;  // from the device-in callback of an arriving camera, else from a thread
  friend void PrintTo(const FirstRelease &r, std::ostream *os) { *os << r.name; }
};

class TwoReleasesAtOnce : public WholeRelease, public ::testing::WithParamInterface<FirstRelease> {};

// Catches the second of two releases asked at once answering at once ("the first does the
// work") while the first was still releasing: the camera open, its transfers in flight, both
// contexts alive, the listener running; a program that then ends or unloads the library returns
// into a release still running. The first release is held while it releases the first slot; the
// second waits for it, also when the first was asked from a device-in callback and the listener
// ends the hot-plug context after that callback has returned.
TEST_P(TwoReleasesAtOnce, NeitherReturnsBeforeTheContextsHaveEndedAndTheListenerIsGone) {
  const bool from_callback = GetParam().from_callback;
  ASSERT_NO_FATAL_FAILURE(Find());
  if (!from_callback) {
    ASSERT_NO_FATAL_FAILURE(OpenLive());  // counted alone, released while open
  }
  force_release = true;
  Gate releasing, let_go;
  std::atomic<bool> held{false};
  OnLine([&](const std::string &line) {
    if (!Starts(line, kSlotReleased) || held.exchange(true)) return;
    releasing.open();
    EXPECT_TRUE(let_go.wait());
  });

  AtReturn first, second;
  std::thread first_thread;
  if (from_callback) {
    static AtReturn *in_callback = nullptr;
    in_callback = &first;
    RegisterPnpEventIn([](char *) { in_callback->Release(); });
    PlugAnother();
  } else {
    first_thread = std::thread([&] { first.Release(); });
  }
  EXPECT_TRUE(releasing.wait());
  std::thread second_thread([&] { second.Release(); });
  EXPECT_TRUE(kavtest::WaitUntil([&] { return kavrin_releases_waiting() == 1 || second.returned; }));
  EXPECT_FALSE(second.returned);
  let_go.open();
  if (first_thread.joinable()) first_thread.join();
  second_thread.join();
  ASSERT_TRUE(kavtest::WaitUntil([&] { return first.returned.load(); }));
  SetDebugLogFunction(nullptr);

  // The first asked from a callback returns before its listener has left the hot-plug context.
  EXPECT_EQ(first.contexts, from_callback ? 1u : 0u);
  EXPECT_EQ(first.handles, 0u);
  EXPECT_EQ(second.contexts, 0u);
  EXPECT_EQ(second.handles, 0u);
  EXPECT_FALSE(second.listening);
  ExpectReleased();
}

INSTANTIATE_TEST_SUITE_P(Releases, TwoReleasesAtOnce,
                         ::testing::Values(FirstRelease{"FirstFromAThread", false},
                                           FirstRelease{"FirstFromADeviceInCallback", true}),
                         [](const ::testing::TestParamInfo<FirstRelease> &info) { return info.param.name; });

// ---- A release beside opens ----

// Catches a release that looked at the camera's open flag, found it closed and then released the
// slot while an open on another thread connected the camera in between: the libusb handle stayed
// open after both contexts had ended. The open began before the release decided and is
// connecting when the release comes to the camera; the user thread then sets the camera up,
// streams and closes it as usual, and opens it again. The release closes what that open
// connected, and no later open connects the camera.
TEST_F(WholeRelease, AnOpenUnderWayWhenTheReleaseDecidesIsClosedByTheRelease) {
  ASSERT_NO_FATAL_FAILURE(Find());
  force_release = true;
  is_test_sdk = true;  // the lock lines tell the test where the release is
  Gate release_at_camera;
  std::atomic<bool> connecting{false};
  AtReturn release;
  std::thread release_thread;
  OnLine([&](const std::string &line) {
    if (line == kReleaseWaitsForKey) release_at_camera.open();
    // The open holds the camera's key-operation lock and has passed its gate: the release
    // starts now and comes to the camera before the open has connected it.
    if (line == "KAVRIN|KAVBASE|ConnectCamera" && !connecting.exchange(true)) {
      release_thread = std::thread([&] { release.Release(); });
      EXPECT_TRUE(release_at_camera.wait());
    }
  });

  void *again = reinterpret_cast<void *>(1);
  std::thread user([&] {
    void *h = OpenKAVRIN(id.c_str());
    if (h != nullptr) {
      SetKAVRINStreamMode(h, LIVE_MODE);
      InitKAVRIN(h);
      BeginKAVRINLive(h);
      CloseKAVRIN(h);
    }
    again = OpenKAVRIN(id.c_str());
  });
  user.join();
  ASSERT_TRUE(kavtest::WaitUntil([&] { return release_thread.joinable(); }));
  release_thread.join();
  SetDebugLogFunction(nullptr);

  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(release.contexts, 0u);
  EXPECT_EQ(release.handles, 0u);
  ExpectReleased();
}

// Catches an open that waited for the camera's key-operation lock while the release closed the
// open, streaming camera, and then connected it before the release freed the slot: the release
// freed it without closing that connection, its libusb handle open after the contexts had ended
// (and a close of the handle the open answered closed nothing). Once the release has decided, no
// open connects the camera.
TEST_F(WholeRelease, AnOpenThatWaitsForTheReleasesCloseConnectsNothing) {
  ASSERT_NO_FATAL_FAILURE(Find());
  ASSERT_NO_FATAL_FAILURE(OpenLive());
  force_release = true;
  is_test_sdk = true;  // the lock lines tell the test where the open and the release are
  Gate open_waits;
  std::atomic<bool> open_started{false}, open_returned{false};
  void *opened = reinterpret_cast<void *>(1);
  std::thread open;
  // The release closes the camera: an open starts and waits for the lock the close holds.
  sim::bus().on_close([&](int) {
    if (open_started.exchange(true)) return;
    open = std::thread([&] {
      opened = OpenKAVRIN(id.c_str());
      open_returned = true;
    });
    EXPECT_TRUE(open_waits.wait());
  });
  // Closed, the release comes back to the camera's slot: the open gets the lock first.
  OnLine([&](const std::string &line) {
    if (line == kOpenWaitsForKey) open_waits.open();
    if (line == kReleaseWaitsForKey && open_started) {
      EXPECT_TRUE(kavtest::WaitUntil([&] { return open_returned.load(); }));
    }
  });

  AtReturn release;
  MustReturn([&] { release.Release(); });
  ASSERT_TRUE(open_started);
  open.join();
  SetDebugLogFunction(nullptr);
  sim::bus().on_close(nullptr);

  EXPECT_EQ(opened, nullptr);
  EXPECT_EQ(release.contexts, 0u);
  EXPECT_EQ(release.handles, 0u);
  ExpectReleased();
}

// ---- Releases asked on a thread the release cannot wait for ----

// A camera-lost callback asks for a release once the test lets it; the test sees it return.
Gate loss_delivered, ask_from_callback;
std::atomic<bool> loss_seen{false}, asked_from_callback_returned{false};
int ReleaseWhenLetOnLoss(void *, long code, char *, void *) {
  if (code != KAVRIN_MSG_CAMERA_LOST || loss_seen.exchange(true)) return 0;
  loss_delivered.open();
  EXPECT_TRUE(ask_from_callback.wait());
  ReleaseKAVRINResource();
  asked_from_callback_returned = true;
  return 0;
}

// Catches a release asked from the message callback, while another thread's release has decided,
// that waits for that release: the other waits for the message thread to end, the callback waits
// for the other, and neither ever returns. The first release is held when it comes to the first
// slot (after its decision); the callback asks then, and its release returns while the first is
// still held.
TEST_F(WholeRelease, OneAskedFromTheMessageCallbackWhileAnotherRunsReturnsAtOnce) {
  ASSERT_EQ(SetKAVRINCallBack(&ReleaseWhenLetOnLoss, 0), 0u);
  ASSERT_NO_FATAL_FAILURE(OpenAndLoseWithoutHotplug());
  ASSERT_TRUE(loss_delivered.wait());
  is_test_sdk = true;  // the lock lines tell the test where the release is
  std::atomic<bool> held{false};
  OnLine([&](const std::string &line) {
    if (line != kReleaseWaitsForKey || held.exchange(true)) return;
    ask_from_callback.open();
    EXPECT_TRUE(kavtest::WaitUntil([] { return asked_from_callback_returned.load(); }, 5000))
        << "the release asked from the message callback waits for the release under way";
  });

  AtReturn first;
  MustReturn([&] { first.Release(); }, 15000);
  SetDebugLogFunction(nullptr);
  EXPECT_TRUE(held);
  EXPECT_TRUE(first.messages_idle);
  ExpectReleased();
}

// The live-stopped callback asks for a release; it records the thread it ran on.
std::atomic<std::thread::id> live_stopped_thread{};
std::atomic<bool> asked_on_live_stopped_returned{false};
int ReleaseOnLiveStopped(void *, long code, char *, void *) {
  if (code != 9503 || live_stopped_thread.load() != std::thread::id{}) return 0;
  live_stopped_thread = std::this_thread::get_id();
  ReleaseKAVRINResource();
  asked_on_live_stopped_returned = true;
  return 0;
}

// Catches a release asked from a callback that the release's own close raised (the live-stopped
// message of the live camera it closes, delivered on the releasing thread) that waits for the
// release under way: for itself, for ever.
TEST_F(WholeRelease, OneAskedFromACallbackOfItsOwnCloseReturns) {
  ASSERT_NO_FATAL_FAILURE(Find());
  ASSERT_NO_FATAL_FAILURE(OpenLive());
  force_release = true;
  ASSERT_EQ(SetKAVRINCallBack(&ReleaseOnLiveStopped, 0), 0u);

  AtReturn release;
  std::atomic<std::thread::id> releasing{};
  MustReturn([&] {
    releasing = std::this_thread::get_id();
    release.Release();
  }, 10000);
  handle = nullptr;  // closed by the release
  EXPECT_EQ(live_stopped_thread.load(), releasing.load());
  EXPECT_TRUE(asked_on_live_stopped_returned);
  EXPECT_EQ(release.contexts, 0u);
  ExpectReleased();
}

// ---- A second release beside a first asked from a callback that goes on working ----

Gate first_returned_in_callback, let_callback_go;
AtReturn *first_in_callback = nullptr;
void ReleaseAndGoOnWorking() {
  first_in_callback->Release();
  first_returned_in_callback.open();
  EXPECT_TRUE(let_callback_go.wait());
}

// Catches a second release that returned while the listener, whose device-in callback asked the
// first, still worked inside the hot-plug context: the context alive after the release returned
// (or, with the listener's end never signalled, a release that never returns). The callback goes
// on working after its release returned, held until the second has been asked and watched.
TEST_F(WholeRelease, ASecondReturnsOnlyOnceTheListenerWhoseCallbackAskedTheFirstHasEndedItsContext) {
  ASSERT_NO_FATAL_FAILURE(Find());
  force_release = true;
  AtReturn first, second;
  first_in_callback = &first;
  RegisterPnpEventIn([](char *) { ReleaseAndGoOnWorking(); });
  PlugAnother();
  ASSERT_TRUE(first_returned_in_callback.wait());

  SecondReleaseBesideAHeldCallback(let_callback_go, second);
  EXPECT_EQ(first.contexts, 1u);  // the listener's, which it ends on its way out
  EXPECT_EQ(second.contexts, 0u);
  EXPECT_FALSE(second.listening);
  ExpectReleased();
}

int ReleaseOnLossAndGoOnWorking(void *, long code, char *, void *) {
  if (code == KAVRIN_MSG_CAMERA_LOST && !loss_seen.exchange(true)) ReleaseAndGoOnWorking();
  return 0;
}

// Catches a second release that returned while the message callback that asked the first still
// ran: the library released while a callback of it is still at work in it. The callback goes on
// working after its release returned, held until the second has been asked and watched.
TEST_F(WholeRelease, ASecondReturnsOnlyOnceTheMessageCallbackThatAskedTheFirstHasReturned) {
  AtReturn first, second;
  first_in_callback = &first;
  ASSERT_EQ(SetKAVRINCallBack(&ReleaseOnLossAndGoOnWorking, 0), 0u);
  ASSERT_NO_FATAL_FAILURE(OpenAndLoseWithoutHotplug());
  ASSERT_TRUE(first_returned_in_callback.wait());

  SecondReleaseBesideAHeldCallback(let_callback_go, second);
  EXPECT_FALSE(first.messages_idle);  // its own callback still runs
  EXPECT_TRUE(second.messages_idle);
  ExpectReleased();
}

// ---- Cameras that leave while the release runs ----

// Catches a release that released its slots while the listener still ran: two cameras that left
// then were announced to the device-out callback of a library being released. The cameras leave
// when the release comes to its first slot; a listener that still ran there would take their
// departures at once, and it is given them to handle before the release goes on, so that what it
// announces does not depend on which thread comes first.
TEST_F(WholeRelease, CamerasThatLeaveOnceItHasDecidedAreNotAnnounced) {
  const int other = PlugAnother();
  ASSERT_NO_FATAL_FAILURE(StartLibrary(2));
  id = kavtest::TestId(3, kPrefix);
  kavtest::PnpEvents::Register();
  force_release = true;
  is_test_sdk = true;  // the lock lines tell the test where the release is
  std::atomic<bool> left{false};
  OnLine([&](const std::string &line) {
    if (line != kReleaseWaitsForKey || left.exchange(true)) return;
    EXPECT_TRUE(sim::bus().leave(device));
    EXPECT_TRUE(sim::bus().leave(other));
    EXPECT_TRUE(kavtest::WaitUntil([] { return !kavrin_pnp_listening() || kavtest::PnpEvents::Out().size() == 2; },
                                   5000));
  });

  AtReturn release;
  MustReturn([&] { release.Release(); }, 15000);
  SetDebugLogFunction(nullptr);
  EXPECT_TRUE(left);
  EXPECT_TRUE(kavtest::PnpEvents::Out().empty());
  ExpectReleased();
}

}  // namespace
