// KAVZON on its simulated camera, through the class, in each role: set-up by role and read
// mode, capabilities and their last errors, regions and gains, the memory length, the slave
// schedule's x 10, and the cooling: the base's requests for a stand-alone camera, the JSON
// text commands of the array master (exact 0xC1 transfers, replies on 0xC3, the -39 limit,
// targets repeated after a refusal or a failed transfer), nothing from the other members.
// The array master found by the scan and driven through the C API: replies without usable
// values and powers or targets that no text carries.
#include <gtest/gtest.h>
#include <libusb.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cameras/bos/kavzon.h"
#include "kavrin.h"
#include "sim/usb3/bos_model.h"
#include "support/command_blocks.h"
#include "support/cooler_texts.h"
#include "support/logs.h"

namespace {

using kavtest::B;
using kavtest::Block;
using sim::Fpga;
using sim::Fpga2;

class ZonAlone : public KAVZON {
 public:
  ZonAlone() : KAVZON(false, false) {}
};
class ZonMaster : public KAVZON {
 public:
  ZonMaster() : KAVZON(true, true) {}
};
class ZonMember : public KAVZON {
 public:
  ZonMember() : KAVZON(true, false) {}
};

// The text of a 0xC1 block: its bytes up to the first zero.
std::string Text(const std::vector<uint8_t> &block) {
  return std::string(block.begin(), std::find(block.begin(), block.end(), 0));
}

template <class Camera>
class Zon : public kavtest::CommandCameraTest<Camera, sim::ZonCameraModel> {
 protected:
  Zon() : kavtest::CommandCameraTest<Camera, sim::ZonCameraModel>(0xC993) {}
  // The OUT transfers of request `request`, in order.
  std::vector<std::vector<uint8_t>> Sent(uint8_t request) const {
    std::vector<std::vector<uint8_t>> out;
    for (const sim::Usb3Request &r : this->model->journal())
      if (!r.setup.is_in() && r.setup.request == request) out.push_back(r.data);
    return out;
  }
  size_t Count(uint8_t request) const {
    size_t n = 0;
    for (const sim::Usb3Request &r : this->model->journal()) n += r.setup.request == request;
    return n;
  }
  // A 128-byte reply of the controller.
  void Reply(const std::string &text, size_t size = 128) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.resize(size, 0);
    this->model->reply(0xC3, bytes);
  }
};
using Alone = Zon<ZonAlone>;
using Master = Zon<ZonMaster>;
using Member = Zon<ZonMember>;

// Catches the work mode without the read mode in its last byte, the output of the binned
// modes not 1360 x 1040, the DDR not switched off, the speed sent (the camera has none),
// register 58 left for an array member (or cleared for another camera), and the chamber
// sensors not probed.
TEST_F(Member, SetUpByReadMode) {
  cydev[0].eeprom_mode = 3;
  cydev[0].id.set("KAVZON_3-00c0ffee");
  struct Case {
    uint32_t mode;
    uint32_t w, h;
  };
  for (const Case &c : {Case{0, 2688, 2080}, Case{1, 1344, 1040}, Case{2, 2688, 2080}, Case{3, 1344, 1040}}) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(cam->SetReadMode(handle, c.mode), 0u);
    cam->streammode = 0;
    model->clear_journal();
    ASSERT_EQ(cam->InitChipRegs(handle), 0u);
    EXPECT_EQ(Blocks(), (std::vector<Block>{B({0xA0, 1, 0, 0, 0, 0, uint8_t(c.mode)}), B({0xA7, 1}), B({0xA9, 0})}));
    EXPECT_EQ(model->writes(), (std::vector<sim::RegWrite>{Fpga(35, 0), Fpga(35, 1), Fpga(58, 0)}));
    EXPECT_NE(model->position(0xD5, 2), sim::Usb3CameraModel::npos);
    EXPECT_NE(model->position(0xD5, 7), sim::Usb3CameraModel::npos);
    EXPECT_EQ((std::vector<uint32_t>{cam->ccdimagew, cam->ccdimageh}), (std::vector<uint32_t>{c.w, c.h}));
    EXPECT_STREQ(GetKAVRINLastError(), "have no function support");
  }
  EXPECT_EQ(cam->SetReadMode(handle, 4), KAVRIN_ERROR);
  EXPECT_EQ(cam->currentReadMode, 3u);
  cydev[0].id.set(kavtest::kUsb3CameraId);
  model->clear_journal();
  ASSERT_EQ(cam->InitChipRegs(handle), 0u);
  EXPECT_EQ(model->writes(), (std::vector<sim::RegWrite>{Fpga(35, 0), Fpga(35, 1)}));
}

// Catches a role's capability answered from another role's table, a refusal without its
// last error, and the general table's answers (no speed, 3 x 3 yes, 4 x 4 no) missing.
TEST_F(Master, CapabilitiesByRole) {
  EXPECT_EQ(cam->IsChipHasFunction(CONTROL_CFWPORT), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "array cam have no CFW support");
  EXPECT_EQ(cam->IsChipHasFunction(CONTROL_GAIN), 0u);
  EXPECT_STREQ(GetKAVRINLastError(), "have no function support");
  EXPECT_EQ(cam->IsChipHasFunction(CAM_GPS), 0u);  // whatever the detection says
  EXPECT_EQ(cam->IsChipHasFunction(CONTROL_COOLER), 0u);
  EXPECT_EQ(cam->IsChipHasFunction(CAM_HUMIDITY), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "have no humidity sensor");
  EXPECT_EQ(cam->IsChipHasFunction(CONTROL_SPEED), KAVRIN_ERROR);
  EXPECT_EQ(cam->IsChipHasFunction(CAM_BIN3X3MODE), 0u);
  EXPECT_EQ(cam->SetChipBinMode(handle, 4, 4), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "have no function support");
  double min = -1, max = -1, step = -1;
  ASSERT_EQ(cam->GetControlMinMaxStepValue(CONTROL_SPEED, &min, &max, &step), 0u);
  EXPECT_EQ((std::vector<double>{min, max, step}), (std::vector<double>{0, 2, 1}));
  ASSERT_EQ(cam->GetControlMinMaxStepValue(CONTROL_GAIN, &min, &max, &step), 0u);
  EXPECT_EQ(max, 420);
}

TEST_F(Member, CapabilitiesByRole) {
  EXPECT_EQ(cam->IsChipHasFunction(CONTROL_CURTEMP), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "array slave cam have no function support");
  EXPECT_EQ(cam->IsChipHasFunction(CAM_GPS), KAVRIN_ERROR);
  EXPECT_EQ(cam->IsChipHasFunction(CONTROL_EXPOSURE), 0u);
  EXPECT_STREQ(GetKAVRINLastError(), "have no function support");
}

// Catches regions of the binned read modes given the all-pixel rows, the left margin not
// added, gains above 420 sent, and the digital gain other than 16.
TEST_F(Alone, RegionsGainsAndMemoryLength) {
  ASSERT_EQ(cam->SetReadMode(handle, 3), 0u);
  cam->streammode = 1;
  ASSERT_EQ(cam->InitChipRegs(handle), 0u);
  model->clear_journal();
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 1344, 1040), 0u);
  EXPECT_EQ(Blocks(), std::vector<Block>{kavtest::Window({1040, 0})});
  EXPECT_EQ((std::vector<uint32_t>{cam->chipoutputsizex, cam->chipoutputsizey, cam->roixstart, cam->roiystart}),
            (std::vector<uint32_t>{1360, 1040, 8, 0}));
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 1345, 1040), KAVRIN_ERROR);
  ASSERT_EQ(cam->SetReadMode(handle, 0), 0u);
  cam->streammode = 0;
  ASSERT_EQ(cam->InitChipRegs(handle), 0u);
  ASSERT_EQ(cam->SetChipResolution(handle, 100, 10, 2588, 2070), 0u);
  EXPECT_EQ((std::vector<uint32_t>{cam->chipoutputsizex, cam->chipoutputsizey, cam->roixstart, cam->roiystart}),
            (std::vector<uint32_t>{2704, 2080, 108, 10}));
  ExpectGainBlocks({{420, B({0xA4, 0x01, 0xA4, 0, 16, 0, 0, 0, 16, 0, 0, 0, 16})}, {421, {}}});
  cam->IsColor = 1;
  EXPECT_GE(cam->GetChipMemoryLength(), 18338160u);
  EXPECT_GE(uint64_t{cam->GetChipMemoryLength()}, 2688ull * 2080 * 2 * 3);
}

// Catches the slave exposure not scaled by 10, a scaled time that wraps in 32 bits sent
// (it must be refused with nothing sent), and the schedule's other registers.
TEST_F(Alone, SlaveScheduleScaledByTen) {
  ASSERT_EQ(cam->SetGPSSlaveModeParameter(handle, 1, 2, 3, 4, 1000), 0u);
  const std::vector<sim::RegWrite> w = model->writes();
  ASSERT_GE(w.size(), 4u);
  EXPECT_EQ(std::vector<sim::RegWrite>(w.begin(), w.begin() + 4),
            (std::vector<sim::RegWrite>{Fpga2(14, 0), Fpga2(15, 0), Fpga2(16, 0x27), Fpga2(17, 0x10)}));
  model->clear_journal();
  EXPECT_EQ(cam->SetGPSSlaveModeParameter(handle, 1, 2, 3, 4, 429496730), KAVRIN_ERROR);
  EXPECT_TRUE(model->journal().empty());
  EXPECT_STRNE(GetKAVRINLastError(), "");
  EXPECT_EQ(cam->SetGPSSlaveModeParameter(handle, 1, 2, 3, 4, 429496729), 0u);
}

// Catches a stand-alone camera sending text commands (it cools through 0xF2, 0xF3, 0xF4 as
// the base does).
TEST_F(Alone, CoolsAsTheBaseDoes) {
  ASSERT_EQ(cam->AutoTempControl(handle, -10), 0u);
  ASSERT_EQ(cam->SetChipCoolPWM(handle, 100), 0u);
  EXPECT_EQ(Sent(0xF3), (std::vector<std::vector<uint8_t>>{{1, 0, 107}}));
  EXPECT_EQ(Sent(0xF4).size(), 2u);
  EXPECT_EQ(Count(0xC1), 0u);
}

// Catches cooling sent by a member that is not the master.
TEST_F(Member, SendsNoCooling) {
  EXPECT_EQ(cam->SetChipCoolPWM(handle, 100), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "unknown KAVZON sub-model");
  EXPECT_EQ(cam->AutoTempControl(handle, -10), KAVRIN_ERROR);
  cam->currentTEMP = 3.5;
  EXPECT_EQ(cam->GetChipCoolTemp(handle), 3.5);
  EXPECT_TRUE(model->journal().empty());
}

// Catches texts other than the controller's (the power with six significant digits of a
// single-precision percentage, a whole number without decimals, the target with four
// decimals and the fixed constants), blocks of another length, the -39 limit, and a
// refused or failed target kept so that asking again sends nothing.
TEST_F(Master, CoolerTexts) {
  for (double p : {100.0, 255.0, 0.0, 51.0}) ASSERT_EQ(cam->SetChipCoolPWM(handle, p), 0u);
  ASSERT_EQ(cam->AutoTempControl(handle, -10), 0u);
  ASSERT_EQ(cam->AutoTempControl(handle, 5.5), 0u);
  const std::vector<std::vector<uint8_t>> sent = Sent(0xC1);
  ASSERT_EQ(sent.size(), 6u);
  for (const auto &b : sent) EXPECT_EQ(b.size(), 128u);
  EXPECT_EQ(Text(sent[0]), "{\"cmd_id\":823,\"clp\":39.2157}");
  EXPECT_EQ(Text(sent[1]), "{\"cmd_id\":823,\"clp\":100}");
  EXPECT_EQ(Text(sent[2]), "{\"cmd_id\":823,\"clp\":0}");
  EXPECT_EQ(Text(sent[3]), "{\"cmd_id\":823,\"clp\":20}");
  EXPECT_EQ(Text(sent[4]), "{\"cmd_id\":804,\"t\":-10.0000,\"p\":0.3300,\"i\":0.0000,\"d\":2}");
  EXPECT_EQ(Text(sent[5]), "{\"cmd_id\":804,\"t\":5.5000,\"p\":0.3300,\"i\":0.0000,\"d\":2}");
  EXPECT_EQ(Count(0xF3) + Count(0xF4), 0u);

  model->clear_journal();
  EXPECT_EQ(cam->AutoTempControl(handle, 5.5), 0u);  // the target in force: nothing sent
  EXPECT_EQ(cam->AutoTempControl(handle, -40), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "ttemp too low,lowest -39");
  EXPECT_EQ(cam->AutoTempControl(handle, -40), KAVRIN_ERROR);
  // Values the C API refuses before they come here: no text holds them either.
  for (double bad : {std::nan(""), HUGE_VAL}) {
    EXPECT_EQ(cam->AutoTempControl(handle, bad), KAVRIN_ERROR);
    EXPECT_EQ(cam->SetChipCoolPWM(handle, bad), KAVRIN_ERROR);
  }
  EXPECT_TRUE(model->journal().empty());

  model->answer({0x40, 0xC1, -1, -1}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_NE(cam->AutoTempControl(handle, -20), 0u);
  EXPECT_EQ(cam->AutoTempControl(handle, -20), 0u);  // sent again, and taken this time
  EXPECT_EQ(Sent(0xC1).size(), 2u);
  EXPECT_EQ(cam->targetTEMP, -20);
  EXPECT_EQ(cam->flagtempauto, 1);
}

// Catches command 104 sent in other than 16 bytes, a reply read as a C string or past its
// 128 bytes, malformed replies changing the temperature or power, and a failed read not
// answering 4294967295.0.
TEST_F(Master, ReplyOfTheTemperatureRead) {
  Reply("{\"idx\":3,\"temp\":-12345,\"c_r\":40}");
  EXPECT_DOUBLE_EQ(cam->GetChipCoolTemp(handle), -12.345);
  EXPECT_DOUBLE_EQ(cam->currentTEMP, -12.345);
  EXPECT_DOUBLE_EQ(cam->currentPWM, 102);
  const std::vector<std::vector<uint8_t>> sent = Sent(0xC1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), 16u);
  EXPECT_EQ(Text(sent[0]), "{\"cmd_id\":104}");

  const std::string long_reply = "{\"idx\":3,\"temp\":-5000,\"c_r\":10" + std::string(97, ' ') + "}";
  ASSERT_EQ(long_reply.size(), 128u);
  for (const std::string &bad : {std::string("{}"), std::string("\"temp\":-5000,\"idx\":1"),
                                 std::string("{\"idx\":3,\"temp\":\"cold\",\"c_r\":40}"),
                                 std::string("{\"idx\":3,\"c_r\":40,\"x\":1}")}) {
    SCOPED_TRACE(bad);
    Reply(bad);
    EXPECT_DOUBLE_EQ(cam->GetChipCoolTemp(handle), -12.345);
    EXPECT_DOUBLE_EQ(cam->currentPWM, 102);
  }
  // 128 bytes without a zero: the text is those 128 bytes, nothing after them.
  Reply(long_reply);
  EXPECT_DOUBLE_EQ(cam->GetChipCoolTemp(handle), -5.0);
  EXPECT_DOUBLE_EQ(cam->currentPWM, 25.5);

  model->answer({0xC0, 0xC3, -1, -1}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_EQ(cam->GetChipCoolTemp(handle), 4294967295.0);
  EXPECT_DOUBLE_EQ(cam->currentTEMP, -5.0);
}

// ---- The array master through the C API ----

// The member of mode 1, the array master, found by the scan on its own and opened through the
// C API; its cooler texts go over USB.
class MasterApi : public kavtest::CommandScanTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenMember(0xC993, zon, 1, "KAVZON_1-"));
    ASSERT_NE(dynamic_cast<KAVZON *>(&cam()), nullptr);
  }
  // The texts of the 0xC1 transfers, in order.
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const sim::Usb3Request &r : zon->journal())
      if (!r.setup.is_in() && r.setup.request == 0xC1) out.push_back(Text(r.data));
    return out;
  }
  // The controller's next reply, in its 128 bytes.
  void Reply(const std::string &text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.resize(128, 0);
    zon->reply(0xC3, bytes);
  }
  std::shared_ptr<sim::ZonCameraModel> zon = std::make_shared<sim::ZonCameraModel>();
};

// Catches a string ("-5000", "nan", "inf"), a number beyond the double range or a value of
// another kind taken as the temperature or power, and such a reply not logged.
TEST_F(MasterApi, RepliesWithoutUsableValuesKeepTemperatureAndPower) {
  kavtest::cooler::ExpectHostileRepliesKeepTheValues(handle, cam(), [&](const std::string &text) { Reply(text); });
}

// Catches a power or target that no text carries sent as "inf", "nan" or out of range, one
// that changes the target or regulation flag, and the -39 limit moved either way.
TEST_F(MasterApi, PowersAndTargetsNoTextCarriesAreRefused) {
  kavtest::cooler::ExpectHostileValuesRefused(handle, cam(), "ttemp too low,lowest -39", [&] { return Texts(); });
}

}  // namespace
