/*
 * Sets the colour model's start-up values and hands KAVMIRTBASE a balance row, whose mere presence
 * switches that base to its colour handling of gain, speed and depth.
 */
#include "cameras/kavdor/kavmirt_c.h"

#include "camera/kavstartup.h"

namespace {

constexpr const char *kFile = "KAVMIRT_C.CPP";

// White balance 50 is neutral: the factor is (value + 50) / 100.
constexpr KAVMIRTBASE::Balance kBalance = {.offset = 50, .stores_green = true};

}  // namespace

KAVMIRT_C::KAVMIRT_C() : KAVMIRTBASE(kFile, "KAVMIRT_C", &kBalance) {
  kavstartup::Apply(*this, {.camtime = 200000.0, .camgain = 30.0, .red = 50.0, .green = 50.0, .blue = 50.0,
                            .debayerformat = 4});
}

KAVMIRT_C::~KAVMIRT_C() = default;
