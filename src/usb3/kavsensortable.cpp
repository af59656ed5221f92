// The FPGA's sensor-write table: straight sensor writes, then the table entries.
#include "usb3/kavsensortable.h"

#include <array>

#include "core/kavlog.h"
#include "usb3/kavgrivbase.h"

namespace kavsensortable {

namespace {

constexpr uint8_t kSensorRequest = 0xB8;

bool InTable(const Entry &e) {
  if (e.entry < kEntries) return true;
  OutputDebugPrintf(4, "KAVRIN|KAVSENSORTABLE.CPP|Fill|entry %d is past the table's %d entries, not written", e.entry,
                    kEntries);
  return false;
}

}  // namespace

void Fill(KAVGRIVBASE &cam, void *handle, std::span<const Entry> entries) {
  for (const Entry &e : entries) {
    if (!InTable(e)) continue;
    // Each entry takes two consecutive registers, so entry 3 uses 166 for the sensor register and
    // 167 for the value.
    const uint16_t reg = kFirstRegister + 2 * e.entry;
    cam.WriteFPGA(handle, reg, e.sensor_register);
    cam.WriteFPGA(handle, reg + 1, e.value);
  }
}

// The table limit is checked only in Fill, so an entry past the table still reaches the sensor
// directly.
void WriteSetting(KAVGRIVBASE &cam, void *handle, uint16_t wvalue, std::span<const Entry> entries) {
  for (const Entry &e : entries) {
    uint8_t data = e.value;
    cam.vendTXD_Ex(handle, kSensorRequest, wvalue, e.sensor_register, &data, 1);
  }
  Fill(cam, handle, entries);
}

void Write16(KAVGRIVBASE &cam, void *handle, uint16_t wvalue, uint16_t sensor_register, uint8_t entry,
             uint16_t value) {
  // Value 0x1234 with entry 4 puts 0x34 in entry 4 and 0x12 in entry 5. The highest usable entry
  // is therefore 18, since the high byte needs the one after it.
  const std::array<Entry, 2> pair = {{
      {entry, sensor_register, static_cast<uint8_t>(value & 0xFF)},
      {static_cast<uint8_t>(entry + 1), static_cast<uint16_t>(sensor_register + 1), static_cast<uint8_t>(value >> 8)},
  }};
  WriteSetting(cam, handle, wvalue, pair);
}

void HandToFPGA(KAVGRIVBASE &cam, void *handle, uint16_t start, uint16_t end) {
  cam.SetSleepStart(handle, start);
  cam.SetSleepEnd(handle, end);
  cam.SetSleepFrames(handle, 1);
  // This comes last because it gives the FPGA the sensor's bus, by which time the sleep rows and
  // frame count have been sent.
  cam.SpiPath(handle, 1);
}

}  // namespace kavsensortable
