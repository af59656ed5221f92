// The FPGA's sensor-write table and the DDR settling wait, against the simulated USB3 camera.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "core/kavlog.h"
#include "core/kavtime.h"
#include "support/usb3_camera.h"
#include "usb3/kavgrivbase.h"
#include "usb3/kavsensortable.h"

namespace {

using sim::Fpga;
using sim::Sensor;
using Writes = std::vector<sim::RegWrite>;
using SensorTable = kavtest::Usb3CameraTest<KAVGRIVBASE>;
namespace table = kavsensortable;

// Catches table writers that mix the order (the FPGA replays the table as it finds it),
// put a byte into the wrong entry, or send the sensor writes with the wrong wValue.
TEST_F(SensorTable, SettingsGoToTheSensorFirstThenIntoTheirEntries) {
  table::Write16(*cam, handle, 129, 35, 3, 0x0412);
  EXPECT_EQ(model->writes(), (Writes{Sensor(129, 35, 0x12), Sensor(129, 36, 0x04), Fpga(166, 35), Fpga(167, 0x12),
                                     Fpga(168, 36), Fpga(169, 0x04)}));

  // A setting over two register pairs: all four sensor writes, then its eight FPGA registers.
  model->clear_journal();
  const std::array<table::Entry, 4> green = {{{7, 52, 0x34}, {8, 53, 0x01}, {9, 56, 0x34}, {10, 57, 0x01}}};
  table::WriteSetting(*cam, handle, 2, green);
  EXPECT_EQ(model->writes(),
            (Writes{Sensor(2, 52, 0x34), Sensor(2, 53, 0x01), Sensor(2, 56, 0x34), Sensor(2, 57, 0x01), Fpga(174, 52),
                    Fpga(175, 0x34), Fpga(176, 53), Fpga(177, 0x01), Fpga(178, 56), Fpga(179, 0x34), Fpga(180, 57),
                    Fpga(181, 0x01)}));
}

// Catches an entry number past the table written below or above registers 160..199.
TEST_F(SensorTable, EntriesPastTheTableAreNotWritten) {
  const std::array<table::Entry, 3> entries = {{{0, 0, 12}, {20, 1, 2}, {19, 1, 2}}};
  table::Fill(*cam, handle, entries);
  EXPECT_EQ(model->writes(), (Writes{Fpga(160, 0), Fpga(161, 12), Fpga(198, 1), Fpga(199, 2)}));
}

using Bytes = std::vector<uint8_t>;
const sim::Match kCount{0xC0, 0xBC, 0, 4};

// Catches a settling wait that returns before the count rose and held, and one that never
// ends when the camera's memory never fills (it must answer an error at its bound).
TEST_F(SensorTable, TheDDRSettlingWait) {
  for (const Bytes &count : {Bytes{0, 0, 0}, Bytes{0, 0, 0}, Bytes{0, 0, 5}, Bytes{0, 0, 9}, Bytes{0, 0, 9}})
    model->answer(kCount, sim::Answer::bytes(count));
  model->reply(0xBC, {0, 0, 9}, 4);
  const uint64_t start = kavtime::steady_ms();
  EXPECT_EQ(cam->WaitDDRFillSettles(handle, 10000, "fill", "stable %d"), KAVRIN_SUCCESS);
  // Two empty reads with a pause after each; then 5 ends the first loop, and 9, 9 agree after
  // one more pause.
  EXPECT_EQ(kavtime::steady_ms() - start, 600u);
  size_t reads = 0;
  for (const sim::Usb3Request &r : model->journal()) reads += r.setup.request == 0xBC;
  EXPECT_EQ(reads, 5u);

  model->reply(0xBC, {0, 0, 0}, 4);
  EXPECT_EQ(cam->WaitDDRFillSettles(handle, 1000, "fill", "stable %d"), KAVRIN_ERROR);
  EXPECT_STREQ(GetLastErrorInfo(), "DDR count did not settle in time");

  // A cancel ends it at once without an error: the exposure's own path reports the cancel.
  cam->flagquit = 1;
  EXPECT_EQ(cam->WaitDDRFillSettles(handle, 1000, "fill", "stable %d"), KAVRIN_SUCCESS);
}

}  // namespace
