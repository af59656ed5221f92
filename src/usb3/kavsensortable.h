// The FPGA's sensor-write table.
//
// Several USB3 cameras keep a sensor exposing through whole frames while it sleeps (the
// sleep frames of a long exposure). During that time the FPGA, not the USB controller,
// drives the sensor's serial bus (FPGA register 54, SpiPath 1) and replays to the sensor
// the (register, value) pairs it holds in its sensor-write table: twenty entries, entry k
// in FPGA registers 160 + 2k (the sensor register) and 161 + 2k (the value byte).
//
// A setting the sensor must keep across the sleep is therefore written twice: straight to
// the sensor (vendor request 0xB8, the family's wValue, wIndex = the sensor register, one
// data byte = the value) and into its table entries. All sensor writes of a setting go
// first, then its table entries in the order given: a 16-bit setting at sensor registers
// a (low byte) and a + 1 (high byte) in entries k and k + 1 is six writes, sensor a, sensor
// a + 1, FPGA 160 + 2k = a, 161 + 2k = low, 162 + 2k = a + 1, 163 + 2k = high.
//
// The camera classes own the assignment of entries (which setting lives where); this unit
// only writes them. Transfer results are not examined, as for every FPGA register write.
#pragma once

#include <cstdint>
#include <span>

class KAVGRIVBASE;

namespace kavsensortable {

inline constexpr uint16_t kFirstRegister = 160;
inline constexpr uint8_t kEntries = 20;

// One table entry: the sensor register and the value byte the FPGA replays to it.
struct Entry {
  uint8_t entry;             // 0 .. kEntries - 1
  uint16_t sensor_register;  // written into the entry's first FPGA register
  uint8_t value;
};

// The entries' FPGA registers only, in the order given (entries the FPGA replays but the
// sensor need not get now, such as the sleep commands). An entry number past the table is
// refused with a log line and nothing written for it.
void Fill(KAVGRIVBASE &cam, void *handle, std::span<const Entry> entries);

// A setting kept in the table: every entry's sensor register written straight to the
// sensor (request 0xB8 with `wvalue`), in order, then the entries as Fill writes them.
void WriteSetting(KAVGRIVBASE &cam, void *handle, uint16_t wvalue, std::span<const Entry> entries);

// A 16-bit setting at sensor registers `sensor_register` (low byte) and the one after it
// (high byte), kept in entries `entry` and `entry` + 1: the six writes above.
void Write16(KAVGRIVBASE &cam, void *handle, uint16_t wvalue, uint16_t sensor_register, uint8_t entry,
             uint16_t value);

// The sensor handed over to the FPGA for the sleep frames of a long exposure, once its
// table holds what the sensor must keep: asleep from row `start` to row `end`, one frame
// at a time, and the bus driven by the FPGA (SpiPath 1), in that order.
void HandToFPGA(KAVGRIVBASE &cam, void *handle, uint16_t start, uint16_t end);

}  // namespace kavsensortable
