// The PCIe part of the deep scan: the cameras behind the PCIe cards, found on the cards'
// channel pairs and put into free device slots.
//
// A PCIe camera's type code is (vendor id << 16) | product id as the camera reports them over
// its channel pair; only the maker's PCIe vendor id 0x6618 is taken. Its identifier is the
// factory's prefix (at most 16 characters) followed by the serial text of its 16-byte camera
// id, formed as the USB serial text is.
//
// Every deep scan runs this, also while PCIe cameras found before are open or streaming: a
// channel pair whose camera a slot already holds is left alone, and a card that serves an
// opened camera is never reset.
#pragma once

#include <cstdint>

#include "core/kavdevice.h"

class KAVPCIEHANDLE;
class KAVPCIEDEVICE;

// The maker's vendor id on PCIe.
constexpr uint16_t kPcieVendorId = 0x6618;

// Adds the cameras behind the opened cards to free slots. Answers the result of the last
// camera check (0 when there was nothing to probe).
int32_t ScanKAVRINPCIE();

// Reads the camera's vendor and product id into the handle: 0 when the vendor id is 0x6618,
// -1 otherwise (the handle's ids then stay 0).
int32_t CheckPCIECamara(KAVPCIEHANDLE *handle, KAVPCIEDEVICE *card);
// Stores the ids in slot `index`; true for the vendor id 0x6618.
bool DeviceIsPCIEKAVRIN(uint32_t index, uint16_t vid, uint16_t pid);
// The type code of the handle's camera: (vid << 16) | pid, with 0x6618C414 read as 0x6618D414
// when the handle's mode byte is 2..5. `index` is not used.
uint32_t KAVRINPCIESeriesMatch(uint32_t index, KAVPCIEHANDLE *handle);
// Completes the identifier `id` (which holds the prefix) of the handle's slot with the serial
// text of the camera id. 0, or -1 when the handle maps to no slot or its camera is no PCIe
// camera.
int32_t GetIdFromPCIECam(KAVPCIEHANDLE *handle, char (&id)[KAVRIN_ID_LEN]);
// Opens the card with list id `id`: 0 when a handle was had, -1 otherwise.
int32_t CheckPCIEDevice(KAVPCIEDEVICE *card, int id);
