// The cooled CMOS family's fixtures: a camera class in front of the family's simulated
// camera, found under the model's product ID (its frame reader's layout follows the product),
// and a model found, opened and set up through the C API.
#pragma once

#include <cstdint>
#include <memory>

#include "sim/usb3/nivc_model.h"
#include "sim/bus/bus.h"
#include "support/command_blocks.h"
#include "support/usb3_camera.h"

namespace kavtest {

template <class Camera, uint16_t product, class Clock = ManualClock>
class NivcClassTest : public Usb3CameraTest<Camera, sim::NivcModel, Clock> {
 protected:
  void SetUp() override {
    this->pid = product;
    Usb3CameraTest<Camera, sim::NivcModel, Clock>::SetUp();
  }
};

class NivcFramesTest : public CommandFramesTest {
 protected:
  // The simulated camera in `shape` found as `product`, opened in `mode` and set up.
  void OpenModel(uint16_t product, const sim::NivcModel::Shape &shape, uint8_t mode) {
    camera = std::make_shared<sim::NivcModel>(shape);
    camera->set_clock([] { return kavtime::steady_us(); });
    Plug(product, camera);
    sim::bus().set_timeout_scale(0.001);
    ASSERT_NO_FATAL_FAILURE(Open(mode));
  }
  std::shared_ptr<sim::NivcModel> camera;
};

}  // namespace kavtest
