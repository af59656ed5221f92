// A device slot for the factory tests: records what the factory builds and writes.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>

#include "discovery/kavrin_factory.h"

namespace kavtest {

// Implements the factory's slot interface on plain public fields, so a test can preset what the
// factory will read and afterwards check what it wrote. No camera object is really made: Construct
// answers according to the Classes mode given at creation and notes the class name and arguments
// it was handed. Counters such as constructs and queue_inits show how often a step ran. The fields
// keep their values between calls, so a test that needs a clean start uses a new slot.
class FakeSlot : public kavdisc::FactorySlot {
 public:
  enum class Classes {
    kAsTable,  // like production: a class without constructor builds nothing
    kAll,      // every class builds
    kThrow,    // every constructor throws
    kNone,     // no class has a constructor (a table row not built yet)
  };
  // The last byte stays zero, so an untouched slot reads as a full-length run of 'Z', which cannot
  // be mistaken for an identifier that was set to empty.
  explicit FakeSlot(Classes classes = Classes::kAll) : classes_(classes) { memset(id_, 'Z', sizeof id_ - 1); }

  // Slot fields.
  char id_[kavdisc::kIdLength] = {};
  uint16_t vid_ = 0x1618, pid_ = 0xC601;
  uint8_t mode_ = 0, colour_ = 0, pcie_colour_ = 0;
  bool array_set = false;
  int32_t array_index = -1, array_x = -1, array_y = -1;
  uint32_t queue_length = 0;
  bool queue_fails = false;
  uint32_t queue_initialised = 0;
  int queue_inits = 0;

  // Camera object.
  std::string built_class;
  kavdisc::CameraArgs built_args{};
  int constructs = 0;
  bool second_step = false;
  uint8_t is_fx3 = 0;
  uint32_t image_w = 1000, image_h = 800;
  uint32_t fw_result = 0xFFFFFFFFu;  // the version read is refused before the scan sets the connection type
  uint8_t fw_version[2] = {0x59, 9};
  int fw_reads = 0;
  uint16_t camvid = 0, campid = 0;
  // Wider than the 32-bit codes it stores, so -1 means "never set" and equals no code.
  int64_t camtype = -1;

  // The length is bounded because set_id may fill the whole array, leaving no terminator.
  std::string id() const override { return std::string(id_, strnlen(id_, sizeof id_)); }
  void set_id(const char *id) override {
    // Clearing first keeps the tail of a longer identifier from surviving; a null id leaves it
    // empty.
    memset(id_, 0, sizeof id_);
    if (id != nullptr) memcpy(id_, id, strnlen(id, sizeof id_));
  }
  uint16_t vid() const override { return vid_; }
  uint16_t pid() const override { return pid_; }
  uint8_t eeprom_mode() const override { return mode_; }
  uint8_t eeprom_color() const override { return colour_; }
  uint8_t pcie_color() const override { return pcie_colour_; }
  void SetArrayMember(int32_t index, int32_t x, int32_t y) override {
    array_set = true;
    array_index = index;
    array_x = x;
    array_y = y;
  }
  uint32_t imagequeuelength() const override { return queue_length; }
  void set_imagequeuelength(uint32_t length) override { queue_length = length; }
  bool InitializeQueue(uint32_t length) override {
    ++queue_inits;
    // The requested length is noted even when queue_fails makes the call report failure.
    queue_initialised = length;
    return !queue_fails;
  }
  kavdisc::Built Construct(const kavdisc::CameraClass &cls, const kavdisc::CameraArgs &args) override {
    // Counted before the outcome is chosen, so refused and throwing attempts count too, while
    // built_class and built_args change only on success.
    ++constructs;
    if (classes_ == Classes::kNone || (classes_ == Classes::kAsTable && cls.make == nullptr))
      return kavdisc::Built::kNoClass;
    if (classes_ == Classes::kThrow) throw std::bad_alloc();
    built_class = cls.name;
    built_args = args;
    return kavdisc::Built::kBuilt;
  }
  void InitCameraConstructParam() override { second_step = true; }
  void SetIsFX3() override { is_fx3 = 1; }
  uint8_t isFX3() const override { return is_fx3; }
  uint32_t GetFWVersion(uint8_t *version) override {
    ++fw_reads;
    version[0] = fw_version[0];
    version[1] = fw_version[1];
    return fw_result;
  }
  uint32_t ccdimagew() const override { return image_w; }
  uint32_t ccdimageh() const override { return image_h; }
  void SetCamIds(uint16_t v, uint16_t p) override {
    camvid = v;
    campid = p;
  }
  void SetCamType(uint32_t type) override { camtype = type; }

 private:
  Classes classes_;
};

}  // namespace kavtest
