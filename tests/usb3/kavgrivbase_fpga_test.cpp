// The FPGA register services of the USB3 camera base, against the simulated USB3 camera's
// register files.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/usb3_camera.h"
#include "usb3/kavgrivbase.h"

namespace {

using sim::Fpga;
using Writes = std::vector<sim::RegWrite>;
using FpgaTest = kavtest::Usb3CameraTest<KAVGRIVBASE>;

// Catches a named register group that writes the wrong registers, splits a value into the
// wrong bytes or writes them in the wrong order.
TEST_F(FpgaTest, NamedGroupsWriteTheirRegistersInOrder) {
  const struct {
    const char *what;
    std::function<void(KAVGRIVBASE &, void *)> call;
    Writes writes;
  } rows[] = {
      {"CMOSReset", [](KAVGRIVBASE &c, void *h) { c.CMOSReset(h); }, {Fpga(0, 0), Fpga(0, 1)}},
      {"ClearDDRPulse", [](KAVGRIVBASE &c, void *h) { c.ClearDDRPulse(h); }, {Fpga(1, 1), Fpga(1, 0)}},
      {"ClearDDR", [](KAVGRIVBASE &c, void *h) { c.ClearDDR(h); }, {Fpga(63, 0), Fpga(63, 1), Fpga(63, 0)}},
      {"SetDDRFullSize", [](KAVGRIVBASE &c, void *h) { c.SetDDRFullSize(h, 0x12345); },
       {Fpga(31, 0), Fpga(32, 0x23), Fpga(33, 0x45)}},
      {"EnableDDR", [](KAVGRIVBASE &c, void *h) { c.EnableDDR(h); }, {Fpga(30, 1)}},
      {"DisableDDR", [](KAVGRIVBASE &c, void *h) { c.DisableDDR(h); }, {Fpga(30, 0)}},
      {"EnableReadFromDDR", [](KAVGRIVBASE &c, void *h) { c.EnableReadFromDDR(h); }, {Fpga(34, 0)}},
      {"SetIDLE", [](KAVGRIVBASE &c, void *h) { c.SetIDLE(h); }, {Fpga(35, 0)}},
      {"ReleaseIDLE", [](KAVGRIVBASE &c, void *h) { c.ReleaseIDLE(h); }, {Fpga(35, 1)}},
      {"EnableLock", [](KAVGRIVBASE &c, void *h) { c.EnableLock(h); }, {Fpga(36, 1)}},
      {"DisableLock", [](KAVGRIVBASE &c, void *h) { c.DisableLock(h); }, {Fpga(36, 0)}},
      {"SetLockFrames", [](KAVGRIVBASE &c, void *h) { c.SetLockFrames(h, 0x0102); }, {Fpga(37, 1), Fpga(38, 2)}},
      {"IgnoreFrames", [](KAVGRIVBASE &c, void *h) { c.IgnoreFrames(h, 7); }, {Fpga(55, 7)}},
      {"SetSleepStart", [](KAVGRIVBASE &c, void *h) { c.SetSleepStart(h, 8000); }, {Fpga(50, 0x1F), Fpga(51, 0x40)}},
      {"SetSleepEnd", [](KAVGRIVBASE &c, void *h) { c.SetSleepEnd(h, 8); }, {Fpga(52, 0), Fpga(53, 8)}},
      {"SetSleepFrames", [](KAVGRIVBASE &c, void *h) { c.SetSleepFrames(h, 0x0203); }, {Fpga(56, 2), Fpga(57, 3)}},
      {"SpiPath", [](KAVGRIVBASE &c, void *h) { c.SpiPath(h, 1); }, {Fpga(54, 1)}},
      {"SetPatchFramePosition", [](KAVGRIVBASE &c, void *h) { c.SetPatchFramePosition(h, 9); }, {Fpga(40, 9)}},
      {"SetPatchVPosition", [](KAVGRIVBASE &c, void *h) { c.SetPatchVPosition(h, 0xFFFFFFFF); },
       {Fpga(41, 0xFF), Fpga(42, 0xFF), Fpga(43, 0xFF), Fpga(44, 0xFF)}},
      {"SetVMAX", [](KAVGRIVBASE &c, void *h) { c.SetVMAX(h, 0x01020304); },
       {Fpga(22, 1), Fpga(23, 2), Fpga(24, 3), Fpga(25, 4)}},
      {"SetHMAX", [](KAVGRIVBASE &c, void *h) { c.SetHMAX(h, 0x01020304); },
       {Fpga(26, 1), Fpga(27, 2), Fpga(28, 3), Fpga(29, 4)}},
      {"AMPVControl", [](KAVGRIVBASE &c, void *h) { c.AMPVControl(h, 1); }, {Fpga(8, 1)}},
      {"SetAMPVStartPosition", [](KAVGRIVBASE &c, void *h) { c.SetAMPVStartPosition(h, 0x01020304); },
       {Fpga(16, 1), Fpga(17, 2), Fpga(14, 3), Fpga(15, 4)}},
      {"SetAMPVEndPosition", [](KAVGRIVBASE &c, void *h) { c.SetAMPVEndPosition(h, 0x01020304); },
       {Fpga(12, 1), Fpga(13, 2), Fpga(9, 3), Fpga(10, 4)}},
      {"SetFPGAOutputBits 8", [](KAVGRIVBASE &c, void *h) { c.SetFPGAOutputBits(h, 8); }, {Fpga(2, 0)}},
      {"SetFPGAOutputBits 12 14 16",
       [](KAVGRIVBASE &c, void *h) {
         for (uint32_t bits : {12, 14, 16}) c.SetFPGAOutputBits(h, bits);
       },
       {Fpga(2, 1), Fpga(2, 1), Fpga(2, 1)}},
      {"SetFPGACrop", [](KAVGRIVBASE &c, void *h) { c.SetFPGACrop(h, 761, 4052); },
       {Fpga(45, 0x0F), Fpga(46, 0xD4), Fpga(47, 0x02), Fpga(48, 0xF9)}},
      {"WriteFPGADigitalGain", [](KAVGRIVBASE &c, void *h) { c.WriteFPGADigitalGain(h, 0x12345); },
       {Fpga(18, 0x2345), Fpga(19, 1), Fpga(20, 1), Fpga(21, 1)}},
      {"WriteFPGA", [](KAVGRIVBASE &c, void *h) { c.WriteFPGA(h, 300, 0xBEEF); }, {Fpga(300, 0xBEEF)}},
      {"WriteFPGA2", [](KAVGRIVBASE &c, void *h) { c.WriteFPGA2(h, 7, 0x1234); }, {sim::Fpga2(7, 0x1234)}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    model->clear_journal();
    row.call(*cam, handle);
    EXPECT_EQ(model->writes(), row.writes);
    // Every write carries one data byte, 0: the value travels in wValue.
    for (const sim::Usb3Request &r : model->journal()) EXPECT_EQ(r.data, std::vector<uint8_t>{0});
  }
}

// Catches pulses and DDR clears whose pauses are missing or short: the FPGA needs them.
TEST_F(FpgaTest, PulsesAndTheDDRClearKeepTheirPauses) {
  const uint64_t start = kavtime::steady_us();
  cam->ClearDDR(handle);
  std::vector<sim::Usb3Request> j = model->journal();
  ASSERT_EQ(j.size(), 3u);
  EXPECT_EQ(j[1].at_us - j[0].at_us, 20000u);
  EXPECT_EQ(j[2].at_us - j[1].at_us, 20000u);
  EXPECT_GE(kavtime::steady_us() - start, 60000u);

  for (auto pulse : {&KAVGRIVBASE::CMOSReset, &KAVGRIVBASE::ClearDDRPulse}) {
    model->clear_journal();
    ((*cam).*pulse)(handle);
    j = model->journal();
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[1].at_us - j[0].at_us, 1000u);
  }
}

// Catches extended accesses that move the index or value bytes through the wrong window
// registers, in the wrong order, with the wrong count of bytes, or past the window.
TEST_F(FpgaTest, ExtendedWritesMoveTheMaskedBytesThroughTheWindow) {
  cam->WriteFPGA_Extend(handle, 0x1234, 0x03, 0xAABBCCDD, 0x0F);
  EXPECT_EQ(model->writes(), (Writes{Fpga(228, 0), Fpga(229, 0), Fpga(223, 0x34), Fpga(222, 0x12), Fpga(227, 0xDD),
                                     Fpga(226, 0xCC), Fpga(225, 0xBB), Fpga(224, 0xAA), Fpga(228, 8), Fpga(228, 0)}));
  EXPECT_EQ(model->extended(0x1234), 0xAABBCCDDu);

  model->clear_journal();
  cam->WriteFPGA_Extend(handle, 0x1234, 0, 0xAABBCCDD, 0);
  EXPECT_EQ(model->writes(), (Writes{Fpga(228, 0), Fpga(229, 0), Fpga(228, 8), Fpga(228, 0)}));

  // Mask 0x02 moves two bytes; a mask beyond four bytes moves four, none below the window.
  model->clear_journal();
  cam->WriteFPGA_Extend(handle, 0x0102, 0x02, 0x11223344, 0xFF);
  EXPECT_EQ(model->writes(),
            (Writes{Fpga(228, 0), Fpga(229, 0), Fpga(223, 0x02), Fpga(222, 0x01), Fpga(227, 0x44), Fpga(226, 0x33),
                    Fpga(225, 0x22), Fpga(224, 0x11), Fpga(228, 8), Fpga(228, 0)}));
}

// Catches an extended read that strobes the wrong register, reads the result registers in
// the wrong order, or composes the bytes wrongly; and a write that does not round-trip.
TEST_F(FpgaTest, ExtendedReadReturnsWhatTheCameraHolds) {
  model->set_extended(0x0156, 0x89ABCDEF);
  EXPECT_EQ(cam->ReadFPGA_Extend(handle, 0x0156, 0x03), 0x89ABCDEFu);
  EXPECT_EQ(model->trace(), (std::vector<std::string>{"fpga 228=0x0", "fpga 229=0x0", "fpga 223=0x56", "fpga 222=0x1",
                                                      "fpga 229=0x8",
                                                      "in 0xbc v=0x0 i=0x3c [89]", "in 0xbc v=0x0 i=0x3d [ab]",
                                                      "in 0xbc v=0x0 i=0x3e [cd]", "in 0xbc v=0x0 i=0x3f [ef]",
                                                      "fpga 229=0x0"}));

  cam->WriteFPGA_Extend(handle, 0x0200, 0x03, 0x01020304, 0x0F);
  EXPECT_EQ(cam->ReadFPGA_Extend(handle, 0x0200, 0x03), 0x01020304u);
  // A result byte whose read fails counts as 0, not as what the buffer held.
  model->answer({0xC0, 0xBC, 0, 0x3D}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_EQ(cam->ReadFPGA_Extend(handle, 0x0200, 0x03), 0x01000304u);
}

}  // namespace
