// The class factory over a device slot (see kavrin_slotfactory.h).
#include "discovery/kavrin_slotfactory.h"

#include <climits>

#include "camera/kavbase.h"
#include "core/kavdevice.h"
#include "discovery/kavrin_factory.h"
#include "transport/libusbio.h"

static_assert(SlotId::kCapacity == sizeof(kavdisc::IdRecord), "the factory writes the slot's identifier record");

namespace {

// Deleter of a camera object owned by a slot: see OwnCamera.
struct CameraOwner {
  libusb_device_handle *left_open = nullptr;

  void operator()(KAVBASE *cam) const {
    delete cam;
    // Transfers of a ring still in flight keep the handle open until they completed.
    if (left_open != nullptr) CloseUsbHandle(left_open);
  }
};

// A device slot as the factory sees it. The camera object it builds goes into the slot at
// once; the factory's later steps work on it through a reference of this object's own.
class SlotFactory final : public kavdisc::FactorySlot {
 public:
  // `handle`: what the factory's requests to the camera go through; `pcie_color`: the colour
  // flag of a PCIe camera's handle (0 for USB slots).
  SlotFactory(CyDev &slot, void *handle, uint8_t pcie_color)
      : slot_(slot), handle_(handle), pcie_color_(pcie_color) {}

  std::string id() const override { return slot_.id.str(); }
  void set_id(const char *id) override { slot_.id.set(id); }
  uint16_t vid() const override { return slot_.vid; }
  uint16_t pid() const override { return slot_.pid; }
  uint8_t eeprom_mode() const override { return slot_.eeprom_mode; }
  uint8_t eeprom_color() const override { return slot_.eeprom_color; }
  uint8_t pcie_color() const override { return pcie_color_; }
  void SetArrayMember(int32_t index, int32_t x, int32_t y) override {
    slot_.ArrayIndex = index;
    slot_.ArrayX = x;
    slot_.ArrayY = y;
  }
  uint32_t imagequeuelength() const override { return slot_.imagequeuelength; }
  void set_imagequeuelength(uint32_t length) override { slot_.imagequeuelength = length; }
  bool InitializeQueue(uint32_t length) override {
    if (length > static_cast<uint32_t>(INT32_MAX)) return false;
    return slot_.imagequeue.Initialize(static_cast<int32_t>(length));
  }

  kavdisc::Built Construct(const kavdisc::CameraClass &cls, const kavdisc::CameraArgs &args) override {
    if (cls.make == nullptr) return kavdisc::Built::kNoClass;
    KAVBASE *cam = cls.make(args);
    if (cam == nullptr) return kavdisc::Built::kFailed;
    // The object's transport follows the slot's connection type from the start, so that
    // what the factory asks of the camera goes the way the scan found it. It is written before
    // the object stands in the slot, where other threads may find it, and never again.
    cam->usbtype = static_cast<uint8_t>(slot_.usbtype);
    cam_ = OwnCamera(cam);
    slot_.vade = cam_;
    return kavdisc::Built::kBuilt;
  }
  void InitCameraConstructParam() override { cam_->InitCameraConstructParam(); }
  void SetIsFX3() override { cam_->isFX3 = 1; }
  uint8_t isFX3() const override { return cam_->isFX3; }
  uint32_t GetFWVersion(uint8_t *version) override { return cam_->GetFWVersion(handle_, version); }
  uint32_t ccdimagew() const override { return cam_->ccdimagew; }
  uint32_t ccdimageh() const override { return cam_->ccdimageh; }
  void SetCamIds(uint16_t camvid, uint16_t campid) override {
    cam_->camvid = camvid;
    cam_->campid = campid;
  }
  void SetCamType(uint32_t camtype) override {
    cam_->camtype = camtype;
    cam_->vrreadstatus = 0;
  }

  const std::shared_ptr<KAVBASE> &camera() const { return cam_; }

 private:
  CyDev &slot_;
  void *handle_;
  uint8_t pcie_color_;
  std::shared_ptr<KAVBASE> cam_;
};

}  // namespace

std::shared_ptr<KAVBASE> OwnCamera(KAVBASE *cam) { return std::shared_ptr<KAVBASE>(cam, CameraOwner{}); }

void CloseWithCamera(const std::shared_ptr<KAVBASE> &cam, libusb_device_handle *handle) {
  if (CameraOwner *owner = std::get_deleter<CameraOwner>(cam)) owner->left_open = handle;
}

std::shared_ptr<KAVBASE> BuildSlotCamera(uint32_t index, uint32_t code, void *handle, uint8_t pcie_color) {
  SlotFactory factory(cydev[index], handle, pcie_color);
  if (kavdisc::InitKAVRINClass(code, index, factory) != 0) return nullptr;
  return factory.camera();
}
