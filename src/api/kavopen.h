// Open, initialise and close of a camera: internals shared with the library's release, the
// hot-plug leave callback and the opening of array members.
#pragma once

#include <cstdint>

// Closes the camera of a slot the way CloseKAVRIN does (stop live mode, cancel, then under the
// key-operation lock: state 2, camera threads joined, disconnect), with the handle the slot
// holds once the lock is held; a slot without handle (a USB camera found and closed) is left
// alone. Answers the disconnect's result, 0 when the slot holds no open camera.
uint32_t kavrin_close_slot(uint32_t index);

// Applies the [user_config] switches of kavrin.ini to a camera just opened (`handle`),
// through the parameter calls; their results are ignored.
void doUserConfig(void *handle);
