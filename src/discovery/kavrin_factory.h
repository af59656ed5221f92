// The camera class factory: turns a camera type code into the camera object that drives the
// model, writes the identifier prefix, marks array members and sizes the slot's frame queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "discovery/kavrin_factory_table.h"
#include "discovery/kavrin_id.h"

namespace kavdisc {

// Array members built so far, per array model; the array scan reads them. They only grow.
extern std::atomic<int32_t> count_fup;      // 4158
extern std::atomic<int32_t> count_fupodra;  // 0x6618D414
extern std::atomic<int32_t> count_zon;      // 4165
extern std::atomic<int32_t> count_movu;     // 4166

inline constexpr uint32_t kFixedQueueLength = 200000000;

enum class Built : uint8_t {
  kBuilt,    // the object is in the slot
  kNoClass,  // the class has no constructor yet: nothing was built
  kFailed,   // the constructor failed: nothing is stored
};

// One device slot and the camera object the factory builds into it. The scan implements it
// over the slot's record (id, vid, pid, EEPROM fields, array fields, frame queue) and the
// camera object in its vade.
class FactorySlot {
 public:
  virtual ~FactorySlot() = default;

  // ---- The slot.
  // The identifier: read as a copy, written whole.
  virtual std::string id() const = 0;
  virtual void set_id(const char *id) = 0;
  virtual uint16_t vid() const = 0;
  virtual uint16_t pid() const = 0;
  virtual uint8_t eeprom_mode() const = 0;
  virtual uint8_t eeprom_color() const = 0;
  // The colour flag of the slot's PCIe camera handle (1 colour); read for PCIe codes only.
  virtual uint8_t pcie_color() const = 0;
  virtual void SetArrayMember(int32_t index, int32_t x, int32_t y) = 0;  // ArrayIndex, ArrayX, ArrayY
  virtual uint32_t imagequeuelength() const = 0;
  virtual void set_imagequeuelength(uint32_t length) = 0;
  // UnlockImageQueue::Initialize of the slot's frame queue; false when it cannot allocate.
  virtual bool InitializeQueue(uint32_t length) = 0;

  // ---- The camera object.
  // Builds the object with cls.make (kNoClass while it is null) and stores it in vade.
  virtual Built Construct(const CameraClass &cls, const CameraArgs &args) = 0;
  virtual void InitCameraConstructParam() = 0;
  virtual void SetIsFX3() = 0;
  virtual uint8_t isFX3() const = 0;
  // KAVBASE::GetFWVersion into `version` (kFirmwareVersionBytes); answers its result.
  virtual uint32_t GetFWVersion(uint8_t *version) = 0;
  virtual uint32_t ccdimagew() const = 0;
  virtual uint32_t ccdimageh() const = 0;
  virtual void SetCamIds(uint16_t camvid, uint16_t campid) = 0;
  // Sets camtype and clears KAVCAM::vrreadstatus.
  virtual void SetCamType(uint32_t camtype) = 0;
};

// The first factory row of `code` whose choice holds for the EEPROM mode byte and the PCIe
// colour flag; null when the code has no row for them.
const FactoryRow *FindFactoryRow(uint32_t code, uint8_t eeprom_mode, uint8_t pcie_colour);

// The array-member rule of a row's kind; null for a stand-alone camera.
const ArrayMemberRule *FindArrayMember(ArrayKind kind);

// The frame-queue size for an image of w x h pixels; empty when it does not fit 32 bits.
std::optional<uint32_t> FrameQueueSize(QueueRule rule, uint32_t w, uint32_t h);

// Builds the camera object of `code` into the slot. 0 when the object was built and the frame
// queue initialised; -1 for a code without a buildable class (nothing built, identifier
// cleared) or when the object or its frame queue failed.
int32_t InitKAVRINClass(uint32_t code, uint32_t index, FactorySlot &slot);

// ---- Firmware date checks ----------------------------------------------------------------

inline constexpr size_t kFirmwareVersionBytes = 16;  // the version answer holds 10 bytes

// Reads the camera's firmware version into a buffer of kFirmwareVersionBytes; answers the
// read's result (0 on success).
using FirmwareRead = std::function<uint32_t(uint8_t *version)>;

struct FirmwareDay {
  int year;  // two digits: 10..25
  int month;
  int day;
};

// The firmware date of a version answer in its FX2 layout (bytes 0 and 1).
FirmwareDay DecodeFirmwareDate(const uint8_t *version);
bool FirmwareOlder(const FirmwareDay &firmware, const FirmwareDay &needed);

// Read the firmware date and warn (in the log) when it is older than the given date; answer
// the result of the version read.
int32_t CheckFX3FWVersion(const FirmwareRead &read, uint8_t isFX3, uint8_t year, uint8_t month, uint8_t day);
int32_t CheckFX2FWVersion(const FirmwareRead &read, uint8_t year, uint8_t month, uint8_t day);

}  // namespace kavdisc
