// The single frames of KAVZOS and KAVMOVU through the C API, found by the scan on their
// simulated cameras: the region cut below the margins with the GPS header over the image's
// start while stamping is on, and read-outs that fail answering an error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "cameras/zos/kavmovu.h"
#include "kavrin.h"
#include "sim/usb3/usb3_frames.h"
#include "sim/usb3/zos_model.h"
#include "support/command_blocks.h"
#include "support/usb3_camera.h"
#include "zos_requests.h"

namespace {

using kavtest::Image;

using zostest::kMovu;
using zostest::kZos;

class ZosFrames : public kavtest::CommandScanTest {
 public:
  template <class M>
  void Open(uint16_t product) {
    ASSERT_NO_FATAL_FAILURE(OpenZos<M>(product));
  }
  uint32_t Read(Image &img) { return Single(img, 64 * 8 * 2); }
  using kavtest::CommandScanTest::handle;
  template <class M>
  void OpenZos(uint16_t product = kZos) {
    ASSERT_NO_FATAL_FAILURE(OpenCamera<M>(product, 0, SINGLE_MODE));
    zos = std::static_pointer_cast<sim::ZosModel>(camera);
    ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  }
  std::shared_ptr<sim::ZosModel> zos;
};

// Catches the GPS header left out, taken from the frame number instead of behind it, or
// longer than the header (over the image's pixels), and the region cut without the margins
// (on either board's fill counter, and on the 4144-column output).
template <class M>
void ExpectGpsHeaderOverTheRegion(ZosFrames &t, uint16_t product = kZos) {
  ASSERT_NO_FATAL_FAILURE(t.Open<M>(product));
  std::vector<uint8_t> stamp(60);
  for (size_t i = 0; i < stamp.size(); ++i) stamp[i] = static_cast<uint8_t>(i * 7 + 3);
  t.zos->set_stamp(stamp);
  ASSERT_EQ(SetKAVRINParam(t.handle, CAM_GPS, 1), 0u);
  ASSERT_EQ(SetKAVRINResolution(t.handle, 0, 0, 64, 8), 0u);
  Image img;
  ASSERT_EQ(t.Read(img), 0u) << GetKAVRINLastError();
  Image want = kavtest::Expected({4, 20, 64, 8}, 1, 16);
  std::copy_n(stamp.begin(), 44, want.bytes.begin());
  EXPECT_EQ(img, want);
  ASSERT_EQ(SetKAVRINParam(t.handle, CAM_GPS, 0), 0u);
  ASSERT_EQ(SetKAVRINResolution(t.handle, 10, 30, 64, 8), 0u);
  ASSERT_EQ(t.Read(img), 0u) << GetKAVRINLastError();
  EXPECT_EQ(img, kavtest::Expected({14, 50, 64, 8}, 1, 16));
}

TEST_F(ZosFrames, GpsHeaderOverTheRegionMorskBoard) { ExpectGpsHeaderOverTheRegion<sim::ZosModel>(*this); }
TEST_F(ZosFrames, GpsHeaderOverTheRegionOdraBoard) { ExpectGpsHeaderOverTheRegion<sim::ZosOdraModel>(*this); }
TEST_F(ZosFrames, GpsHeaderOverTheRegionMovu) { ExpectGpsHeaderOverTheRegion<sim::MovuModel>(*this, kMovu); }

// Catches a stall of the image endpoint left halted by the frame memory's read-out (every
// later single frame failing until the program ends), a stalled read delivered as a frame,
// and either read writing past the announced length.
TEST_F(ZosFrames, StalledReadEndsAlone) {
  OpenZos<sim::ZosModel>();
  ASSERT_EQ(SetKAVRINResolution(handle, 10, 30, 64, 8), 0u);
  kavtest::ExpectStalledReadEndsAlone(*zos, handle, kavtest::Expected({14, 50, 64, 8}, 1, 16));
}

// The same for a KAVMOVU that is an array member (its record's place 3), opened by its own
// identifier: the array's frame is its members' reads, each this one.
TEST_F(ZosFrames, StalledReadEndsAloneMovuMember) {
  camera = std::make_shared<sim::MovuMemberModel>();
  ASSERT_NO_FATAL_FAILURE(OpenMember(kMovu, camera, 3, "KAVMOVU_3-"));
  ASSERT_EQ(static_cast<KAVMOVU &>(cam()).is_movuArray, 1);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 10, 30, 64, 8), 0u);
  kavtest::ExpectStalledReadEndsAlone(*camera, handle, kavtest::Expected({14, 50, 64, 8}, 1, 16));
}

// Catches a DDR read that timed out or came back short delivered as a good frame.
TEST_F(ZosFrames, FailedReadOutsAreErrors) {
  OpenZos<sim::ZosModel>();
  ASSERT_NO_FATAL_FAILURE(ExpectFailedReadsAreErrors());
}
TEST_F(ZosFrames, FailedReadOutsAreErrorsMovu) {
  OpenZos<sim::MovuModel>(kMovu);
  ASSERT_NO_FATAL_FAILURE(ExpectFailedReadsAreErrors());
}

}  // namespace
