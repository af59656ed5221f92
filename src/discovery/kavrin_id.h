// Camera identifiers: the model prefix the factory writes, then the camera part, made of the
// serial number read from the camera or, when it cannot be read, of the device's place on
// the bus. The identifier always fits the 64-byte record of the device slot, NUL included.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "discovery/kavrin_devio.h"

namespace kavdisc {

inline constexpr size_t kIdLength = 64;     // the slot's identifier record, NUL included
using IdRecord = char[kIdLength];
inline constexpr size_t kPrefixKeep = 16;   // characters of the prefix kept before the camera part
inline constexpr size_t kIdTextLength = 32; // text buffer of the camera part
inline constexpr int kMaxPorts = 10;        // port numbers asked for the bus/port text

// The model of this vendor ID is numbered instead: the first 9 characters of the identifier
// followed by a running number, counted over the whole process.
inline constexpr uint16_t kNumberedVid = 0x706D;
inline constexpr size_t kNumberedKeep = 9;
extern std::atomic<int32_t> tgol_counter;

// The serial text: byte i rendered with "%x" starting at character i, so that every byte but
// the last leaves only its first digit: 15 characters, then one or two for byte 15.
void SerialText(const uint8_t (&serial)[kRecordLength], char (&text)[kIdTextLength]);

// The bus/port text: the bus number and the port numbers as two hex digits each, padded with
// "XX" pairs to at least 16 characters. A negative `count` (the port query failed) gives
// sixteen 'X'. At most kMaxPorts ports are used.
void BusPortText(uint8_t bus, const uint8_t *ports, int count, char (&text)[kIdTextLength]);

// Cuts `id` after `keep` characters (a shorter text stays whole) and appends `text`, never
// beyond the record.
void CutAndAppend(char (&id)[kIdLength], size_t keep, const char *text);

// What the naming step needs to know of the camera's slot and camera object.
struct IdCamera {
  bool has_slot = false;  // the handle maps to a slot
  int32_t usbtype = 0;    // the camera's connection type (3 libusb)
  uint16_t camvid = 0;
  uint16_t campid = 0;
};

// Appends the camera part to `id`, which holds the model prefix. A null `device` stands for
// a null handle. Answers 0 when the camera part was appended, -1 otherwise.
int32_t GetIdFromUSBCam(const IdCamera &camera, DeviceReader *device, char (&id)[kIdLength]);

}  // namespace kavdisc
