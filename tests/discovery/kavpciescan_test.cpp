// The PCIe part of the deep scan on the simulated card: which channel pairs are probed, which
// cameras are taken, their type codes and identifiers, and what a later scan leaves alone.
#include "discovery/kavpciescan.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/kavslotaccess.h"
#include "api/kavslotrelease.h"
#include "camera/kavbase.h"
#include "core/kavlog.h"
#include "kavrin.h"
#include "sim/bus/bus.h"
#include "sim/pcie/fpga_sim.h"
#include "support/logs.h"
#include "support/pcie_camera.h"
#include "support/spy_cameras.h"
#include "support/test_env.h"
#include "transport/kavpciedevice.h"
#include "transport/kavpciehandle.h"
#include "transport/pciedataprocess.h"

using kavtest::PcieIdentity;
using kavtest::LogCapture;

namespace {

constexpr int kCard = 3;

// The cards as the start leaves them, without the rest of the start.
class PcieScan : public ::testing::Test {
 protected:
  void SetUp() override {
    gl_msgEnable = false;
    sim::bus().reset();
    fpgasim::reset();
    for (uint32_t i = 0; i < KAVRIN_DEVICE_SLOTS; ++i) ResetDeviceSlot(i);
  }
  void TearDown() override {
    for (uint32_t i = 0; i < KAVRIN_DEVICE_SLOTS; ++i) {
      if (cydev[i].usbtype == KAVCAM::PCIE) kavrin_release_pcie_handle(cydev[i].handle.exchange(nullptr));
      cydev[i].handle = nullptr;
      cydev[i].vade.reset();
    }
    for (KAVPCIEDEVICE *&card : pPCIEDev) {
      delete card;
      card = nullptr;
    }
  }
  // Opens the listed cards into the card table.
  void UseCards() {
    ASSERT_EQ(fpga_list(&pcie_fpga_info), 0);
    for (int i = 0; i < pcie_fpga_info.num_fpgas; ++i) {
      pPCIEDev[i] = new KAVPCIEDEVICE;
      ASSERT_NE(pPCIEDev[i]->Open(pcie_fpga_info.id[i]), nullptr);
    }
  }
  // The control channels that saw a probe (its first register-1 write included).
  static std::set<int> ProbedChannels(int card) {
    std::set<int> out;
    for (const auto &s : fpgasim::sends(card))
      if (s.channel != 0) out.insert(s.channel);
    return out;
  }
  static std::vector<uint32_t> PcieSlots() {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < KAVRIN_DEVICE_SLOTS; ++i)
      if (cydev[i].usbtype == KAVCAM::PCIE && cydev[i].cam_conn_status == CAM_CONN_STATUS_TO_PC) out.push_back(i);
    return out;
  }

  kavtest::UseClock<kavtest::ManualClock> clock;
};

TEST_F(PcieScan, PairsAreProbedByTheCardsChannelCount) {
  struct Case {
    int channels;
    std::set<int> probed;  // control channels
  } cases[] = {{5, {2, 4}}, {3, {2}}, {4, {2, 4}}, {2, {2}}, {1, {}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.channels);
    // The card of the round before is closed while the simulated card still knows it.
    delete pPCIEDev[0];
    pPCIEDev[0] = nullptr;
    fpgasim::reset();
    kavtest::InstallPcieCard(kCard, c.channels);
    UseCards();
    EXPECT_EQ(ScanKAVRINPCIE(), c.probed.empty() ? 0 : -1);  // nobody answers
    EXPECT_EQ(ProbedChannels(kCard), c.probed);
    EXPECT_EQ(fpgasim::resets(kCard), int(c.probed.size()));
    EXPECT_TRUE(PcieSlots().empty());
  }
}

// A card entry without a card object (it did not open) is passed over.
TEST_F(PcieScan, CardsThatDidNotOpenAreSkipped) {
  kavtest::InstallPcieCard(kCard, 5);
  ASSERT_EQ(fpga_list(&pcie_fpga_info), 0);
  EXPECT_EQ(ScanKAVRINPCIE(), 0);
  EXPECT_TRUE(fpgasim::sends(kCard).empty());
}

TEST_F(PcieScan, OnlyTheMakersVendorIdIsTakenWithTheRemappedTypeCode) {
  kavtest::InstallPcieCard(kCard, 9);
  kavtest::AddPcieTestType(0xC414, "KAVODRA-");
  kavtest::AddPcieTestType(0xD414, "KAVODRAARR-", 0x6618D414);
  PcieIdentity other;
  other.vid = 0x1618;
  other.pid = 0xC414;
  kavtest::PlugPcieCamera(kCard, 1, other);
  PcieIdentity member;
  member.pid = 0xC414;
  member.mode = 3;
  member.camid[0] = 0xA;
  kavtest::PlugPcieCamera(kCard, 3, member);
  PcieIdentity single;
  single.pid = 0xC414;
  single.mode = 1;
  single.camid[0] = 0xB;
  kavtest::PlugPcieCamera(kCard, 5, single);
  PcieIdentity unknown;
  unknown.pid = 0x7777;  // no class for its code: refused by the factory
  kavtest::PlugPcieCamera(kCard, 7, unknown);
  UseCards();
  numdev = 0;

  LogCapture log;
  ScanKAVRINPCIE();
  EXPECT_TRUE(log.contains("KAVRIN|KAVRIN|CheckPCIECamara|ret = -1"));
  EXPECT_TRUE(log.contains("KAVRIN|KAVRIN|ScanKAVRIN|CheckPCIECamara warning  "));
  EXPECT_TRUE(log.contains("KAVRIN|KAVRIN|ScanKAVRIN|InitKAVRINClass ERROR"));
  EXPECT_TRUE(log.contains("KAVRIN|KAVRIN|ScanKAVRIN|scan pcie camera numdev = 2"));

  ASSERT_EQ(PcieSlots(), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(cydev[0].id.str(), kavtest::PcieId(member, "KAVODRAARR-"));
  EXPECT_EQ(cydev[0].vade->camtype, 0x6618D414u);
  EXPECT_EQ(cydev[0].eeprom_mode, 3);
  EXPECT_EQ(cydev[1].id.str(), kavtest::PcieId(single, "KAVODRA-"));
  EXPECT_EQ(cydev[1].vade->camtype, 0x6618C414u);
  for (uint32_t i : {0u, 1u}) {
    const CyDev &slot = cydev[i];
    auto *pcie = static_cast<KAVPCIEHANDLE *>(slot.handle.load());
    ASSERT_NE(pcie, nullptr);
    EXPECT_EQ(pcie->data_ch, i == 0 ? 3 : 5);
    EXPECT_EQ(pcie->ctrl_ch, pcie->data_ch + 1);
    EXPECT_EQ(pcie->card, pPCIEDev[0]);
    EXPECT_NE(pcie->ring, nullptr);
    EXPECT_EQ(slot.pcieDev, pPCIEDev[0]);
    EXPECT_EQ(slot.vid, 0x6618);
    EXPECT_EQ(slot.pid, 0xC414);
    EXPECT_EQ(slot.devType, KAVCAM::PCIE);
    EXPECT_EQ(slot.vade->usbtype, KAVCAM::PCIE);
    EXPECT_EQ(slot.isopen, 0);
  }
  EXPECT_EQ(numdev, 2u);
  // The refused camera left its slot free.
  EXPECT_TRUE(cydev[2].id.empty());
  EXPECT_FALSE(cydev[2].vade);
  EXPECT_EQ(cydev[2].handle.load(), nullptr);
}

TEST_F(PcieScan, TypeCodeRemapsOnlyTheArrayModesOfOneModel) {
  struct Case {
    uint16_t pid;
    uint8_t mode;
    uint32_t code;
  } cases[] = {
      {0xC414, 0, 0x6618C414}, {0xC414, 1, 0x6618C414}, {0xC414, 2, 0x6618D414}, {0xC414, 3, 0x6618D414},
      {0xC414, 5, 0x6618D414}, {0xC414, 6, 0x6618C414}, {0xC462, 3, 0x6618C462}, {0x0345, 0, 0x66180345},
  };
  for (const Case &c : cases) {
    KAVPCIEHANDLE h;
    h.vid = 0x6618;
    h.pid = c.pid;
    h.eeprom_mode = c.mode;
    EXPECT_EQ(KAVRINPCIESeriesMatch(0, &h), c.code) << std::hex << c.pid << " mode " << int(c.mode);
  }
}

// The identifier: at most 16 characters of the prefix, then the first hex digit of id bytes
// 0..14 and the whole of byte 15.
TEST_F(PcieScan, IdentifierFromTheCameraId) {
  kavtest::InstallPcieCard(kCard, 5);
  kavtest::AddPcieTestType(0x4043);
  kavtest::AddPcieTestType(0xC462, "KAVAVERYLONGPREFIX-");
  PcieIdentity a;
  a.camid = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  kavtest::PlugPcieCamera(kCard, 1, a);
  PcieIdentity b;
  b.pid = 0xC462;
  b.camid = {0x66, 0x18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05};
  kavtest::PlugPcieCamera(kCard, 3, b);
  UseCards();
  ScanKAVRINPCIE();
  EXPECT_EQ(cydev[0].id.str(), "KAVPCIET-12468ace012345677");
  EXPECT_EQ(cydev[1].id.str(), "KAVAVERYLONGPREF6100000000000005");
}

TEST_F(PcieScan, FullSlotTableAddsNothingAndChangesNoSlot) {
  kavtest::InstallPcieCard(kCard, 3);
  kavtest::AddPcieTestType(0x4043);
  kavtest::PlugPcieCamera(kCard, 1, {});
  UseCards();
  auto record = std::make_shared<kavtest::CameraRecord>();
  for (uint32_t i = 0; i < KAVRIN_DEVICE_SLOTS; ++i)
    kavtest::PlaceCamera(i, std::make_shared<kavtest::TestCamera>(record), ("USB-" + std::to_string(i)).c_str(),
                         kavtest::FakeHandle(0x100 + i));
  ScanKAVRINPCIE();
  for (uint32_t i = 0; i < KAVRIN_DEVICE_SLOTS; ++i) {
    EXPECT_EQ(cydev[i].id.str(), "USB-" + std::to_string(i));
    EXPECT_EQ(cydev[i].handle.load(), kavtest::FakeHandle(0x100 + i));
    EXPECT_EQ(cydev[i].usbtype, KAVCAM::LIBUSB);
    cydev[i].usbtype = 0;  // not PCIe: the fixture must not release these handles
  }
  EXPECT_EQ(kavtest::PcieCalls::Get().built, 0);
}

// Every deep scan used to probe every pair again: the card was reset under the opened camera
// and its pair registered in a second slot.
TEST_F(PcieScan, LaterScanLeavesHeldPairsAndTheCardOfAnOpenCameraAlone) {
  kavtest::InstallPcieCard(kCard, 5);
  kavtest::AddPcieTestType(0x4043);
  auto held = kavtest::PlugPcieCamera(kCard, 1, {});
  UseCards();
  ScanKAVRINPCIE();
  ASSERT_EQ(PcieSlots(), std::vector<uint32_t>{0});
  void *handle = cydev[0].handle.load();
  const size_t commands = held->vendor_commands().size();
  const int resets = fpgasim::resets(kCard);

  // Found and closed: the card may be reset for the empty pair, the held pair is not probed.
  ScanKAVRINPCIE();
  EXPECT_EQ(PcieSlots(), std::vector<uint32_t>{0});
  EXPECT_EQ(cydev[0].handle.load(), handle);
  EXPECT_EQ(held->vendor_commands().size(), commands);
  EXPECT_EQ(fpgasim::resets(kCard), resets + 1);

  // Opened: no reset at all, and a camera plugged meanwhile on the free pair is still found.
  cydev[0].isopen = 1;
  cydev[0].cam_conn_status = CAM_CONN_STATUS_TO_SDK;
  PcieIdentity late;
  late.camid[0] = 0xC;
  kavtest::PlugPcieCamera(kCard, 3, late);
  const size_t sends = fpgasim::sends(kCard, 2).size();
  ScanKAVRINPCIE();
  EXPECT_EQ(fpgasim::resets(kCard), resets + 1);
  EXPECT_EQ(fpgasim::sends(kCard, 2).size(), sends);
  EXPECT_EQ(cydev[0].handle.load(), handle);
  ASSERT_EQ(cydev[1].usbtype, KAVCAM::PCIE);
  EXPECT_EQ(cydev[1].id.str(), kavtest::PcieId(late));
  EXPECT_EQ(static_cast<KAVPCIEHANDLE *>(cydev[1].handle.load())->data_ch, 3);
}

// The whole road: the start finds the camera behind the card, the API opens it with its
// handle object as the camera handle, and the release frees handle and ring.
TEST(PcieScanStart, StartFindsAndOpensAPcieCamera) {
  kavtest::UseClock<kavtest::ScaledClock> clock;
  kavtest::TestDir dir;
  gl_msgEnable = false;
  sim::bus().reset();
  fpgasim::reset();
  kavtest::InstallPcieCard(kCard, 3);
  kavtest::AddPcieTestType(0x4043);
  PcieIdentity who;
  kavtest::PlugPcieCamera(kCard, 1, who);
  ASSERT_EQ(InitKAVRINResource(), 0u);
  ASSERT_TRUE(kavtest::WaitForListener());
  ASSERT_EQ(ScanKAVRIN(), 1u);
  char id[32] = {};
  ASSERT_EQ(GetKAVRINId(0, id), 0u);
  EXPECT_EQ(std::string(id), kavtest::PcieId(who));

  void *handle = OpenKAVRIN(id);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle, cydev[0].handle.load());
  EXPECT_EQ(static_cast<KAVPCIEHANDLE *>(handle)->data_ch, 1);
  EXPECT_EQ(cydev[0].cam_conn_status, CAM_CONN_STATUS_TO_SDK);
  EXPECT_EQ(CloseKAVRIN(handle), 0u);
  EXPECT_EQ(cydev[0].handle.load(), handle);  // a PCIe camera keeps its handle object when closed
  EXPECT_EQ(cydev[0].cam_conn_status, CAM_CONN_STATUS_TO_PC);
}

}  // namespace
