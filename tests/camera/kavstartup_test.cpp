// The start-up row a camera class hands to kavstartup::Apply: every field given lands in its
// own member, and a field left out keeps what the member held.
#include "camera/kavstartup.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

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
  using U = std::array<uint32_t, 12>;
  using D = std::array<double, 15>;
  EXPECT_EQ((U{cam.usbep, cam.intreadlength, cam.cambits, cam.chipoutputbits, cam.camchannels, cam.usbspeed, cam.camx,
               cam.ccdimageh, cam.debayerformat, cam.flagquit.load(), cam.camxbin, cam.camybin}),
            (U{0x86, 64, 8, 12, 3, 2, 1280, 960, 4, 1, 2, 2}));
  EXPECT_EQ((D{cam.ccdchipw, cam.ccdpixelh, cam.usbtraffic, cam.camtime, cam.camgain, cam.camoffset, cam.camred2green,
               cam.camgreen, cam.camblue2green, cam.Proportion, cam.Integral, cam.Derivative, cam.lastPWM,
               double(cam.streammode), double(cam.focusmodeon)}),
            (D{4.8, 3.75, 40, 20000, 30, 10, 11, 12, 13, 0.4, 25, 0.1, -100, 1, 1}));
  EXPECT_TRUE(cam.camtime_in_ms);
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
  EXPECT_EQ((std::array<double, 8>{double(cam.usbep), cam.camoffset, cam.camgreen, double(cam.camybin),
                                   double(cam.flagquit.load()), cam.Proportion, cam.PrevErr0r, double(cam.cambits)}),
            (std::array<double, 8>{0x81, 140, 50, 3, 1, 0.7, 5, 16}));
  kavstartup::Apply(cam, {.pid = kavstartup::Pid{0.4, 25, 0}});
  EXPECT_EQ(cam.PrevErr0r, 0.0);
  EXPECT_EQ(cam.LastErr0r, 0.0);
}

// The chip size in mm from the pixels where the model gives none.
TEST(Startup, AChipWithoutItsSizeTakesItFromThePixels) {
  const kavstartup::Chip given = kavstartup::ChipOf(1000, 500, 7.0, 3.0, 5.0);
  const kavstartup::Chip computed = kavstartup::ChipOf(1000, 500, 0, 0, 5.0);
  EXPECT_EQ((std::array<double, 4>{given.chip_w_mm, given.chip_h_mm, computed.chip_w_mm, computed.chip_h_mm}),
            (std::array<double, 4>{7.0, 3.0, 5.0, 2.5}));
}

}  // namespace
