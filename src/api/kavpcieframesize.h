// The frame-size change steps of PCIe cameras, run around every change of the frame size
// (resolution, bit depth, transfer bits).
#pragma once

#include <cstdint>

// Before the camera changes its frame size: on new card firmware, stops the card's transport
// of the slot's camera (in single-frame mode the running exposure and read-out are cancelled).
// Nothing for a slot that is no PCIe slot or does not hold `handle`.
void pcie_card_frame_size_pre_change(uint32_t index, void *handle);
// After the change: on new card firmware, sets the card's pack size to 1 MiB (in the card and
// in its `pack_size`), then logs the frame and pack size of every PCIe slot (but one whose
// camera's frames another thread changes or reads at that moment). Nothing for a slot that is
// no PCIe slot or does not hold `handle`. The caller holds the camera's frame-shape lock.
void pcie_card_frame_size_after_change(uint32_t index, void *handle);
