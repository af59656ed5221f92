// The cameras of the KAVFENK sensor family on the family's simulated camera: every type code
// found, opened and streaming through the C API; the colour gains of KAVFENK_C; VORENTALIS's
// signature check at connect and its immediate writes.
#include <gtest/gtest.h>
#include <libusb.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/kavlog.h"
#include "kavrin.h"
#include "sim/bus/bus.h"
#include "sim/usb2/usb2cmos_model.h"
#include "support/usb2_camera.h"

namespace {

using sim::Usb2CmosModel;
using Lines = std::vector<std::string>;

struct Model {
  uint32_t code;
  const char *prefix;
  double max_gain;
  std::vector<CONTROL_ID> has, lacks;
};

void PrintTo(const Model &m, std::ostream *os) { *os << m.code; }

class FenkModels : public kavtest::FenkCameraTest, public testing::WithParamInterface<Model> {};

// Every type code of the family: the scan finds the product, the factory builds the class
// (a code without one is left out of the scan), its own tables answer, and a live region
// arrives as the camera sent it through the framing of the model's product ID.
TEST_P(FenkModels, FoundOpenedAndStreaming) {
  const Model &m = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartFenk(m.code));
  EXPECT_EQ(id.rfind(m.prefix, 0), 0u) << id;
  EXPECT_EQ(slot().vade.get()->camtype, m.code);
  double min = 0, max = 0, step = 0;
  ASSERT_EQ(GetKAVRINParamMinMaxStep(handle, CONTROL_GAIN, &min, &max, &step), 0u);
  EXPECT_EQ(max, m.max_gain);
  for (CONTROL_ID c : m.has) EXPECT_EQ(IsKAVRINControlAvailable(handle, c), 0u) << c;
  for (CONTROL_ID c : m.lacks) EXPECT_NE(IsKAVRINControlAvailable(handle, c), 0u) << c;
  // The largest frame: the whole sensor as 16 bits, demosaiced into three channels on colour models.
  const uint64_t channels = IsKAVRINControlAvailable(handle, CAM_IS_COLOR) == 0 ? 3 : 1;
  EXPECT_GE(GetKAVRINMemLength(handle), 1280u * 960u * 2u * channels);

  ASSERT_EQ(SetKAVRINResolution(handle, 50, 40, 320, 240), 0u);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  model->frames(2);
  ASSERT_TRUE(ReadLive());
  ASSERT_EQ(w, 320u);
  ASSERT_EQ(h, 240u);
  ASSERT_EQ(bpp, 8u);
  EXPECT_TRUE(FrameIs(40, 50, Light));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, FenkModels,
    testing::Values(Model{3002, "KAVFENK-M-", 29, {CONTROL_OFFSET, CAM_16BITS}, {CONTROL_WBR}},
                    Model{4096, "PEWLPro-", 29, {CONTROL_OFFSET}, {CONTROL_WBR}},
                    Model{3003, "KAVFENK-C-", 22, {CONTROL_WBR, CONTROL_AUTOWHITEBALANCE},
                          {CAM_CALIBRATEFPN_INTERFACE}},
                    Model{4095, "Tornavel-", 22, {CONTROL_WBR}, {CONTROL_AUTOWHITEBALANCE}},
                    Model{3016, "VORENTALIS-", 100, {CONTROL_ST4PORT}, {CONTROL_OFFSET, CONTROL_GAMMA, CAM_16BITS}},
                    Model{3009, "VESPANOTS-M-", 100, {CONTROL_CFWPORT, CONTROL_ST4PORT, CONTROL_COOLER},
                          {CONTROL_OFFSET, CONTROL_WBR}},
                    Model{3010, "VESPANOTS-C-", 100, {CONTROL_WBR, CONTROL_ST4PORT, CONTROL_MANULPWM},
                          {CONTROL_CFWPORT, CONTROL_OFFSET}},
                    Model{3013, "VESPANOTF-M-", 29, {CONTROL_OFFSET, CONTROL_CFWPORT, CONTROL_CURTEMP},
                          {CONTROL_ST4PORT, CAM_KAVDOR_GUIDE_MODE}}),
    [](const testing::TestParamInfo<Model> &info) { return std::to_string(info.param.code); });

class Fenk : public kavtest::FenkCameraTest {};

// KAVFENK_C puts its gain into the four colour gains, each on top of its white balance,
// capped so that the registers stay within 255; the global gain is not sent.
TEST_F(Fenk, ColourGainsCarryTheWhiteBalanceAndTheCap) {
  ASSERT_NO_FATAL_FAILURE(StartFenk(3003));
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_WBR, 20), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_WBG, 0), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_WBB, 40), 0u);
  const struct {
    double gain;
    uint16_t base;  // the digital part: x1 = 32, at most 128
    double kept;
  } cases[] = {{1, 32, 1}, {7, 32, 7}, {8, 35, 8}, {22, 128, 22}, {30, 128, 22}, {0, 32, 1}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.gain);
    ASSERT_EQ(SetKAVRINParam(handle, CONTROL_GAIN, k.gain), 0u);
    sim::bus().clear_log();
    Update();
    EXPECT_EQ(model->reg(0x3058), k.base + 40);
    EXPECT_EQ(model->reg(0x305A), k.base + 20);
    EXPECT_EQ(model->reg(0x305C), k.base);
    EXPECT_EQ(model->reg(0x3056), k.base);
    EXPECT_EQ(GetKAVRINParam(handle, CONTROL_GAIN), k.kept);
    const Lines writes = RegisterWrites();
    auto global = [](const std::string &s) { return s.rfind("reg 305e", 0) == 0; };
    EXPECT_EQ(std::count_if(writes.begin(), writes.end(), global), 0);
  }
}

// A device on VORENTALIS's product ID whose EEPROM does not carry the model's signature (or
// cannot be read) is not this camera: the open fails with its reason, and the device is
// closed again instead of staying open with its interface claimed.
TEST_F(Fenk, VorentalisRefusesAnotherDeviceAndClosesIt) {
  ASSERT_NO_FATAL_FAILURE(PlugFenk(3016));
  std::vector<uint8_t> record = SignedRecord();
  record[2] ^= 0xFF;
  model->set_eeprom(record);
  ASSERT_NO_FATAL_FAILURE(Find());
  PutLastErrorInfo("");
  EXPECT_EQ(OpenKAVRIN(id.data()), nullptr);
  EXPECT_STREQ(GetLastErrorInfo(), "can not recognise this device as Vorentalis camera.");
  EXPECT_EQ(sim::bus().stats().handles, 0u);

  model->set_eeprom(SignedRecord());
  model->answer({0xC0, 0xCA, 0x10, 0}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_EQ(OpenKAVRIN(id.data()), nullptr);
  EXPECT_STREQ(GetLastErrorInfo(), "read eeprom data failed.");
  EXPECT_EQ(sim::bus().stats().handles, 0u);

  handle = OpenKAVRIN(id.data());
  EXPECT_NE(handle, nullptr);
}

// The accepted camera sets its pedestal at connect and keeps it through the initialisation;
// speed and line length go to the camera at once, speed always 0, traffic 100 live and 0
// for single frames whatever is asked.
TEST_F(Fenk, VorentalisWritesItsSettingsAtOnce) {
  ASSERT_NO_FATAL_FAILURE(PlugFenk(3016));
  ASSERT_NO_FATAL_FAILURE(Find());
  handle = OpenKAVRIN(id.data());
  ASSERT_NE(handle, nullptr);
  index = kavrin_handle2index(handle);
  const auto connect = model->writes();
  EXPECT_EQ(connect, (std::vector<std::pair<uint16_t, uint16_t>>{{0x301E, 150}}));
  ASSERT_EQ(InitKAVRIN(handle), 0u);
  EXPECT_EQ(model->reg(0x300C), 6650);

  sim::bus().clear_log();
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_SPEED, 2), 0u);
  EXPECT_EQ(Journal(), Lines{"speed 0"});
  EXPECT_EQ(GetKAVRINParam(handle, CONTROL_SPEED), 0.0);
  sim::bus().clear_log();
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_USBTRAFFIC, 5), 0u);
  EXPECT_EQ(Journal(), Lines{Reg(0x300C, 6650)});
  EXPECT_EQ(GetKAVRINParam(handle, CONTROL_USBTRAFFIC), 100.0);

  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  EXPECT_EQ(model->reg(0x301E), 150);  // over the power-up set's 200

  ASSERT_EQ(SetKAVRINStreamMode(handle, 0), 0u);
  sim::bus().clear_log();
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_USBTRAFFIC, 5), 0u);
  EXPECT_EQ(Journal(), Lines{Reg(0x300C, 1650)});
}

}  // namespace
