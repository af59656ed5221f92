// One camera on channel pair 1/2 of a simulated PCIe card, opened, with the camera channel
// object the library uses as the camera's handle.
//
//   kavtest::PcieChannel ch(3);            // card id 3; ch.ok() once the card opened
//   ... ch.model->reg1_writes() ...        // what the camera received
//   SomeCall(&ch.pcie);
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "sim/pcie/fpga_sim.h"
#include "transport/kavpciedevice.h"
#include "transport/kavpciehandle.h"

namespace kavtest {

struct PcieChannel {
  explicit PcieChannel(int card_id) {
    fpgasim::reset();
    fpgasim::set_cards({{card_id, 5, "fibre", 0x10EE, 0x7024}});
    fpgasim::attach_camera(card_id, 1, model);
    opened = card.Open(card_id) != nullptr;
    EXPECT_TRUE(opened) << "the simulated card did not open";
    pcie.card = &card;
    pcie.data_ch = 1;
    pcie.ctrl_ch = 2;
  }
  PcieChannel(const PcieChannel &) = delete;
  PcieChannel &operator=(const PcieChannel &) = delete;
  bool ok() const { return opened; }

  std::shared_ptr<fpgasim::CameraModel> model = std::make_shared<fpgasim::CameraModel>();
  KAVPCIEDEVICE card;
  KAVPCIEHANDLE pcie;
  bool opened = false;
};

}  // namespace kavtest
