// The USB3 cameras found by the library's scan on their families' simulated cameras, opened
// and, where a case says so, read through the C API: one table of cases, each a product ID and
// record with what the factory must build for it (type code, identifier, class, colour, chip
// and frame length) and the single frames of a region its camera must deliver.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cameras/bozc/kavgrivbozc_models.h"
#include "cameras/bozc/kavkema.h"
#include "cameras/fem/kavgrivfembase.h"
#include "cameras/fev/kavfev_models.h"
#include "cameras/rad/kavgrivradbase.h"
#include "cameras/rad/kavgrivradcoolbase.h"
#include "cameras/bos/kavbos.h"
#include "cameras/bos/kavfim.h"
#include "cameras/kut/kavkev.h"
#include "cameras/kut/kavkut.h"
#include "cameras/momu/kavmomu.h"
#include "cameras/bos/kavzon.h"
#include "cameras/sise/kavsise.h"
#include "cameras/sisepro/kavsisepro.h"
#include "cameras/sise/kavtamu.h"
#include "cameras/nap/kavnapc.h"
#include "cameras/pem/kavgrivkit.h"
#include "cameras/pem/kavgrivmuk.h"
#include "cameras/pem/kavgrivpem.h"
#include "cameras/pem/kavgrivvop.h"
#include "cameras/pem/kavtova.h"
#include "cameras/pem/vespanoz.h"
#include "cameras/pov/kavpov.h"
#include "cameras/pofa/kavpofa.h"
#include "cameras/zos/kavmovu.h"
#include "cameras/zos/kavzos.h"
#include "cameras/vop/kavvop.h"
#include "kavrin.h"
#include "sim/bus/bus.h"
#include "sim/usb3/bos_model.h"
#include "sim/usb3/bozc_model.h"
#include "sim/usb3/fev_model.h"
#include "sim/usb3/gos_model.h"
#include "sim/usb3/kem_model.h"
#include "sim/usb3/kut_model.h"
#include "sim/usb3/lod_model.h"
#include "sim/usb3/mab_model.h"
#include "sim/usb3/momu_model.h"
#include "sim/usb3/nap_model.h"
#include "sim/usb3/pem_model.h"
#include "sim/usb3/pov_model.h"
#include "sim/usb3/pofa_model.h"
#include "sim/usb3/zos_model.h"
#include "sim/usb3/rad_model.h"
#include "sim/usb3/sise_model.h"
#include "sim/usb3/sisepro_model.h"
#include "sim/usb3/tav_model.h"
#include "sim/usb3/vop_model.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::Expected;
using kavtest::Image;
using kavtest::Region;

// The chip as GetKAVRINChipInfo tells it; a zero is not looked at.
struct Chip {
  uint32_t width = 0, height = 0, bits = 0;
  double pixel_w = 0, pixel_h = 0, chip_w = 0, chip_h = 0;
};

// Single frames of a region read through the API after the exposure is set.
struct SingleFrames {
  Region region{};                   // width 0: no frame is read
  uint32_t bits = 0;                 // set first; 0: the depth the camera starts with
  std::optional<uint32_t> started;   // what the exposure start answers; nullopt: anything but an error
  int reads = 1;                     // exposures, each read and checked
  uint32_t time_out_ms = 0;          // the read time-out for a whole chip output; 0: the fixture's
  Image (*expected)() = nullptr;     // the frame the region must give
};

struct Opened {
  void *handle;
  KAVBASE &cam;
  sim::Usb3CameraModel &model;
};

struct ScanCase {
  const char *name;
  uint16_t product;
  std::shared_ptr<sim::Usb3CameraModel> (*model)();
  std::vector<uint8_t> record;  // the identification record (0xCA, index 8); empty: the model's own
  bool fast_time_outs;          // the bus's time-outs a thousand times shorter
  uint8_t mode;
  uint32_t code;
  const char *prefix;                 // the identifier is TestId(3, prefix)
  bool (*is_class)(KAVBASE &);        // nullptr: not looked at
  int colour;                         // 1 colour, 0 monochrome; -1: not looked at
  uint32_t colour_answer;             // IsKAVRINControlAvailable(CAM_COLOR) of the colour camera; 0: not asked
  Chip chip;
  uint64_t min_frame_length;          // GetKAVRINMemLength at least; 0: not looked at
  SingleFrames single;
  void (*also)(const Opened &) = nullptr;  // what the case checks besides
};
void PrintTo(const ScanCase &c, std::ostream *os) { *os << c.name; }

template <class T>
bool Is(KAVBASE &c) {
  return dynamic_cast<T *>(&c) != nullptr;
}
template <class M>
std::shared_ptr<sim::Usb3CameraModel> Make() {
  return std::make_shared<M>();
}
template <uint8_t Colour>
std::shared_ptr<sim::Usb3CameraModel> Fev() {
  auto m = std::make_shared<sim::FevCameraModel>();
  m->set_record(Colour);
  return m;
}

// The record of the DDR cameras: colour byte and a date.
std::vector<uint8_t> Record(uint8_t colour) { return {0, colour, 0, 0x07, 0xE5, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}; }

Image Region64() { return Expected({64, 32, 48, 8}, 1, 16); }

// The GOS camera's single frame starts 12 output rows down.
Image GosRegion() {
  Image want{24, 6, 16, 1, std::vector<uint8_t>(24 * 6 * 2)};
  for (uint32_t r = 0; r < 6; ++r)
    for (uint32_t c = 0; c < 24; ++c) kavtest::PutSample(want.bytes, r * 24 + c, sim::GosModel::Sample(20 + 12 + r, 40 + c), 16);
  return want;
}

// The KAVFUBPRO camera cuts the region itself: its frame number takes the first two pixels.
Image FubProRegion() {
  Image want = Region64();
  for (size_t i = 0; i < 4; ++i) want.bytes[i] = sim::PovModel::kFrameNumber[i ^ 1];
  return want;
}

// The KEM camera's frame: the image starts at column 96, row 18.
Image KemRegion() { return Expected({64 + 96, 32 + 18, 48, 8}, 1, 16); }

// The FEV set-up: the whole chip at 16 bits (12 on the wire), and no region past the sensor.
void FevSetUp(const Opened &o) {
  auto &fev = static_cast<sim::FevCameraModel &>(o.model);
  EXPECT_EQ(std::vector<uint32_t>({fev.frame_width(), fev.frame_height(), fev.frame_bits()}),
            std::vector<uint32_t>({1936, 1211, 16}));
  EXPECT_EQ(std::vector<uint32_t>({o.cam.chipoutputbits, o.cam.cambits}), std::vector<uint32_t>({12, 16}));
  EXPECT_EQ(SetKAVRINResolution(o.handle, 17, 0, 1920, 100), KAVRIN_ERROR);
  EXPECT_EQ(SetKAVRINResolution(o.handle, 0, 0, 1920, 1228), KAVRIN_ERROR);
}

// The FPGA-command cameras send whole rows from their row window: a single frame's window
// starts one row below the region's (even) first row, TAZ's 176 rows further down.
Image CommandRegion() { return Expected({64, 33, 48, 8}, 1, 16); }
Image TazRegion() { return Expected({64, 32 + 176, 48, 8}, 1, 16); }
// KAVGRIVKIT's camera cuts the row window itself, from the region's first row.
Image KitRegion() { return Expected({64, 32, 48, 8}, 1, 16); }
// KAVFIM's single frame is its whole output with the margins: the image starts at column 4,
// row 20.
Image FimRegion() { return Expected({64 + 4, 32 + 20, 48, 8}, 1, 16); }
// The tapped cameras read whole rows from the region's first row; a window has at least 128.
Image TappedRegion() { return Expected({64, 32, 48, 128}, 1, 16); }
// KAVZON's output has 8 columns left of the image and no rows above it.
Image ZonRegion() { return Expected({64 + 8, 32, 48, 8}, 1, 16); }

// A live frame of the region 64, 32, 48 x 8 streamed through the API: the camera's 8-bit rows
// from its row window's first row `row0`, the image from column `column0`. A camera whose
// frame after a settings change answers its byte count (`dropped`) answers that first.
void StreamsLive(const Opened &o, uint32_t row0, uint32_t column0, uint32_t dropped = 0) {
  ASSERT_EQ(SetKAVRINResolution(o.handle, 64, 32, 48, 8), 0u);
  ASSERT_EQ(BeginKAVRINLive(o.handle), 0u);
  Image img;
  if (dropped != 0) {
    ASSERT_EQ(kavtest::PollFrame([&] { return img.ReadApi(o.handle, false, 48 * 8); }), dropped);
  }
  ASSERT_EQ(kavtest::PollFrame([&] { return img.ReadApi(o.handle, false, 48 * 8); }), 0u);
  Image want{48, 8, 8, 1, std::vector<uint8_t>(48 * 8)};
  for (uint32_t r = 0; r < 8; ++r)
    for (uint32_t c = 0; c < 48; ++c) want.bytes[r * 48 + c] = sim::Usb3Sample8(row0 + r, column0 + c);
  EXPECT_EQ(img, want);
  EXPECT_EQ(StopKAVRINLive(o.handle), 0u);
}

// The plain KAVMOMU camera of the hardware version with the row window.
std::shared_ptr<sim::Usb3CameraModel> MomuWindowed() {
  auto m = std::make_shared<sim::MomuCameraModel>();
  m->set_status_page(6, {1});
  return m;
}
const Chip kMomuChip{7936, 6134, 0, 10.0, 10.0, 60.0, 60.0};

const Chip kFevChip{1920, 1200, 16, 0, 0, 1920 * 5.86 / 1000, 1200 * 5.86 / 1000};

const ScanCase kCases[] = {
    {"GOS", sim::GosModel::kProduct, Make<sim::GosModel>, {}, false, SINGLE_MODE, 4051, "KAVGOSC-", nullptr, 1, 4,
     {5040, 3346, 0, 4.8}, 0, {{40, 20, 24, 6}, 0, 0u, 2, 0, GosRegion}},
    {"TAV", 0xC248, Make<sim::TavModel>, Record(1), true, SINGLE_MODE, 4048, "KAVTAVC-", nullptr, 1, 4,
     {6088, 4052, 0, 3.91, 0, 6088 * 3.91 / 1000}, 6088ull * 4196 * 2 * 3, {{64, 32, 48, 8}, 0, 0u, 2, 0, Region64}},
    // The whole 7400 x 4956 output is read for any region: on the scaled clock its real time
    // counts a thousandfold, and the read-out time-out must not end it.
    {"LOD", 0xC368, Make<sim::LodModel>, {}, false, SINGLE_MODE, 4043, "KAVLODC-", nullptr, 1, 4,
     {7400, 4956, 0, 4.88}, 0, {{64, 32, 48, 8}, 0, std::nullopt, 1, 100'000'000, Region64}},
    {"LODPRO", 0xC36A, Make<sim::LodModel>, {}, false, LIVE_MODE, 4068, "KAVLODPROC-", nullptr, -1, 0, {}, 0, {},
     [](const Opened &o) {
       double min = 0, max = 0, step = 0;
       ASSERT_EQ(GetKAVRINParamMinMaxStep(o.handle, CONTROL_GAIN, &min, &max, &step), 0u);
       EXPECT_EQ(max, 64);
     }},
    {"MABC", 0xC164, Make<sim::MabModel>, Record(1), true, SINGLE_MODE, 4039, "KAVMABC-", nullptr, 1, 2,
     {4656, 3522, 0, 3.8, 3.8, 17.6472, 13.3228}, 0, {{64, 32, 48, 8}, 16, KAVRIN_READ_DIRECTLY, 2, 0, Region64}},
    {"MABM", 0xC164, Make<sim::MabModel>, Record(0), true, SINGLE_MODE, 4038, "KAVMABM-", nullptr, 0, 2, {}, 0, {},
     [](const Opened &o) { EXPECT_NE(IsKAVRINControlAvailable(o.handle, CONTROL_WBR), 0u); }},
    // The single frame is the whole chip output (42 MB): its read-out takes seconds of real time
    // under load, thousands of seconds on the scaled clock.
    {"KEMC", 0xC184, Make<sim::KemColourModel>, Record(1), true, SINGLE_MODE, 4045, "KAVKEMC-", nullptr, 1, 4,
     {5544, 3684, 0, 2.4}, 0, {{64, 32, 48, 8}, 16, 0u, 1, 30'000'000, KemRegion}},
    {"KEMM", 0xC184, Make<sim::KemModel>, Record(0), true, SINGLE_MODE, 4044, "KAVKEMM-", nullptr, 0, 4,
     {5544, 3684, 0, 2.4}, 0, {{64, 32, 48, 8}, 16, 0u, 1, 30'000'000, KemRegion}},
    {"FEMC", 0xC129, Make<sim::FemModel>, Record(1), true, LIVE_MODE, 4053, "KAVFEMC-", Is<KAVFEMC>, 1, 4, {}, 0, {}},
    {"FEMPROC", 0xC12B, Make<sim::FemModel>, Record(1), true, SINGLE_MODE, 4074, "KAVFEMPROC-", Is<KAVFEMC>, -1, 0,
     {}, 0, {}},
    {"NAPC", 0xC166, Make<sim::NapModel>, Record(1), true, SINGLE_MODE, 4041, "KAVNAPC-", Is<KAVNAPC>, 1, 4, {},
     4968ull * 3378 * 6, {}},
    // Model variant 0, colour 1, no date.
    {"RADC", 0xC179, Make<sim::RadCameraModel>, {0, 1, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false,
     LIVE_MODE, 4011, "KAVRADC-", Is<KAVRADC>, -1, 0, {0, 0, 0, 0, 0, 3056 * 2.4 / 1000, 2048 * 2.4 / 1000},
     3056ull * 2048 * 2 * 3, {}},
    // The sensor-timed camera, built without its cooler.
    {"GRIVRADC", 0x0179, Make<sim::RadCameraModel>, {0, 1, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false,
     LIVE_MODE, 4007, "KAVGRIVRADC-", Is<KAVGRIVRADBASE>, -1, 0, {}, 0, {},
     [](const Opened &o) { EXPECT_EQ(static_cast<KAVGRIVRADBASE &>(o.cam).hascooler, 0); }},
    // A frame length announced at least as a demosaiced full frame.
    {"GRIVBOZC", 0x0483, Make<sim::BozcCameraModel>, {}, true, SINGLE_MODE, 4101, "KAVGRIVBOZC-", Is<KAVGRIVBOZC>, 1, 1,
     {1932, 1090, 0, 2.9, 2.9, 1932 * 2.9 / 1000, 1090 * 2.9 / 1000}, 1932ull * 1090 * 2 * 3,
     {{64, 32, 48, 8}, 16, 0u, 2, 0, CommandRegion}},
    {"GRIVZOZ", 0x0465, Make<sim::ZozCameraModel>, {}, true, SINGLE_MODE, 4102, "KAVGRIVZOZ-", Is<KAVGRIVZOZ>, 1, 4,
     {2712, 1538, 0, 2.9}, 2712ull * 1538 * 2 * 3, {{64, 32, 48, 8}, 16, 0u, 1, 0, CommandRegion}},
    {"GRIVTAZM", 0x0335, Make<sim::TazCameraModel>, Record(0), true, SINGLE_MODE, 4109, "KAVGRIVTAZM-", Is<KAVGRIVTAZ>,
     0, 0, {3864, 2180, 0, 2.0}, 3864ull * 2180 * 2, {{64, 32, 48, 8}, 16, 0u, 1, 0, TazRegion}},
    {"GRIVTAZC", 0x0335, Make<sim::TazCameraModel>, Record(1), true, LIVE_MODE, 4110, "KAVGRIVTAZC-", Is<KAVGRIVTAZ>,
     1, 1, {3864, 2180, 0, 2.0}, 3864ull * 2180 * 2 * 3, {},
     [](const Opened &o) { StreamsLive(o, 32 + 176, 64); }},
    {"GRIVZIK", 0x0416, Make<sim::ZikCameraModel>, {}, true, SINGLE_MODE, 4113, "KAVGRIVZIK-", Is<KAVGRIVZIK>, 1, 1,
     {3864, 2192, 0, 2.9}, 3864ull * 2192 * 2 * 3, {{64, 32, 48, 8}, 16, 0u, 1, 0, CommandRegion}},
    // The single frame is the whole 5680 x 3710 read-out; its frames are read in the class's tests.
    {"KEMAM", 0xD184, Make<sim::KemaCameraModel>, Record(0), true, SINGLE_MODE, 4106, "KAVKEMAM-", Is<KAVKEMA>, 0, 0,
     {5680, 3710, 0, 2.9}, 5680ull * 3710 * 2, {}},
    {"KEMAC", 0xD184, Make<sim::KemaCameraModel>, Record(1), true, LIVE_MODE, 4107, "KAVKEMAC-", Is<KAVKEMA>, 1, 4,
     {5544, 3692, 0, 2.9}, 5680ull * 3710 * 2 * 3, {},
     // The top margin's 18 rows come first, the image starts at column 106.
     [](const Opened &o) { StreamsLive(o, 32 + 18, 64 + 106); }},
    // The column-interleaved cameras: every row arrives in column groups the class puts back
    // in order; KAVSISE's single frame is the whole 4096 x 4118 output, the region cut on the host.
    {"SISE", 0x4041, Make<sim::SiseCameraModel>, {}, true, SINGLE_MODE, 4056, "KAVSISE-", Is<KAVSISE>, 0, 0,
     {4096, 4118, 0, 9.0, 9.0, 4096 * 9.0 / 1000, 4118 * 9.0 / 1000}, 4096ull * 4118 * 2,
     {{64, 32, 48, 8}, 16, 0u, 1, 30'000'000, Region64}},
    {"SISELIVE", 0x4041, Make<sim::SiseCameraModel>, {}, true, LIVE_MODE, 4056, "KAVSISE-", Is<KAVSISE>, 0, 0, {},
     0, {}, [](const Opened &o) { StreamsLive(o, 32, 64); }},
    // The two-channel camera (built in 2019: the plain product) of hardware version 0 sends
    // every row of its first read mode's 4096 x 4118 image, the region cut on the host.
    {"SISEPRO", 0x4043, Make<sim::SiseProModel>, {0, 0, 0, 0x07, 0xE3, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, SINGLE_MODE, 4088, "KAVSISEPROF-", Is<KAVSISEPRO>, 0,
     0, {4096, 4118, 0, 9.0, 9.0, 8192 * 9.0 / 1000, 4118 * 9.0 / 1000}, 4096ull * 4118 * 2,
     {{64, 32, 48, 8}, 16, 0u, 1, 30'000'000, Region64}},
    // The GPS-stamped cameras: a single frame is the whole output, KAVBOS's region given on it.
    {"BOSPM", 0xC551, Make<sim::BosCameraModel>, Record(2), true, SINGLE_MODE, 4097, "KAVBOSPM-", Is<KAVBOS>, -1, 0,
     {2496, 2080, 0, 3.45, 3.45}, 2496ull * 2080 * 2 * 3, {{64, 32, 48, 8}, 16, 0u, 1, 30'000'000, Region64}},
    {"FIM", 0xC991, Make<sim::FimCameraModel>, {}, true, SINGLE_MODE, 4093, "KAVFIM-", Is<KAVFIM>, -1, 0,
     {1392, 1032, 0, 5.0, 5.0}, 1408ull * 1052 * 2, {{64, 32, 48, 8}, 16, 0u, 1, 30'000'000, FimRegion}},
    // Live: the row window's rows with the rows above the image (20 on KAVFIM), the columns from
    // the left margin.
    {"FIMLIVE", 0xC991, Make<sim::FimCameraModel>, {}, true, LIVE_MODE, 4093, "KAVFIM-", Is<KAVFIM>, -1, 0, {}, 0, {},
     [](const Opened &o) { StreamsLive(o, 32 + 20, 64 + 4); }},
    {"ZON", 0xC993, Make<sim::ZonCameraModel>, {}, true, SINGLE_MODE, 4143, "KAVZON-", Is<KAVZON>, -1, 0,
     {2688, 2080, 0, 3.45, 3.45}, 2804ull * 2180 * 2, {{64, 32, 48, 8}, 16, 0u, 1, 30'000'000, ZonRegion}},
    {"ZONLIVE", 0xC993, Make<sim::ZonCameraModel>, {}, true, LIVE_MODE, 4143, "KAVZON-", Is<KAVZON>, -1, 0, {}, 0, {},
     [](const Opened &o) { StreamsLive(o, 32, 64 + 8); }},
    {"TAMU", 0x2021, Make<sim::TamuCameraModel>, {}, true, SINGLE_MODE, 4055, "KAVTAMU-", Is<KAVTAMU>, 0, 0,
     {4096, 2048, 0, 6.5, 6.5, 13.3, 13.3}, 4096ull * 2048 * 2, {{64, 32, 48, 8}, 16, 0u, 1, 30'000'000, Region64}},
    {"TAMULIVE", 0x2021, Make<sim::TamuCameraModel>, {}, true, LIVE_MODE, 4055, "KAVTAMU-", Is<KAVTAMU>, 0, 0, {},
     0, {}, [](const Opened &o) { StreamsLive(o, 32, 64); }},
    // The whole-row cameras of eight read-out channels, from image endpoint 0x82: the plain
    // camera with the row window and the Pro read the region's rows.
    {"MOMU", 0x6061, MomuWindowed, {}, true, SINGLE_MODE, 4059, "KAVMOMU-", Is<KAVMOMU>, 0, 0, kMomuChip,
     7936ull * 6134 * 2, {{64, 32, 48, 8}, 16, 0u, 1, 0, Region64}},
    {"MOMUPRO", 0x6063, Make<sim::MomuProCameraModel>, {}, true, SINGLE_MODE, 4124, "KAVMOMUPro-", Is<KAVMOMU>, 0, 0,
     kMomuChip, 7936ull * 6134 * 2, {{64, 32, 48, 8}, 16, 0u, 1, 0, Region64}},
    {"MOMUPROLIVE", 0x6063, Make<sim::MomuProCameraModel>, {}, true, LIVE_MODE, 4124, "KAVMOMUPro-", Is<KAVMOMU>, 0,
     0, {}, 0, {}, [](const Opened &o) { StreamsLive(o, 32, 64, 7936 * 8); }},
    // The tapped cameras: every frame arrives in the order of the sensor's read-out taps.
    {"KUT", 0xC662, Make<sim::KutCameraModel>, {}, true, SINGLE_MODE, 4150, "KAVKUT-", Is<KAVKUT>, 0, 0,
     {13968, 9696, 0, 3.45, 3.45, 13968 * 3.45 / 1000, 9696 * 3.45 / 1000}, 13968ull * 9696 * 2,
     {{64, 32, 48, 128}, 16, 0u, 1, 0, TappedRegion}},
    {"KEV", 0xC812, Make<sim::KevCameraModel>, {}, true, SINGLE_MODE, 4155, "KAVKEVM-", Is<KAVKEV>, 0, 0,
     {19776, 13120, 0, 0, 0, 0, 0}, 19776ull * 13120 * 2, {{64, 32, 48, 128}, 16, 0u, 1, 0, TappedRegion}},
    // The V22-window cameras: the region's rows start below the 64 blank lines of the window
    // the camera sends (KAVFUBPRO's camera cuts the region itself).
    {"POV", 0xC531, Make<sim::PovCameraModel>, Record(0), true, SINGLE_MODE, 4118, "KAVPOV-", Is<KAVPOV>, 0, 0,
     {5328, 4608, 0, 2.74, 2.74, 5328 * 2.74 / 1000, 4608 * 2.74 / 1000}, 5336ull * 4672 * 4,
     {{64, 32, 48, 8}, 16, 0u, 1, 0, [] { return Expected({64, 96, 48, 8}, 1, 16); }}},
    {"POVLIVE", 0xC531, Make<sim::PovCameraModel>, Record(0), true, LIVE_MODE, 4118, "KAVPOV-", Is<KAVPOV>, 0, 0, {},
     0, {}, [](const Opened &o) { StreamsLive(o, 96, 64); }},
    {"TUB", 0xC488, Make<sim::TubCameraModel>, Record(0), true, SINGLE_MODE, 4142, "KAVTUB-", Is<KAVTUB>, 0, 0,
     {2856, 2848, 0, 2.74}, 2864ull * 2912 * 4, {{64, 32, 48, 8}, 16, 0u, 1, 0, [] { return Expected({64, 96, 48, 8}, 1, 16); }}},
    {"FUBPRO", 0x0345, Make<sim::FubProCameraModel>, Record(0), true, SINGLE_MODE, 4128, "KAVFUBpro-", Is<KAVFUBPRO>, 0,
     0, {6480, 4872, 0, 3.45}, 6480ull * 4872 * 4, {{64, 32, 48, 8}, 16, 0u, 1, 0, FubProRegion}},
    // The GPS-timed camera: single frames of the whole output cut on the host below the
    // margins; live frames of the region's rows with the top margin above them.
    {"ZOS", 0xD992, Make<sim::ZosModel>, {}, true, SINGLE_MODE, 4111, "KAVZOS-", Is<KAVZOS>, 0, 0,
     {752, 520, 0, 5, 5, 3.76, 2.6}, 752ull * 520 * 2 * 3,
     {{64, 32, 48, 8}, 16, 0u, 1, 0, [] { return Expected({68, 52, 48, 8}, 1, 16); }}},
    {"ZOSLIVE", 0xD992, Make<sim::ZosOdraModel>, {}, true, LIVE_MODE, 4111, "KAVZOS-", Is<KAVZOS>, 0, 0, {}, 0, {},
     [](const Opened &o) { StreamsLive(o, 52, 68); }},
    // The array-capable camera built like it: alone, single frames of the whole 4144 x 3018
    // output; the member at place 3 of an array (its record's mode), live.
    {"MOVU", 0xC254, Make<sim::MovuModel>, {}, true, SINGLE_MODE, 4112, "KAVMOVU-", Is<KAVMOVU>, -1, 0,
     {4128, 2998, 0, 5, 5, 20.64, 14.99}, 4128ull * 2998 * 2 * 3,
     {{64, 32, 48, 8}, 16, 0u, 1, 30'000'000, [] { return Expected({68, 52, 48, 8}, 1, 16); }}},
    {"MOVUMEMBER", 0xC254, Make<sim::MovuMemberModel>, {3, 0, 0, 0x07, 0xE5, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true,
     LIVE_MODE, 4166, "KAVMOVU_3-", Is<KAVMOVU>, -1, 0, {}, 0, {},
     [](const Opened &o) {
       StreamsLive(o, 52, 68);
       EXPECT_EQ(static_cast<KAVMOVU &>(o.cam).is_movuArray, 1);
       EXPECT_EQ(IsKAVRINControlAvailable(o.handle, CAM_GPS), 0u);
     }},
    // The GPS camera with trigger and burst mode: the whole output read, the region cut on the
    // host (the colour model's record byte), live frames of the whole output.
    {"POFAM", 0xC193, Make<sim::PofaModel>, Record(0), true, SINGLE_MODE, 4115, "KAVPOFAM-", Is<KAVPOFA>, 0, 0,
     {1920, 1200, 0, 12, 12, 23.04, 14.4}, 1920ull * 1200 * 2 * 3, {{64, 32, 48, 8}, 16, 0u, 1, 0, Region64}},
    {"POFAC", 0xC193, Make<sim::PofaModel>, Record(1), true, LIVE_MODE, 4116, "KAVPOFAC-", Is<KAVPOFA>, 1, 3, {}, 0,
     {}, [](const Opened &o) { StreamsLive(o, 32, 64); }},
    // The second FPGA-command family: the 4-byte fill counter of its board.
    {"GRIVPEM", 0x0201, Make<sim::PemCameraModel>, Record(0), true, SINGLE_MODE, 4121, "KAVGRIVPEMM-", Is<KAVGRIVPEM>,
     0, 0, {1920, 1080, 0, 4.0, 4.0, 7.68, 4.32}, 1920ull * 1080 * 2 * 3, {{64, 32, 48, 8}, 16, 0u, 2, 0, CommandRegion}},
    {"GRIVKITC", 0x0569, Make<sim::KitCameraModel>, Record(1), true, SINGLE_MODE, 4137, "KAVGRIVKITC-", Is<KAVGRIVKIT>,
     1, 4, {2472, 2064, 0, 2.74}, 2472ull * 2064 * 2 * 3, {{64, 32, 48, 8}, 16, 0u, 1, 0, KitRegion}},
    {"GRIVKITM", 0x0569, Make<sim::KitCameraModel>, Record(0), true, LIVE_MODE, 4136, "KAVGRIVKITM-", Is<KAVGRIVKIT>,
     0, 0, {2472, 2064, 0, 2.74}, 2472ull * 2064 * 2, {}, [](const Opened &o) { StreamsLive(o, 32, 64); }},
    {"GRIVMUKC", 0x0679, Make<sim::MukCameraModel>, Record(1), true, SINGLE_MODE, 4126, "KAVGRIVMUKC-", Is<KAVGRIVMUK>,
     1, 4, {3856, 2180, 0, 2.0}, 3856ull * 2180 * 2 * 3, {{64, 32, 48, 8}, 16, 0u, 1, 0, CommandRegion}},
    {"GRIVMUKM", 0x0679, Make<sim::MukCameraModel>, Record(0), true, LIVE_MODE, 4127, "KAVGRIVMUKM-", Is<KAVGRIVMUK>,
     0, 0, {3856, 2180, 0, 2.0}, 3856ull * 2180 * 2, {}, [](const Opened &o) { StreamsLive(o, 32, 64); }},
    // The dual-gain camera of the family, in its full-resolution read mode (firmware before the
    // live column band).
    {"GRIVVOPC", 0x0586, Make<sim::VopCameraModel>, Record(1), true, SINGLE_MODE, 4122, "KAVGRIVVOPC-", Is<KAVGRIVVOP>,
     1, 4, {3856, 2180, 0, 2.9}, 3856ull * 2180 * 2 * 3, {{64, 32, 48, 8}, 16, 0u, 1, 0, CommandRegion}},
    {"GRIVVOPM", 0x0586, Make<sim::VopCameraModel>, Record(0), true, LIVE_MODE, 4149, "KAVGRIVVOPM-", Is<KAVGRIVVOP>,
     0, 0, {3856, 2180, 0, 2.9}, 3856ull * 2180 * 2, {}, [](const Opened &o) { StreamsLive(o, 32, 64); }},
    // Its cooled twin: whole live rows whatever the firmware.
    {"VESPANOZC", 0x0588, Make<sim::VespanozCameraModel>, Record(1), true, SINGLE_MODE, 4139, "KAVvespAnoZC-",
     Is<KAVVESPANOZ>, 1, 4, {3856, 2180, 0, 2.9}, 3856ull * 2180 * 2 * 3, {{64, 32, 48, 8}, 16, 0u, 1, 0, CommandRegion}},
    {"VESPANOZM", 0x0588, Make<sim::VespanozCameraModel>, Record(0), true, LIVE_MODE, 4138, "KAVvespAnoZM-",
     Is<KAVVESPANOZ>, 0, 0, {3856, 2180, 0, 2.9}, 3856ull * 2180 * 2, {},
     [](const Opened &o) { StreamsLive(o, 32, 64); }},
    // The cooled dual-gain camera of 1344 x 1054 that reads nine rows beyond its row window
    // (its live frames, of ten rows at least, in its own tests).
    {"TOVA", 0x9702, Make<sim::TovaCameraModel>, Record(0), true, SINGLE_MODE, 4117, "KAVTOVA-", Is<KAVTOVA>, 0, 0,
     {1344, 1054, 0, 9.76, 9.76, 1344 * 9.76 / 1000, 1054 * 9.76 / 1000}, 1344ull * 1054 * 2,
     {{64, 32, 48, 8}, 16, 0u, 1, 0, CommandRegion}},
    // The cooled dual-gain camera, in its full-resolution read mode.
    {"VOPC", 0xC586, Make<sim::VopModel>, Record(1), true, SINGLE_MODE, 4164, "KAVVOPC-", Is<KAVVOP>, 1, 4,
     {3856, 2180, 0, 2.9}, 3856ull * 2180 * 2 * 3, {{64, 32, 48, 8}, 16, 0u, 1, 0, CommandRegion}},
    {"VOPM", 0xC586, Make<sim::VopModel>, Record(0), true, LIVE_MODE, 4163, "KAVVOPM-", Is<KAVVOP>, 0, 0,
     {3856, 2180, 0, 2.9}, 3856ull * 2180 * 2, {}, [](const Opened &o) { StreamsLive(o, 32, 64); }},
    {"GRIVLEKC", 0x0716, Make<sim::LekCameraModel>, Record(1), true, SINGLE_MODE, 4130, "KAVGRIVLEKC-", Is<KAVGRIVLEK>,
     1, 1, {3864, 2192, 0, 1.45}, 3864ull * 2192 * 2 * 3, {{64, 32, 48, 8}, 16, 0u, 1, 0, CommandRegion}},
    {"GRIVFEVM", 0x0175, Fev<0>, {}, false, SINGLE_MODE, 4001, "KAVGRIVFEVM-", Is<KAVGRIVFEVM>, 0, 0, kFevChip,
     1936ull * 1211 * 2 * 3, {}, FevSetUp},
    {"GRIVFEVC", 0x0175, Fev<1>, {}, false, SINGLE_MODE, 4002, "KAVGRIVFEVC-", Is<KAVGRIVFEVC>, 1, 0, kFevChip,
     1936ull * 1211 * 2 * 3, {}, FevSetUp},
    {"FEVM", 0xC175, Fev<0>, {}, false, SINGLE_MODE, 4004, "KAVFEVM-", Is<KAVFEVM>, 0, 0, kFevChip,
     1936ull * 1211 * 2 * 3, {}, FevSetUp},
    {"FEVC", 0xC175, Fev<1>, {}, false, SINGLE_MODE, 4005, "KAVFEVC-", Is<KAVFEVC>, 1, 0, kFevChip,
     1936ull * 1211 * 2 * 3, {}, FevSetUp},
};

class Usb3Scan : public kavtest::Usb3ScanTest, public testing::WithParamInterface<ScanCase> {};

// Catches a product ID and record that the factory builds into no class, the wrong class,
// prefix or type code; colour answers on a monochrome camera (or none on a colour one); a chip
// that is not the sensor's (its size in millimetres from the pixel size); a frame length
// announced below the largest frame; and a camera that cannot deliver a single frame of a
// region through the API after its initialisation, or delivers it cut from the wrong place.
TEST_P(Usb3Scan, FoundOpenedAndRead) {
  const ScanCase &t = GetParam();
  Plug(t.product, t.model());
  if (!t.record.empty()) model->reply(0xCA, t.record, 8);
  if (t.fast_time_outs) sim::bus().set_timeout_scale(0.001);
  Open(t.mode);
  EXPECT_EQ(id, kavtest::TestId(3, t.prefix));
  EXPECT_EQ(GetKAVRINType(handle), t.code);
  EXPECT_EQ(cam().camtype, t.code);
  if (t.is_class) {
    EXPECT_TRUE(t.is_class(cam()));
  }
  if (t.colour >= 0 && t.colour_answer == 0) {
    EXPECT_EQ(cam().IsColor, t.colour);
  }
  if (t.colour >= 0 && t.colour_answer != 0) {
    EXPECT_EQ(IsKAVRINControlAvailable(handle, CAM_COLOR) == t.colour_answer, t.colour == 1);
  }

  double cw = 0, ch = 0, pw = 0, ph = 0;
  uint32_t iw = 0, ih = 0, bits = 0;
  ASSERT_EQ(GetKAVRINChipInfo(handle, &cw, &ch, &iw, &ih, &pw, &ph, &bits), 0u);
  const Chip &c = t.chip;
  if (c.width != 0) {
    EXPECT_EQ(iw, c.width);
    EXPECT_EQ(ih, c.height);
  }
  if (c.bits != 0) {
    EXPECT_EQ(bits, c.bits);
  }
  if (c.pixel_w != 0) {
    EXPECT_EQ(pw, c.pixel_w);
  }
  if (c.pixel_h != 0) {
    EXPECT_EQ(ph, c.pixel_h);
  }
  if (c.chip_w != 0) {
    EXPECT_EQ(cw, c.chip_w);
  }
  if (c.chip_h != 0) {
    EXPECT_EQ(ch, c.chip_h);
  }
  if (t.min_frame_length != 0) {
    EXPECT_GE(GetKAVRINMemLength(handle), t.min_frame_length);
  }
  if (t.also) {
    ASSERT_NO_FATAL_FAILURE(t.also({handle, cam(), *model}));
  }

  const SingleFrames &s = t.single;
  if (s.region.w == 0) return;
  if (s.time_out_ms != 0) {
    ASSERT_EQ(SetKAVRINSingleFrameTimeOut(handle, s.time_out_ms), 0u);
  }
  if (s.bits != 0) {
    ASSERT_EQ(SetKAVRINBitsMode(handle, s.bits), 0u);
  }
  ASSERT_EQ(SetKAVRINResolution(handle, s.region.x, s.region.y, s.region.w, s.region.h), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  const Image want = s.expected();
  for (int i = 0; i < s.reads; ++i) {
    SCOPED_TRACE(i);
    if (s.started) {
      ASSERT_EQ(ExpKAVRINSingleFrame(handle), *s.started);
    } else {
      ASSERT_NE(ExpKAVRINSingleFrame(handle), KAVRIN_ERROR);
    }
    Image img;
    ASSERT_EQ(img.ReadApi(handle, true, size_t{s.region.w} * s.region.h * 2), 0u);
    EXPECT_EQ(img, want);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Usb3Scan, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ScanCase> &info) { return std::string(info.param.name); });

}  // namespace
