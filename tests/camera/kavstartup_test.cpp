// The start-up row a camera class hands to kavstartup::Apply: every field given lands in its
// own member, and a field left out keeps what the member held.
#include "camera/kavstartup.h"

#include <gtest/gtest.h>

namespace {

struct Bare : KAVBASE {};

// A row that gives every field: a field stored in another member (the three balances, the two
// binning factors) shows here as a wrong value.
TEST(Startup, EveryGivenFieldLandsInItsMember) {
  Bare cam;
  kavstartup::Apply(cam, {.usbep = 0x86, .intreadlength = 64, .cambits = 8, .chipoutputbits = 12, .camchannels = 3,
                          .usbspeed = 2, .chip = kavstartup::Chip{1280, 960, 4.8, 3.6, 3.75}, .usbtraffic = 40,
                          .camtime = 20000, .camtime_in_ms = true, .camgain = 30, .camoffset = 10, .red = 11,
                          .green = 12, .blue = 13, .debayerformat = 4, .flagquit = 1, .streammode = 1,
                          .focusmodeon = 1, .bin = 2, .pid = kavstartup::Pid{0.4, 25, 0.1}, .lastPWM = -100});
  EXPECT_EQ(cam.usbep, 0x86);
  EXPECT_EQ(cam.intreadlength, 64u);
  EXPECT_EQ(cam.cambits, 8u);
  EXPECT_EQ(cam.chipoutputbits, 12u);
  EXPECT_EQ(cam.camchannels, 3u);
  EXPECT_EQ(cam.usbspeed, 2u);
  EXPECT_EQ(cam.camx, 1280u);
  EXPECT_EQ(cam.ccdimageh, 960u);
  EXPECT_EQ(cam.ccdchipw, 4.8);
  EXPECT_EQ(cam.ccdpixelh, 3.75);
  EXPECT_EQ(cam.usbtraffic, 40.0);
  EXPECT_EQ(cam.camtime, 20000.0);
  EXPECT_TRUE(cam.camtime_in_ms);
  EXPECT_EQ(cam.camgain, 30.0);
  EXPECT_EQ(cam.camoffset, 10.0);
  EXPECT_EQ(cam.camred2green, 11.0);
  EXPECT_EQ(cam.camgreen, 12.0);
  EXPECT_EQ(cam.camblue2green, 13.0);
  EXPECT_EQ(cam.debayerformat, 4u);
  EXPECT_EQ(cam.flagquit.load(), 1);
  EXPECT_EQ(cam.streammode, 1);
  EXPECT_EQ(cam.focusmodeon, 1);
  EXPECT_EQ(cam.camxbin, 2u);
  EXPECT_EQ(cam.camybin, 2u);
  EXPECT_EQ(cam.Proportion, 0.4);
  EXPECT_EQ(cam.Integral, 25.0);
  EXPECT_EQ(cam.Derivative, 0.1);
  EXPECT_EQ(cam.lastPWM, -100.0);
}

// A row that leaves a member out must not reset it: a class that set a value before the row
// (or its family base did) keeps it. The PID's remembered errors start at 0 with the factors.
TEST(Startup, AFieldLeftOutKeepsTheMember) {
  Bare cam;
  cam.usbep = 0x81;
  cam.camoffset = 140;
  cam.camgreen = 50;
  cam.camybin = 3;
  cam.flagquit = 1;
  cam.Proportion = 0.7;
  cam.PrevErr0r = cam.LastErr0r = 5;
  kavstartup::Apply(cam, {.cambits = 16, .camgain = 0});
  EXPECT_EQ(cam.usbep, 0x81);
  EXPECT_EQ(cam.camoffset, 140.0);
  EXPECT_EQ(cam.camgreen, 50.0);
  EXPECT_EQ(cam.camybin, 3u);
  EXPECT_EQ(cam.flagquit.load(), 1);
  EXPECT_EQ(cam.Proportion, 0.7);
  EXPECT_EQ(cam.PrevErr0r, 5.0);
  EXPECT_EQ(cam.cambits, 16u);
  kavstartup::Apply(cam, {.pid = kavstartup::Pid{0.4, 25, 0}});
  EXPECT_EQ(cam.PrevErr0r, 0.0);
  EXPECT_EQ(cam.LastErr0r, 0.0);
}

// The chip size in mm from the pixels where the model gives none.
TEST(Startup, AChipWithoutItsSizeTakesItFromThePixels) {
  const kavstartup::Chip given = kavstartup::ChipOf(1000, 500, 7.0, 3.0, 5.0);
  EXPECT_EQ(given.chip_w_mm, 7.0);
  EXPECT_EQ(given.chip_h_mm, 3.0);
  const kavstartup::Chip computed = kavstartup::ChipOf(1000, 500, 0, 0, 5.0);
  EXPECT_EQ(computed.chip_w_mm, 5.0);
  EXPECT_EQ(computed.chip_h_mm, 2.5);
  EXPECT_EQ(computed.pixel_um, 5.0);
}

}  // namespace
