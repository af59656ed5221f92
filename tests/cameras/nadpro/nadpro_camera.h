// The KAVNADPRO tests' helpers: the models in front of the simulated camera, found through the
// scan, and the images its frames must become.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cameras/nadpro/kavnadpro.h"
#include "core/kavtime.h"
#include "kavrin.h"
#include "sim/device/pixels.h"
#include "sim/usb3/nadpro_model.h"
#include "support/command_blocks.h"
#include "support/usb3_camera.h"

namespace kavtest {

class NadproProColour : public KAVNADPRO {
 public:
  NadproProColour() : KAVNADPRO(true, true) {}
};

// The camera found by the scan: 0xC297 with the record's colour byte (the Pro models 4086 and
// 4087), 0xC295 the colour camera without the 47M personality (4054).
class NadproApi : public Usb3ScanTest {
 protected:
  void PlugNadpro(uint16_t pid, bool colour, uint8_t personality = sim::NadproModel::k11M) {
    nadpro = std::make_shared<sim::NadproModel>(personality, pid == 0xC297);
    nadpro->set_clock([] { return kavtime::steady_us(); });
    Plug(pid, nadpro);
    std::vector<uint8_t> record(16, 0);
    record[1] = colour ? 1 : 0;
    record[3] = record[4] = record[5] = 0xFF;
    model->reply(0xCA, record, 8);
  }
  // Found and opened in `mode` with `readmode` chosen before the set-up.
  void OpenNadpro(uint16_t pid, bool colour, uint8_t mode, uint32_t readmode = 0,
                  uint8_t personality = sim::NadproModel::k11M) {
    PlugNadpro(pid, colour, personality);
    ASSERT_NO_FATAL_FAILURE(Find());
    ASSERT_NO_FATAL_FAILURE(OpenId());
    ASSERT_NO_FATAL_FAILURE(Init(mode, readmode));
  }
  // The open camera set up again in `mode` with `readmode`; the journal holds the set-up.
  // A single frame is the whole output, tens of megabytes through the simulated bus: on the
  // thousandfold clock its read takes longer than the camera's time-out allows (the sanitizer
  // build most), so the read may take 30 s of real time, also the set-up's own frame.
  void Init(uint8_t mode, uint32_t readmode) {
    ASSERT_EQ(SetKAVRINStreamMode(handle, mode), 0u);
    ASSERT_EQ(SetKAVRINReadMode(handle, readmode), 0u);
    SetKAVRINSingleFrameTimeOut(handle, 30'000'000);
    nadpro->clear_journal();
    ASSERT_EQ(InitKAVRIN(handle), 0u);
  }
  KAVNADPRO &nad() { return dynamic_cast<KAVNADPRO &>(cam()); }
  std::shared_ptr<sim::NadproModel> nadpro;
};

// The 11M personality's output row whose data the camera sends at row place `place` of a frame
// of `rows` rows (and the other way round: the exchange is its own inverse).
inline uint32_t ExchangedRow(uint32_t place, uint32_t rows) {
  if (place == 0) return 0;
  if (place % 2 == 1) return place + 1 < rows ? place + 1 : place;
  return place - 1;
}

}  // namespace kavtest
