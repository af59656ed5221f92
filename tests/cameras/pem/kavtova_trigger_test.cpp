// KAVTOVA's trigger group on the simulated camera of its family: the input armed and disarmed
// on both interfaces with the filter on and off (the exact order of the FPGA writes, the
// restart pulses and their pauses on the manual clock), the filter count, the trigger value
// accumulating over the output and the input, the soft trigger, and the trigger's names.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cameras/pem/kavdualgain_fixture.h"
#include "cameras/pem/kavtova.h"

namespace {

constexpr uint16_t kTovaProduct = sim::TovaCameraModel::kProduct;

class TovaTrigger : public kavtest::DualGainTest<KAVTOVA, sim::TovaCameraModel, kTovaProduct, 25, 8, 12> {
 protected:
  // The requests since the journal was cleared, as "<register>=<value>" for an FPGA write and
  // "block <code> <first byte>" for a command block, each after "+<ms>" when it came that many
  // milliseconds of the clock after the one before.
  std::vector<std::string> Steps() const {
    std::vector<std::string> out;
    uint64_t last = 0;
    for (const sim::Usb3Request &r : model->journal()) {
      std::string step;
      if (!out.empty() && r.at_us - last >= 1000) step = "+" + std::to_string((r.at_us - last) / 1000) + " ";
      last = r.at_us;
      if (r.setup.request == 0xB9)
        step += std::to_string(r.setup.index) + "=" + std::to_string(r.setup.value);
      else if (r.setup.request == 0xD1 && r.data.size() > 1)
        step += "block " + std::to_string(r.data[0]) + " " + std::to_string(r.data[1]);
      else
        step += r.text();
      out.push_back(step);
    }
    return out;
  }
  // The filter count's writes for `count`: register 144 = 0, then 145 to 148.
  static std::vector<std::string> Filter(uint32_t count) {
    return {"144=0", "145=" + std::to_string(count >> 24), "146=" + std::to_string(count >> 16 & 0xFF),
            "147=" + std::to_string(count >> 8 & 0xFF), "148=" + std::to_string(count & 0xFF)};
  }
};

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Catches the writes of the armed input out of order or missing, the trigger value without
// its filter bit or its SMA bit (or the SMA bit on GPIO), the filter count not sent, the
// restart's pulses without their pauses, and the external-trigger mode not entered.
TEST_F(TovaTrigger, InputArmedOnEachInterfaceWithAndWithoutTheFilter) {
  const struct {
    uint32_t interface;
    bool filter;
    uint8_t first, last;  // the trigger value written first and at the end
  } cases[] = {{0, true, 13, 0x1D}, {0, false, 12, 0x1C}, {1, true, 13, 13}, {1, false, 12, 12}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.interface) + (c.filter ? " filter" : ""));
    ASSERT_EQ(cam->SetTrigerInterface(handle, c.interface), 0u);
    ASSERT_EQ(cam->SetTrigerFilterOnOff(handle, c.filter), 0u);
    model->clear_journal();
    ASSERT_EQ(cam->SetTrigerFunction(handle, true), 0u);
    std::vector<std::string> want = Join(
        {{"58=" + std::to_string(c.first), "block 171 1", "39=2", "142=1", "50=1", "51=0", "52=3", "57=1"},
         Filter(25000),
         {"35=0", "+200 35=1", "+1000 35=0", "+200 35=1"}});
    if (c.interface == 0) want.push_back("58=" + std::to_string(c.last));
    EXPECT_EQ(Steps(), want);
    EXPECT_EQ(cam->trigerValue, c.last);
    EXPECT_EQ(cam->ExternalTriggerMode, 1);
  }
}

// Catches the disarming writes out of order, register 57 cleared in single-frame mode (or
// kept live), the external-trigger mode left on, and the trigger value forgotten.
TEST_F(TovaTrigger, InputDisarmedInEachStreamMode) {
  ASSERT_EQ(cam->SetTrigerFunction(handle, true), 0u);
  for (uint8_t live : {0, 1}) {
    SCOPED_TRACE(live);
    cam->streammode = live;
    model->clear_journal();
    ASSERT_EQ(cam->SetTrigerFunction(handle, false), 0u);
    std::vector<std::string> want{"45=0", "46=0", "39=5", "50=1", "51=0", "52=3"};
    if (live) want.push_back("57=0");
    want.push_back("58=0");
    EXPECT_EQ(Steps(), want);
    EXPECT_EQ(cam->ExternalTriggerMode, 0);
    EXPECT_EQ(cam->trigerValue, 0x1C);
  }
}

// Catches the filter time not clamped to 1..100000, its count in the wrong unit or byte
// order, a count that overflows, and the count sent only with the filter on.
TEST_F(TovaTrigger, FilterCountBytes) {
  const struct {
    uint32_t time, kept, count;
  } cases[] = {{0, 1, 25000},           {1, 1, 25000},           {1000, 1000, 25000000},
               {100000, 100000, 2500000000u}, {200000, 100000, 2500000000u}, {0xFFFFFFFFu, 100000, 2500000000u}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.time);
    model->clear_journal();
    ASSERT_EQ(cam->SetTrigerFilterTime(handle, c.time), 0u);
    EXPECT_EQ(Steps(), Filter(c.count));
    EXPECT_EQ(cam->trigerFilterTime, c.kept);
  }
  EXPECT_EQ(Filter(25000)[3], "147=97");          // 0x61
  EXPECT_EQ(Filter(2500000000u)[1], "145=149");   // 0x95
  // The next arming sends the stored time's count.
  model->clear_journal();
  ASSERT_EQ(cam->SetTrigerFunction(handle, true), 0u);
  const std::vector<std::string> steps = Steps();
  const std::vector<std::string> filter = Filter(2500000000u);
  ASSERT_GE(steps.size(), 13u);
  EXPECT_EQ(std::vector<std::string>(steps.begin() + 8, steps.begin() + 13), filter);
}

// Catches the output's bit not added to the value (or the value reset), the SMA bit on GPIO,
// and the writes around it out of order.
TEST_F(TovaTrigger, TriggerValueAccumulates) {
  // The output's requests.
  auto output = [&] {
    model->clear_journal();
    EXPECT_EQ(cam->EnableTrigerOut(handle), 0u);
    return Steps();
  };
  using Want = std::vector<std::string>;
  // The output first, on GPIO: 4 alone.
  ASSERT_EQ(cam->SetTrigerInterface(handle, 1), 0u);
  EXPECT_EQ(output(), (Want{"58=4", "39=2", "142=1", "block 171 1"}));
  // The input on SMA with the filter: 13 and the SMA bit; the output adds nothing new.
  ASSERT_EQ(cam->SetTrigerInterface(handle, 0), 0u);
  ASSERT_EQ(cam->SetTrigerFilterOnOff(handle, true), 0u);
  ASSERT_EQ(cam->SetTrigerFunction(handle, true), 0u);
  EXPECT_EQ(cam->trigerValue, 0x1D);
  EXPECT_EQ(output(), (Want{"58=29", "39=2", "142=1", "block 171 1", "58=29"}));
  // Disarmed: 58 = 0 on the camera, the value kept; the output then writes it again.
  ASSERT_EQ(cam->SetTrigerFunction(handle, false), 0u);
  EXPECT_EQ(model->fpga(58), 0);
  ASSERT_EQ(cam->SetTrigerInterface(handle, 1), 0u);
  ASSERT_EQ(cam->SetTrigerFilterOnOff(handle, false), 0u);
  ASSERT_EQ(cam->SetTrigerFunction(handle, true), 0u);
  EXPECT_EQ(cam->trigerValue, 12);
  EXPECT_EQ(output(), (Want{"58=12", "39=2", "142=1", "block 171 1"}));
}

// Catches the soft trigger's pulse without its pause or in the wrong order.
TEST_F(TovaTrigger, SoftTriggerPulsesTheIdle) {
  model->clear_journal();
  ASSERT_EQ(cam->SendSoftTriger2Cam(handle), 0u);
  EXPECT_EQ(Steps(), (std::vector<std::string>{"35=0", "+200 35=1"}));
  // The filter switch alone sends nothing.
  model->clear_journal();
  ASSERT_EQ(cam->SetTrigerFilterOnOff(handle, true), 0u);
  EXPECT_TRUE(model->journal().empty());
}

// Catches an interface or mode the camera has not taken (or stored), the count of interfaces,
// and the class's last error of a mode.
TEST_F(TovaTrigger, Names) {
  ExpectTriggerNames({"SMA Mode", "GPIO Mode"}, "invalid index,triger mode not exist");
}

}  // namespace
