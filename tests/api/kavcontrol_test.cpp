// The control identifiers: the values of the C interface, their symbolic names, and the
// test-mode traces that name them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/kavcontrol.h"
#include "kavrin.h"
#include "support/logs.h"

namespace {

// Pins the control ids in three ways: their numeric values, their spelling in control_id_names,
// and the trace lines that print them. NAMED builds pairs of an enumerator's value and its own
// source text, and the tests take a row's position in its table as the expected value, so the
// order of the rows is itself part of the check. Ids from 0 have a spelled name, the block from 87
// is checked by value only, and so is the block from 1024. The trace test then calls the logging
// functions and compares the whole captured line.
struct Named {
  int id;
  const char *spelled;
};
// The # operator takes the argument's text as written, so value and spelling come from one token
// and cannot drift apart through a typing slip in the table.
#define NAMED(id) Named{id, #id}

// Every id with a symbolic name. The name table must spell each exactly as the
// enumerator is spelled, at the index of its value.
const Named kNamed[] = {
    NAMED(CONTROL_BRIGHTNESS), NAMED(CONTROL_CONTRAST), NAMED(CONTROL_WBR), NAMED(CONTROL_WBB),
    NAMED(CONTROL_WBG), NAMED(CONTROL_GAMMA), NAMED(CONTROL_GAIN), NAMED(CONTROL_OFFSET),
    NAMED(CONTROL_EXPOSURE), NAMED(CONTROL_SPEED), NAMED(CONTROL_TRANSFERBIT), NAMED(CONTROL_CHANNELS),
    NAMED(CONTROL_USBTRAFFIC), NAMED(CONTROL_ROWNOISERE), NAMED(CONTROL_CURTEMP), NAMED(CONTROL_CURPWM),
    NAMED(CONTROL_MANULPWM), NAMED(CONTROL_CFWPORT), NAMED(CONTROL_COOLER), NAMED(CONTROL_ST4PORT),
    NAMED(CAM_COLOR), NAMED(CAM_BIN1X1MODE), NAMED(CAM_BIN2X2MODE), NAMED(CAM_BIN3X3MODE),
    NAMED(CAM_BIN4X4MODE), NAMED(CAM_MECHANICALSHUTTER), NAMED(CAM_TRIGER_INTERFACE),
    NAMED(CAM_TECOVERPROTECT_INTERFACE), NAMED(CAM_SINGNALCLAMP_INTERFACE), NAMED(CAM_FINETONE_INTERFACE),
    NAMED(CAM_SHUTTERMOTORHEATING_INTERFACE), NAMED(CAM_CALIBRATEFPN_INTERFACE),
    NAMED(CAM_CHIPTEMPERATURESENSOR_INTERFACE), NAMED(CAM_USBREADOUTSLOWEST_INTERFACE), NAMED(CAM_8BITS),
    NAMED(CAM_16BITS), NAMED(CAM_GPS), NAMED(CAM_IGNOREOVERSCAN_INTERFACE), NAMED(KAVRIN_3A_AUTOBALANCE),
    NAMED(KAVRIN_3A_AUTOEXPOSURE), NAMED(KAVRIN_3A_AUTOFOCUS), NAMED(CONTROL_AMPV), NAMED(CONTROL_VCAM),
    NAMED(CAM_VIEW_MODE), NAMED(CONTROL_CFWSLOTSNUM), NAMED(IS_EXPOSING_DONE), NAMED(ScreenStretchB),
    NAMED(ScreenStretchW), NAMED(CONTROL_DDR), NAMED(CAM_LIGHT_PERFORMANCE_MODE), NAMED(CAM_KAVDOR_GUIDE_MODE),
    NAMED(DDR_BUFFER_CAPACITY), NAMED(DDR_BUFFER_READ_THRESHOLD), NAMED(DefaultGain), NAMED(DefaultOffset),
    NAMED(OutputDataActualBits), NAMED(OutputDataAlignment), NAMED(CAM_SINGLEFRAMEMODE),
    NAMED(CAM_LIVEVIDEOMODE), NAMED(CAM_IS_COLOR), NAMED(hasHardwareFrameCounter), NAMED(CONTROL_MAX_ID_Err0r),
    NAMED(CAM_HUMIDITY), NAMED(CAM_PRESSURE), NAMED(CONTROL_VACUUM_PUMP), NAMED(CONTROL_SensorChamberCycle_PUMP),
    NAMED(CAM_32BITS), NAMED(CAM_Sensor_ULVO_Status), NAMED(CAM_SensorPhaseReTrain),
    NAMED(CAM_InitConfigFromFlash), NAMED(CAM_TRIGER_MODE), NAMED(CAM_TRIGER_OUT), NAMED(CAM_BURST_MODE),
    NAMED(CAM_SPEAKER_LED_ALARM), NAMED(CAM_WATCH_DOG_FPGA), NAMED(CAM_BIN6X6MODE), NAMED(CAM_BIN8X8MODE),
    NAMED(CAM_GlobalSensorGPSLED), NAMED(CONTROL_ImgProc), NAMED(CONTROL_RemoveRBI), NAMED(CONTROL_GlobalReset),
    NAMED(CONTROL_FrameDetect), NAMED(CAM_GainDBConversion), NAMED(CAM_CurveSystemGain),
    NAMED(CAM_CurveFullWell), NAMED(CAM_CurveReadoutNoise), NAMED(CAM_UseAverageBinning),
};

// The lookup goes through the row's own id and not through i. CONTROL_EXPOSURE, for example,
// stands at index 8, must have the value 8, and control_id_names[8] must read "CONTROL_EXPOSURE".
TEST(ControlId, NameTableSpellsEachOfTheFirst87AtItsValue) {
  // A fatal check, because one row too few or too many would shift the rows after it and bury the
  // cause under a long run of mismatches.
  ASSERT_EQ(std::size(kNamed), 87u);
  for (size_t i = 0; i < std::size(kNamed); ++i) {
    EXPECT_EQ(kNamed[i].id, static_cast<int>(i)) << kNamed[i].spelled;
    EXPECT_STREQ(control_id_names[kNamed[i].id], kNamed[i].spelled);
  }
}

TEST(ControlId, NameTableEndsWithEndFrom87To100) {
  // Must be fatal: the loop below reads up to index 100, which exists only if the table has 101
  // entries.
  ASSERT_EQ(control_id_names.size(), 101u);
  for (size_t id = 87; id <= 100; ++id) EXPECT_STREQ(control_id_names[id], "end") << id;
}

// The ids past the names, up to the probe limit, and the image-processing range.
TEST(ControlId, LaterIdsHaveTheirValues) {
  // Eight consecutive ids, 87 to 94, so CONTROL_MAX_ID is 94. A new row has to go in at the place
  // its value gives it, since the expected value is 87 plus the position.
  const Named later[] = {
      NAMED(CONTROL_OUTSIDE_PUMP_V2), NAMED(CONTROL_AUTOEXPOSURE), NAMED(CONTROL_AUTOEXPThreshold),
      NAMED(CONTROL_AUTOEXPMaskMode), NAMED(CONTROL_AUTOEXPexpMax), NAMED(CONTROL_AUTOEXPgainMax),
      NAMED(CONTROL_ERROR_LED), NAMED(CONTROL_MAX_ID),
  };
  for (size_t i = 0; i < std::size(later); ++i) EXPECT_EQ(later[i].id, static_cast<int>(87 + i)) << later[i].spelled;

  // Ten consecutive ids from 1024 to 1033. They lie far past the 101 entries of the name table, so
  // control_id_names must not be indexed with them.
  const Named image[] = {
      NAMED(CONTROL_AUTOWHITEBALANCE), NAMED(CONTROL_ImageStabilization), NAMED(CONTROL_GainDB),
      NAMED(CONTROL_DPC), NAMED(CONTROL_DPC_value), NAMED(CONTROL_HDR_correction), NAMED(CONTROL_HDR_L_k),
      NAMED(CONTROL_HDR_L_b), NAMED(CONTROL_HDR_x), NAMED(CONTROL_HDR_showKB),
  };
  for (size_t i = 0; i < std::size(image); ++i) EXPECT_EQ(image[i].id, static_cast<int>(1024 + i)) << image[i].spelled;
}

TEST(ControlId, ReturnCodesAndSwitchValues) {
  EXPECT_EQ(KAVRIN_SUCCESS, 0u);
  EXPECT_EQ(KAVRIN_ERROR, 0xFFFFFFFFu);
  // The same bits read as signed give -1, which is how trace lines show a failed call.
  EXPECT_EQ(static_cast<int32_t>(KAVRIN_ERROR), -1);
  EXPECT_EQ(KAVRIN_READ_DIRECTLY, 8193u);
  EXPECT_EQ(static_cast<int32_t>(KAVRIN_FRAMEDETECT_FAILED), -2);
  EXPECT_EQ(KAVRINParam_On, 1);
  EXPECT_EQ(KAVRINParam_Off, 0);
}

// In KAVRINGetDebugControlID the first flag decides whether the value part is written at all, and
// the second chooses "set" or "get". With the first flag false the line ends after the name, with
// a trailing space that belongs to the expected text. The availability trace has a tighter limit
// than the table: 90 and 94 still print the "end" entry, while 95 and -1 print "index error".
TEST(ControlTrace, LinesNameTheControlWithinTheTable) {
  struct Row {
    std::function<void()> call;
    const char *line;
  } rows[] = {
      {[] { KAVRINGetDebugControlID(CONTROL_EXPOSURE, true, true, 100); },
       "|kavgaincurve.cpp|KAVRINGetDebugControlID [8] [CONTROL_EXPOSURE] = [set 100.000000]"},
      {[] { KAVRINGetDebugControlID(CONTROL_GAIN, true, false, 2.5); },
       "|kavgaincurve.cpp|KAVRINGetDebugControlID [6] [CONTROL_GAIN] = [get 2.500000]"},
      {[] { KAVRINGetDebugControlID(CONTROL_BRIGHTNESS, false, true, 1); },
       "|kavgaincurve.cpp|KAVRINGetDebugControlID [0] [CONTROL_BRIGHTNESS] "},
      // Past the name table (the image-processing controls): no name is looked up.
      {[] { KAVRINGetDebugControlID(CONTROL_HDR_showKB, true, true, 1); },
       "|kavgaincurve.cpp|KAVRINGetDebugControlID [1033] [index error] = [set 1.000000]"},
      {[] { KAVRINGetDebugControlIDAvailable(static_cast<CONTROL_ID>(95), true); },
       "|kavgaincurve.cpp|KAVRINGetDebugControlIDAvailable [95] index error = [? available]"},
      {[] { KAVRINGetDebugControlIDAvailable(static_cast<CONTROL_ID>(-1), true); },
       "|kavgaincurve.cpp|KAVRINGetDebugControlIDAvailable [-1] index error = [? available]"},
      {[] { KAVRINGetDebugControlIDAvailable(static_cast<CONTROL_ID>(90), true); },
       "|kavgaincurve.cpp|KAVRINGetDebugControlIDAvailable [90] [end] = [+ available]"},
      {[] { KAVRINGetDebugControlIDAvailable(CONTROL_MAX_ID, false); },
       "|kavgaincurve.cpp|KAVRINGetDebugControlIDAvailable [94] [end] = [- not available]"},
  };
  for (const Row &row : rows) {
    // A fresh capture for each row, set up before the call, so that lines of an earlier row cannot
    // count for this one.
    kavtest::LogCapture log;
    row.call();
    // Comparing the whole vector also demands that the call writes exactly one line.
    EXPECT_EQ(log.lines(), std::vector<std::string>{row.line});
  }
}

}  // namespace
