// Library release: the configuration switch, the refusal rule, what is freed and ended.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/kavresource.h"
#include "api/kavslotaccess.h"
#include "api/kavslotrelease.h"
#include "core/kavconfig.h"
#include "sim/bus/bus.h"
#include "sim/pcie/fpga_sim.h"
#include "support/logs.h"
#include "support/spy_cameras.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using kavtest::CameraRecord;
using kavtest::FakeHandle;
using kavtest::LogCapture;
using kavtest::PlaceCamera;
using kavtest::TestCamera;
using Lines = std::vector<std::string>;

namespace {

const Lines kSkipLines = {
    "KAVRIN|KAVRIN|ReleaseKAVRINResource|START",
    "KAVRIN|KAVRIN|ReleaseKAVRINResource|Warning     should not do ReleaseKAVRINResource unless you are going to exit "
    "the library ",
    "KAVRIN|KAVRIN|ReleaseKAVRINResource| !!!!  Warning skip release due to config force_release = false !!!!",
    "KAVRIN|KAVRIN|ReleaseKAVRINResource| skip ReleaseKAVRINResource for compatible ",
};

// Starts the library in a working directory of its own, with kavrin.ini holding `ini`
// (no file when empty): the test cases of this binary share one directory.
class Release : public ::testing::Test {
 protected:
  void Start(const std::string &ini) {
    home_ = fs::current_path();
    fs::path dir = home_ / (std::string("release-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::current_path(dir);
    if (!ini.empty()) std::ofstream("kavrin.ini") << ini;
    sim::bus().reset();
    fpgasim::reset();
    fpgasim::fail_list(true);
    ASSERT_EQ(InitKAVRINResource(), 0u);
    ASSERT_EQ(sim::bus().stats().contexts, 2u);
    // The listener's first lines must not land in a test's log.
    ASSERT_TRUE(kavtest::WaitForListener());
  }
  void StartForced() { Start("[debug]\nforce_release = 1\n"); }
  void TearDown() override {
    if (!home_.empty()) fs::current_path(home_);
  }

  // A camera in slot `index`; the test keeps only its record.
  std::shared_ptr<CameraRecord> Camera(uint32_t index, bool open = false) {
    auto record = std::make_shared<CameraRecord>();
    char id[32];
    snprintf(id, sizeof id, "KAVX-%u", index);
    PlaceCamera(index, std::make_shared<TestCamera>(record), id, open ? FakeHandle(0x100 + index) : nullptr, open);
    cydev[index].img_buff = std::make_unique<uint8_t[]>(16384);
    cydev[index].imagequeuelength = 4096;
    EXPECT_TRUE(cydev[index].imagequeue.Initialize(4096));
    return record;
  }

  kavtest::UseClock<kavtest::ManualClock> clock;
  fs::path home_;
};

}  // namespace

TEST_F(Release, WithoutForceReleaseOnlyWarnsAndCamerasStayUsable) {
  Start("");
  auto record = Camera(0, /*open=*/true);
  numdev = 1;
  LogCapture log;
  EXPECT_EQ(ReleaseKAVRINResource(), 0u);
  EXPECT_EQ(log.lines(), kSkipLines);
  EXPECT_EQ(kavrin_handle2index(FakeHandle(0x100)), 0u);
  EXPECT_TRUE(cydev[0].vade);
  EXPECT_EQ(record->destroyed, 0);
  EXPECT_EQ(numdev, 1u);
  EXPECT_EQ(sim::bus().stats().contexts, 2u);
}

TEST_F(Release, WithForceReleaseAndNoCameraKeepsTheContexts) {
  StartForced();
  ASSERT_TRUE(force_release);
  LogCapture log;
  EXPECT_EQ(ReleaseKAVRINResource(), 0u);
  EXPECT_EQ(log.lines(), (Lines{
                             kSkipLines[0],
                             kSkipLines[1],
                             "KAVRIN|KAVRIN|ReleaseKAVRINResource| clean all resource before quit program ",
                             "KAVRIN|KAVRIN|ReleaseKAVRINResourceinside",
                             "KAVRIN|KAVRIN|ReleaseKAVRINResourceinside|numdev set to 0",
                         }));
  EXPECT_EQ(numdev, 0u);
  EXPECT_EQ(sim::bus().stats().contexts, 2u);
  EXPECT_NE(libkavrin_context, nullptr);
}

TEST_F(Release, WithTwoCamerasOneOpenNothingIsReleased) {
  struct Case {
    uint32_t closed, open;
  };
  // The open camera may sit beyond the first `numdev` slots once another camera has left.
  for (Case c : {Case{0, 1}, Case{1, 0}, Case{2, 9}}) {
    SCOPED_TRACE(c.open);
    if (c.closed == 0) StartForced();
    for (uint32_t i = 0; i < KAVRIN_DEVICE_SLOTS; ++i) ResetDeviceSlot(i);
    auto closed = Camera(c.closed);
    auto open = Camera(c.open, /*open=*/true);
    numdev = 2;
    LogCapture log;
    EXPECT_EQ(ReleaseKAVRINResource(), 0u);
    EXPECT_EQ(log.lines().back(), "KAVRIN|KAVRIN|ReleaseKAVRINResourceinside|isopen:" + std::to_string(c.open));
    EXPECT_EQ(numdev, 2u);
    EXPECT_EQ(closed->destroyed + open->destroyed, 0);
    EXPECT_EQ(open->disconnects, 0);
    EXPECT_TRUE(cydev[c.open].isopen);
    EXPECT_EQ(sim::bus().stats().contexts, 2u);
  }
}

// The release deleted an open camera while its reader and status threads still ran.
TEST_F(Release, ASingleOpenCameraIsClosedFirstThenReleasedAndTheContextsEnd) {
  StartForced();
  auto record = Camera(0, /*open=*/true);
  numdev = 1;
  LogCapture log;
  EXPECT_EQ(ReleaseKAVRINResource(), 0u);
  EXPECT_EQ(record->live_stops, 1);
  EXPECT_EQ(record->cancels, 1);
  EXPECT_EQ(record->disconnects, 1);
  EXPECT_EQ(record->destroyed, 1);
  EXPECT_FALSE(cydev[0].vade);
  EXPECT_EQ(cydev[0].isopen, 0);
  EXPECT_EQ(cydev[0].img_buff, nullptr);
  EXPECT_EQ(cydev[0].imagequeuelength, 0u);
  EXPECT_EQ(cydev[0].imagequeue.Capacity(), 0u);  // the frame queue's storage is given back
  EXPECT_EQ(cydev[0].id.str(), "");
  EXPECT_EQ(numdev, 0u);
  EXPECT_EQ(sim::bus().stats().contexts, 0u);
  EXPECT_EQ(libkavrin_context, nullptr);
  EXPECT_EQ(libkavrin_hotplug_context, nullptr);
  EXPECT_TRUE(sim::bus().misuses().empty());
  // The release's own lines; those of the close it runs first come between them.
  Lines release;
  for (const std::string &line : log.lines()) {
    if (line.rfind("KAVRIN|KAVRIN|ReleaseKAVRINResource", 0) == 0) release.push_back(line);
  }
  EXPECT_EQ(release, (Lines{
                             kSkipLines[0],
                             kSkipLines[1],
                             "KAVRIN|KAVRIN|ReleaseKAVRINResource| clean all resource before quit program ",
                             "KAVRIN|KAVRIN|ReleaseKAVRINResourceinside",
                             "KAVRIN|KAVRIN|ReleaseKAVRINResourceinside|usbtype:3",
                             "KAVRIN|KAVRIN|ReleaseKAVRINResourceinside| TODO Start InitCamera index=0  Id=0",
                             "KAVRIN|KAVRIN|ReleaseKAVRINResourceinside| TODO init Camera index=0  Id=0",
                             "KAVRIN|KAVRIN|ReleaseKAVRINResourceinside| TODO  End InitCamera index=0  Id=",
                             "KAVRIN|KAVRIN|ReleaseKAVRINResourceinside|numdev set to 0",
                         }));
}

// The release visited only slots 0..numdev-1, so cameras in later slots were never freed.
TEST_F(Release, ClosedCamerasInScatteredSlotsAreAllReleased) {
  StartForced();
  auto a = Camera(3);
  auto b = Camera(11);
  // A departed camera's marker: no camera object, left as it is.
  PlaceCamera(5, nullptr, "KAVX-GONE").cam_conn_status = CAM_CONN_STATUS_TO_NOTHING;
  numdev = 2;
  EXPECT_EQ(ReleaseKAVRINResource(), 0u);
  EXPECT_EQ(a->destroyed, 1);
  EXPECT_EQ(b->destroyed, 1);
  EXPECT_EQ(a->disconnects + b->disconnects, 0);  // closed cameras are not closed again
  EXPECT_EQ(cydev[3].id.str(), "");
  EXPECT_EQ(cydev[11].id.str(), "");
  EXPECT_EQ(cydev[5].id.str(), "KAVX-GONE");
  EXPECT_EQ(numdev, 0u);
  EXPECT_EQ(sim::bus().stats().contexts, 0u);
}

TEST_F(Release, AfterAForcedReleaseTheLibraryCannotStartAgain) {
  StartForced();
  Camera(0);
  numdev = 1;
  ASSERT_EQ(ReleaseKAVRINResource(), 0u);
  ASSERT_EQ(sim::bus().stats().contexts, 0u);
  LogCapture log;
  EXPECT_EQ(InitKAVRINResource(), 0u);
  EXPECT_EQ(log.lines(), (Lines{"-- kavrin.cpp param", "KAVRIN|KAVRIN| Warning Skip InitKAVRINResource "}));
  EXPECT_EQ(sim::bus().stats().contexts, 0u);
}

TEST(Quit, ChangesNothing) {
  numdev = 3;
  KAVRINQuit();
  EXPECT_EQ(numdev, 3u);
}
