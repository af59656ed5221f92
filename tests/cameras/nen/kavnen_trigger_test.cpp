// The large-format family's trigger and auxiliary commands on its simulated camera: the
// trigger's register sequences with their pauses on the manual clock, the one-sided
// switches, the filter count, the names, the timing block, the FPGA's temperature and
// watchdog and the chamber pump.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cameras/nen/kavnenc.h"
#include "cameras/nen/kavnenm.h"
#include "kavrin.h"
#include "sim/usb3/nen_model.h"
#include "support/command_blocks.h"
#include "support/usb3_camera.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::Fpga;
using Writes = std::vector<sim::RegWrite>;

template <uint32_t Variant>
class NenVariant : public KAVNENM {
 public:
  NenVariant() : KAVNENM(1, Variant) {}
};

template <class Camera>
class NenCommands : public kavtest::Usb3CameraTest<Camera, sim::NenModel> {
 protected:
  NenCommands() { this->pid = 0xC601; }
  // The FPGA writes since the journal was cleared.
  Writes Fpgas() const {
    Writes out;
    for (const sim::RegWrite &w : this->model->writes())
      if (w.space == sim::Space::Fpga) out.push_back(w);
    return out;
  }
  // The times (ms, manual clock) of the writes to FPGA register `reg`.
  std::vector<uint64_t> TimesOf(uint16_t reg) const {
    std::vector<uint64_t> out;
    for (const sim::Usb3Request &r : this->model->journal())
      for (const sim::RegWrite &w : sim::DecodeWrites(r.setup, r.data))
        if (w.space == sim::Space::Fpga && w.reg == reg) out.push_back(r.at_us / 1000);
    return out;
  }
};
using NenTrigger = NenCommands<NenVariant<0>>;

// The writes of the trigger's switch-on after the trigger value: the window, the filter count
// of `count`, the strobe.
Writes WindowCountStrobe(uint32_t count) {
  return {Fpga(39, 2),  Fpga(142, 1),          Fpga(50, 1),           Fpga(51, 0),          Fpga(52, 3),
          Fpga(57, 1),  Fpga(144, 0),          Fpga(145, count >> 24), Fpga(146, (count >> 16) & 0xFF),
          Fpga(147, (count >> 8) & 0xFF), Fpga(148, count & 0xFF), Fpga(35, 0), Fpga(35, 1), Fpga(35, 0),
          Fpga(35, 1)};
}

// Catches the default count not written first without a filter, the trigger value of the
// interface and filter, the output command missing, and the strobe's pauses.
TEST_F(NenTrigger, SwitchOnThroughBothInterfaces) {
  struct OnCase { uint32_t interface_index; bool filter; Writes head; };
  const OnCase cases[] = {
      {0, false, {Fpga(145, 0), Fpga(146, 0), Fpga(147, 0), Fpga(148, 10), Fpga(58, 12)}},
      {1, true, {Fpga(58, 0x1D)}},
  };
  for (const OnCase &c : cases) {
    SCOPED_TRACE(c.interface_index);
    ASSERT_EQ(cam->SetTrigerInterface(handle, c.interface_index), 0u);
    ASSERT_EQ(cam->SetTrigerFilterOnOff(handle, c.filter), 0u);
    model->clear_journal();
    const uint64_t t0 = kavtime::steady_us() / 1000;
    ASSERT_EQ(cam->SetTrigerFunction(handle, true), 0u);
    Writes want = c.head;
    const Writes tail = WindowCountStrobe(25000);
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(Fpgas(), want);
    EXPECT_EQ(model->blocks(), (std::vector<Bytes>{kavtest::B({0xAB, 1})}));
    EXPECT_EQ(TimesOf(35), (std::vector<uint64_t>{t0, t0 + 200, t0 + 1200, t0 + 1400}));
    EXPECT_EQ(cam->ExternalTriggerMode, 1);
  }
  EXPECT_EQ(cam->SetTrigerInterface(handle, 2), KAVRIN_ERROR);
  EXPECT_EQ(cam->trigerInterface, 1u);
}

// Catches the live mode's input switch left on or written in single-frame mode, and the
// one-sided switches undoing the other side.
TEST_F(NenTrigger, SwitchOffAndTheOneSidedSwitches) {
  const Writes free_running = {Fpga(45, 0), Fpga(46, 0), Fpga(39, 5), Fpga(50, 1), Fpga(51, 0), Fpga(52, 3)};
  for (uint8_t live : {0, 1}) {
    ASSERT_EQ(cam->SetStreamMode(handle, live), 0u);
    model->clear_journal();
    ASSERT_EQ(cam->SetTrigerFunction(handle, false), 0u);
    Writes want = free_running;
    if (live) want.push_back(Fpga(57, 0));
    want.push_back(Fpga(58, 0));
    EXPECT_EQ(Fpgas(), want) << int(live);
    EXPECT_EQ(cam->ExternalTriggerMode, 0);
  }
  // Output only, then input off while the output stays: only the trigger value 4.
  model->clear_journal();
  ASSERT_EQ(cam->SetTrigerOutOnly(handle, true), 0u);
  EXPECT_EQ(Fpgas(), (Writes{Fpga(58, 4), Fpga(39, 2), Fpga(142, 1)}));
  ASSERT_EQ(cam->SetTrigerInOnly(handle, true), 0u);
  EXPECT_EQ(model->blocks(), (std::vector<Bytes>{kavtest::B({0xAB, 1})}));  // none from the input
  model->clear_journal();
  ASSERT_EQ(cam->SetTrigerInOnly(handle, false), 0u);
  EXPECT_EQ(Fpgas(), (Writes{Fpga(58, 4)}));
  // Input on again, then output off: only the output command 0.
  ASSERT_EQ(cam->SetTrigerInOnly(handle, true), 0u);
  model->clear_journal();
  ASSERT_EQ(cam->SetTrigerOutOnly(handle, false), 0u);
  EXPECT_TRUE(Fpgas().empty());
  EXPECT_EQ(model->blocks(), (std::vector<Bytes>{kavtest::B({0xAB, 0})}));
  // Output on while the input is on: the command only.
  model->clear_journal();
  ASSERT_EQ(cam->SetTrigerOutOnly(handle, true), 0u);
  EXPECT_TRUE(Fpgas().empty());
  EXPECT_EQ(cam->trigerOutOnly, 1);
}

// Catches the filter time unclamped (its count wraps) and the output and soft trigger writes.
TEST_F(NenTrigger, FilterTimeOutputAndSoftTrigger) {
  struct FilterCase { uint32_t time, kept, count; };
  for (const FilterCase &c : {FilterCase{0, 1, 25000}, FilterCase{200000, 100000, 2500000000u}}) {
    model->clear_journal();
    ASSERT_EQ(cam->SetTrigerFilterTime(handle, c.time), 0u);
    EXPECT_EQ(cam->trigerFilterTime, c.kept);
    EXPECT_EQ(Fpgas(), (Writes{Fpga(144, 0), Fpga(145, c.count >> 24), Fpga(146, (c.count >> 16) & 0xFF),
                               Fpga(147, (c.count >> 8) & 0xFF), Fpga(148, c.count & 0xFF)}));
  }
  model->clear_journal();
  ASSERT_EQ(cam->EnableTrigerOutA(handle), 0u);
  EXPECT_EQ(Fpgas(), (Writes{Fpga(58, 0), Fpga(45, 0), Fpga(46, 0), Fpga(39, 2), Fpga(142, 1)}));
  model->clear_journal();
  ASSERT_EQ(cam->EnableTrigerOut(handle), 0u);
  EXPECT_EQ(Fpgas(), (Writes{Fpga(58, 4), Fpga(39, 2), Fpga(142, 1)}));
  model->clear_journal();
  const uint64_t t0 = kavtime::steady_us() / 1000;
  ASSERT_EQ(cam->SendSoftTriger2Cam(handle), 0u);
  EXPECT_EQ(TimesOf(35), (std::vector<uint64_t>{t0, t0 + 200}));
  EXPECT_EQ(Fpgas(), (Writes{Fpga(35, 0), Fpga(35, 1)}));
}

// Catches a name copied past its terminator into a buffer just long enough, and the tables'
// ends.
TEST_F(NenTrigger, NamesWithTheirTerminatorOnly) {
  char buf[10];
  std::memset(buf, 0x55, sizeof buf);
  ASSERT_EQ(cam->GetTrigerInterfaceName(handle, 1, buf), 0u);
  EXPECT_STREQ(buf, "SMA Mode");
  EXPECT_EQ(buf[9], 0x55);  // "SMA Mode" and its NUL are 9 bytes
  EXPECT_EQ(cam->GetTrigerInterfaceName(handle, 2, buf), KAVRIN_ERROR);
  EXPECT_STREQ(buf, "NON-EXIST");
  EXPECT_EQ(cam->GetTrigerModeName(handle, 1, buf), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "invalid index,triger mode is not exist");
  uint32_t n = 0;
  cam->GetTrigerInterfaceNumber(handle, &n);
  EXPECT_EQ(n, 2u);
}

// Catches the timing block's words read little-endian or shifted, and the rolling shutter's
// two formulas and its refusal at the image's end.
TEST_F(NenTrigger, TimingBlockAndRollingShutter) {
  Bytes block(64, 0);
  for (size_t i = 0; i < 24; ++i) block[i] = static_cast<uint8_t>(i + 1);
  block[4] = 0, block[5] = 0, block[6] = 0x27, block[7] = 0x10;  // the row period 10000
  block[32] = 0x5A;
  model->reply(0xD5, block, 14);
  double offset = -1;
  uint8_t flag = 0;
  std::vector<uint32_t> w(7, 0);
  ASSERT_EQ(cam->GetPreciseExposureInfo(handle, &w[0], &w[1], &w[2], &w[3], &w[4], &w[5], &flag), 0u);
  w[6] = flag;  // the flag byte behind the six words
  EXPECT_EQ(w, (std::vector<uint32_t>{0x01020304, 10000, 0x090A0B0C, 0x0D0E0F10, 0x11121314, 0x15161718, 0x5A}));
  ASSERT_EQ(cam->GetRollingShutterEndOffset(handle, 100, &offset), 0u);
  EXPECT_DOUBLE_EQ(offset, 2 * (10000.0 * ((142 >> 1) + 1) / 1000) + 73.75);
  ASSERT_EQ(cam->SetReadMode(handle, 8), 0u);
  ASSERT_EQ(cam->GetRollingShutterEndOffset(handle, 100, &offset), 0u);
  EXPECT_DOUBLE_EQ(offset, 10000.0 * 143 / 1000 + 112.777);
  offset = -1;
  EXPECT_EQ(cam->GetRollingShutterEndOffset(handle, 6422, &offset), KAVRIN_ERROR);
  EXPECT_EQ(offset, -1);
}

// Catches the temperature's bytes swapped, the watchdog fed on a camera that has none in its
// offer, and the pump on the wrong variant.
TEST_F(NenTrigger, TemperatureWatchdogAndPumpRefusal) {
  model->set_fpga_read(208, {0x00});
  model->set_fpga_read(209, {0x02});
  double t = 0;
  ASSERT_EQ(cam->GetFPGATemp(handle, &t), 0u);
  EXPECT_DOUBLE_EQ(t, 512.0 * 693 / 1024 - 265);
  model->clear_journal();
  cam->FeedWatchDogFPGA(handle);
  EXPECT_EQ(Fpgas(), (Writes{Fpga(103, 1), Fpga(103, 0)}));
  EXPECT_EQ(cam->IsChipHasFunction(CAM_WATCH_DOG_FPGA), KAVRIN_ERROR);
  model->clear_journal();
  EXPECT_EQ(cam->SetChamberCyclePump(handle, 3), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "only GUXNENM support this function");
  EXPECT_TRUE(model->journal().empty());
  uint8_t version[4] = {9, 9, 9, 9};
  EXPECT_EQ(cam->GetFPGAVersion(handle, 1, version), KAVRIN_ERROR);
  EXPECT_EQ(std::vector<uint8_t>(version, version + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
}

// Catches the burst switch's memory clear out of order or without its pauses, frames still
// dropped after a change in burst mode, and the numbers' bytes.
TEST_F(NenTrigger, BurstOverUsb) {
  const uint64_t t0 = kavtime::steady_us() / 1000;
  ASSERT_EQ(cam->EnableBurstMode(handle, true), 0u);
  EXPECT_EQ(Fpgas(), (Writes{Fpga(57, 1), Fpga(35, 0), Fpga(1, 0), Fpga(1, 1), Fpga(63, 1), Fpga(63, 0), Fpga(1, 0),
                             Fpga(1, 1), Fpga(63, 1), Fpga(63, 0)}));
  EXPECT_EQ(TimesOf(63), (std::vector<uint64_t>{t0 + 100, t0 + 100, t0 + 200, t0 + 200}));
  EXPECT_EQ(kavtime::steady_us() / 1000, t0 + 700);
  EXPECT_EQ(cam->specialdropbychip, 0);
  EXPECT_EQ(cam->burstmode, 1);
  struct NumberCase { std::function<uint32_t()> set; Writes want; };
  const NumberCase cases[] = {
      {[&] { return cam->BurstModeStart(handle, 7); }, {Fpga(50, 7)}},
      {[&] { return cam->BurstModeEnd(handle, 300); }, {Fpga(51, 1), Fpga(52, 44)}},
      {[&] { return cam->SetBurstModePatchNumber(handle, 0x01020304); },
       {Fpga(41, 1), Fpga(42, 2), Fpga(43, 3), Fpga(44, 4)}},
      {[&] { return cam->EnableBurstCountFun(handle, true); }, {Fpga(56, 1)}},
      {[&] { return cam->SetBurstIDLE(handle); },
       {Fpga(63, 0), Fpga(63, 1), Fpga(63, 0), Fpga(1, 1), Fpga(1, 0), Fpga(1, 1), Fpga(35, 0)}},
      {[&] { return cam->ReleaseBurstIDLE(handle); }, {Fpga(35, 1)}},
      {[&] { return cam->RereadBurstFrame(handle); }, {Fpga(69, 1), Fpga(69, 0)}},
      {[&] { return cam->EnableBurstMode(handle, false); }, {Fpga(57, 0)}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    model->clear_journal();
    EXPECT_EQ(cases[i].set(), 0u) << "case " << i;
    EXPECT_EQ(Fpgas(), cases[i].want) << "case " << i;
  }
  EXPECT_EQ(cam->burststart + cam->burstend, 307u);
  EXPECT_EQ(cam->specialdropbychip, 1);
  EXPECT_EQ(cam->burstmode, 0);
  EXPECT_EQ(cam->ResetFrameCounter(handle), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "function not implemented");
}

using NenPump = NenCommands<NenVariant<5>>;

// Catches the pump's values swapped, and an unknown mode sent.
TEST_F(NenPump, OnOffAndAnUnknownMode) {
  ASSERT_EQ(cam->SetChamberCyclePump(handle, 3), 0u);
  ASSERT_EQ(cam->SetChamberCyclePump(handle, 4), 0u);
  EXPECT_EQ(cam->SetChamberCyclePump(handle, 1), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "invalid param");
  EXPECT_EQ(Fpgas(), (Writes{Fpga(212, 3), Fpga(212, 2)}));
}

}  // namespace
