// The deep scan and the camera list: internals shared with the hot-plug callbacks.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <mutex>

#include "core/kavdevice.h"

// Writes the bus path of `dev`, "B:<bus>-P:<port>-D:<address>", into `path`.
void FormDevPath(libusb_device *dev, char (&path)[KAVRIN_PATH_LEN]);

// The scan proper: a deep scan when one is pending (is_deep_scan) or when the last deep scan
// passed over a device it could not open, else only the count of valid cameras. Sets numdev;
// answers it, or -1 when the USB device list was empty or could not be had. Runs under
// LockScan.
uint32_t ScanKAVRINInside();

// Scans run one at a time, and so does the departure's release of a slot: a caller's thread
// polling ScanKAVRIN and the hot-plug listener would otherwise register one camera into
// one free slot twice, or take a slot that a departure is emptying and filling again.
// Hold it for the whole change of the table; it is not recursive.
std::unique_lock<std::mutex> LockScan();

// The forced release ends the scans for good, under the scan lock, once it has decided to
// release: a scan running then has ended, and every later scan (the listener's, a caller's, one
// made from a callback while the release closes cameras) finds no camera and changes nothing.
void EndScans();
// Whether the scans have ended; under the scan lock.
bool ScansEnded();
