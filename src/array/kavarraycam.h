// KAVARRAYCAM: the camera object of an array slot. It owns no device: every operation the API
// sends it is turned into calls on the camera objects of its member slots, each with the
// member's own handle. Settings go to every member in position order, questions to the
// master, the frame geometry and the memory length are the array's own, and a single frame
// is the mosaic of the members' frames.
//
// Members. The plan of the array slot (ArrayOrder, ArrayCols, ArrayRows) says which slot
// fills which tile position. The object remembers, per position, the camera object that
// held the slot when the array was built; before each member call it checks that the slot
// still holds that very object, with the kind's member prefix, opened and not lost, and
// skips the member with a log line otherwise (a member that the hot-plug leave path released
// keeps its place in the table but is never called again). Member loops visit columns x rows
// positions, never more than the twelve of the position table.
//
// Locks. The API holds the array slot's key-operation lock around its calls. A member call
// takes that member's key-operation lock and then its frame-shape lock for the call alone and
// checks its slot again once it holds them; the cancel takes no member lock, so that it
// reaches a member whose read is running. The cooling calls and the members' set-up hold the
// member's cooler lock as well (after its key-operation lock), and a cooling target that one
// alone, so that it reaches a member whose read is running; the API holds the array's own
// cooler lock around them. Device requests of the array's own (the synchronisation
// registers) go through the member's camera object, under the member's USB-link lock, with
// the member's handle; the array's handle never reaches the transport.
//
// Answers. A call made on several members answers the first failure among them; a member
// skipped because its slot changed counts as failed (KAVRIN_ERROR, with a last error naming
// it), and so does a failed register write of the array's own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "array/kavarrayplan.h"
#include "usb3/kavgrivcoolbase.h"

class KAVARRAYCAM : public KAVGRIVCOOLBASE {
 public:
  // `num`: the array slot's index; `master`, `second`: the slots of the master and of the
  // second member (slot 0 where the kind has none). Copies the master's state.
  KAVARRAYCAM(int32_t num, int32_t master, int32_t second);
  ~KAVARRAYCAM() override;

  // The memory length of a mosaic of cols x rows tiles of w x h pixels at `bytes` bytes
  // per pixel, with the margin of 100 rows and columns; empty (with a log line) when it
  // does not fit the API's 32-bit answer.
  static std::optional<uint32_t> MosaicLength(uint32_t w, uint32_t h, int32_t cols, int32_t rows, uint32_t bytes);
  // Bytes per mosaic pixel the array announces for a master camera: 2, or 6 for a colour
  // camera that demosaics.
  static uint32_t MosaicBytes(const KAVBASE &master);

  // ---- Set-up, fanned out to every member -----------------------------------------------
  uint32_t InitRawRoiArray(uint32_t index) override;
  void InitCameraConstructParam() override;
  // Each member's InitChipRegs, then the kind's synchronisation registers (KAVZON: 150, 151,
  // 58 on every member, second set 158, 18 on the master; KAVMOVU: 58 = 4 on the slaves;
  // KAVFUP kinds: 36 = 0 on the slaves, then 36 = 1 and second set 158 = 1, 18 = 0 on the
  // master). The first failure among the members' answers and the writes.
  uint32_t InitChipRegs(void *handle) override;

  uint32_t SetChipOffset(void *handle, double offset) override;
  // Slaves first, master last, then FPGA register 35 = 0 of the master; the master's answer
  // (or the write's failure).
  uint32_t SetChipExposeTime(void *handle, double exposure_us) override;
  uint32_t SetChipGain(void *handle, double gain) override;
  uint32_t SetChipWBRed(void *handle, double value) override;
  uint32_t SetChipWBGreen(void *handle, double value) override;
  uint32_t SetChipWBBlue(void *handle, double value) override;
  double GetChipCoolTemp(void *handle) override;
  double GetChipCoolPWM() override;
  uint32_t GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) override;
  // Every member to its own full frame: the array always delivers the whole mosaic.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;

  // ---- Exposure and read-out ------------------------------------------------------------
  // Slaves first, master last; the exposure start's time stamp copied to each; the master's
  // answer.
  uint32_t BeginSingleExposure(void *handle) override;
  // Every member cancelled by its own cancel (without its lock), its remaining-time count
  // stopped and its slot no longer exposing; the array's own read ends at the next member. 0.
  uint32_t CancelExposingAndReadout(void *handle) override;
  uint32_t BeginLiveExposure(void *handle) override;
  uint32_t StopLiveExposure(void *handle) override;
  // (W + 100) x (H + 100) x bytes per pixel of the mosaic, computed in 64 bits.
  uint32_t GetChipMemoryLength() override;
  uint32_t IsChipHasFunction(CONTROL_ID id) override;
  // The master, and the second member of the kind that has one; the first failure.
  uint32_t SetChipCoolPWM(void *handle, double pwm) override;
  uint32_t AutoTempControl(void *handle, double target) override;
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;
  uint32_t SetChipBinMode(void *handle, uint32_t wbin, uint32_t hbin) override;
  uint32_t SetRemainingExposeTime(void *handle, double exposure_us) override;
  uint32_t SetStreamMode(void *handle, uint8_t mode) override;
  uint32_t SendOrder2CFW(void *handle, char *order, uint32_t length) override;
  uint32_t GetCFWStatus(void *handle, char *status) override;
  uint32_t GetCFWSlotsNum(void *handle) override;
  uint32_t IsCFWPlugged(void *handle) override;
  uint32_t SetPumpStatus(void *handle, double value) override;
  uint32_t SetErrorLedStatus(void *handle, double value) override;
  uint32_t GetChipHumidity(void *handle, double *value) override;
  uint32_t GetChipPressure(void *handle, double *value) override;
  uint32_t GetTrigerInterfaceNumber(void *handle, uint32_t *count) override;
  uint32_t GetTrigerInterfaceName(void *handle, uint32_t index, char *name) override;
  uint32_t SetTrigerInterface(void *handle, uint32_t index) override;
  uint32_t SetTrigerMode(void *handle, uint32_t index) override;
  uint32_t SetTrigerFunction(void *handle, bool on) override;
  uint32_t EnableTrigerOut(void *handle) override;
  uint32_t EnableTrigerOutA(void *handle) override;
  uint32_t SendSoftTriger2Cam(void *handle) override;
  uint32_t SetTrigerFilterOnOff(void *handle, bool on) override;
  uint32_t SetTrigerFilterTime(void *handle, uint32_t time) override;
  uint32_t GetFWVersion(void *handle, uint8_t *version) override;
  uint32_t GetFPGAVersion(void *handle, uint8_t which, uint8_t *version) override;
  uint32_t GetNumberOfReadModes(void *handle, uint32_t *count) override;
  // The mosaic size for any mode.
  uint32_t GetReadModeResolution(void *handle, uint32_t mode, uint32_t *width, uint32_t *height) override;
  uint32_t GetReadModeName(void *handle, uint32_t mode, char *name) override;
  uint32_t SetReadMode(void *handle, uint32_t mode) override;
  uint32_t GetReadMode(void *handle, uint32_t *mode) override;
  // The members feed their own watchdogs: the array starts no thread of its own.
  void FeedWatchDog(void *handle) override;
  void GetSensorWorkingStatus(void *handle) override;
  // The master's answer; the array lays the GPS record into its frames only once the master
  // took the switch.
  uint32_t SetGPSOn(void *handle, uint8_t on) override;
  uint32_t GetLiveFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                        uint8_t *data) override;
  // The master's frame, then the slaves' in position order, each laid into its tile of the
  // caller's buffer. A failed member read, a member frame that does not match the master's
  // or does not fit the announced length, and a cancel between members end the read with
  // KAVRIN_ERROR and a last error; 0 only when every tile was placed.
  uint32_t GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                          uint8_t *data) override;
  uint32_t EnableBurstCountFun(void *handle, bool on) override;
  uint32_t EnableBurstMode(void *handle, bool on) override;
  uint32_t ResetFrameCounter(void *handle) override;
  uint32_t SetBurstIDLE(void *handle) override;
  uint32_t ReleaseBurstIDLE(void *handle) override;
  uint32_t SetBurstModePatchNumber(void *handle, uint32_t number) override;
  uint32_t SetEnableLiveModeAntiRBI(void *handle, uint32_t on) override;
  uint32_t SetWriteFPGA(void *handle, uint8_t a, uint8_t b, uint8_t c) override;
  uint32_t SetWriteCMOS(void *handle, uint8_t a, uint16_t b, uint16_t c) override;
  uint32_t SetAdvancedCommand(void *handle, uint32_t command, uint8_t *in, uint32_t *length, uint8_t *out) override;
  uint32_t EnableImageOSD(void *handle, uint32_t on) override;
  uint32_t GetPreciseExposureInfo(void *handle, uint32_t *a, uint32_t *b, uint32_t *c, uint32_t *d, uint32_t *e,
                                  uint32_t *f, uint8_t *data) override;
  uint32_t GetRollingShutterEndOffset(void *handle, uint32_t row, double *offset) override;
  uint32_t SetDDR(void *handle, double on) override;
  uint32_t SetGPSVCOXFreq(void *handle, uint16_t freq) override;
  uint32_t SetGPSLedCalMode(void *handle, uint8_t mode) override;
  void SetGPSLedCal(void *handle, uint32_t pos, uint8_t width) override;
  void SetGPSPOSA(void *handle, uint8_t a, uint32_t pos, uint8_t width) override;
  void SetGPSPOSB(void *handle, uint8_t a, uint32_t pos, uint8_t width) override;
  // The master's answer; for a KAVZON array then the members' GPS registers (the first
  // failure).
  uint32_t SetGPSMasterSlave(void *handle, uint8_t mode) override;
  uint32_t SetGPSSlaveModeParameter(void *handle, uint32_t target_sec, uint32_t target_us, uint32_t delta_sec,
                                    uint32_t delta_us, uint32_t exp_time) override;
  void ReadInitConfigFlash(void *handle, uint8_t *page) override;
  void EraseInitConfigFlash(void *handle) override;
  void ResetFlashULVOError(void *handle) override;
  void TestFlashULVOError(void *handle) override;
  void SetFlashInitPWM(void *handle, uint8_t pwm) override;

  const int32_t camnum;
  const int32_t cammaster;
  const int32_t camsecond;

  // One member as a call sees it: its slot, its camera object (kept alive for the call) and
  // its handle.
  struct Member {
    int32_t position = -1;
    uint32_t slot = 0;
    std::shared_ptr<KAVBASE> cam;
    void *handle = nullptr;
    explicit operator bool() const { return cam != nullptr; }
  };

 private:
  // The member at `position` when its slot still holds the object built there, with the
  // kind's prefix, opened and not lost; an empty Member (with a log line) otherwise.
  Member AtPosition(int position, const char *op) const;
  // The master (or the second member) under the same checks.
  Member Master(const char *op) const;
  Member Second(const char *op) const;
  // The positions a member loop visits.
  int Positions() const;
  // Runs `call` on every member in position order under each member's locks (`locked`, as
  // Locked), skipping the ones whose slot changed; `skip_master` leaves the master out.
  // Answers the first non-zero answer, a skipped member answering KAVRIN_ERROR (with a last
  // error naming it); KAVRIN_ERROR when the loop visits no member.
  template <class Call>
  uint32_t ForEach(const char *op, bool locked, bool skip_master, Call call);
  // Runs `call` on `m` under its key-operation and frame-shape locks when its slot still holds it.
  template <class Call>
  uint32_t Locked(const Member &m, const char *op, Call call, uint32_t absent = KAVRIN_ERROR);
  // As Locked, under the member's cooler lock, taken after its key-operation lock when `key`
  // and alone otherwise.
  template <class Call>
  uint32_t Cooled(const Member &m, const char *op, bool key, Call call);
  // Whether the slot of `m` still holds it, as the call found it (once the call holds its lock).
  bool StillHeld(const Member &m, const char *op) const;
  // A register of a member's main set (0xB9), over the member's handle; the transfer's answer.
  static uint32_t WriteMain(const Member &m, uint16_t reg, uint16_t value);
  // KAVRIN_ERROR with the last error "array member not available: <member number>".
  static uint32_t MemberMissing(const char *op, int position);
  uint32_t NotOffered(const char *op);
  // The image size of the mosaic of the master's images.
  void TakeMosaicSize(const KAVBASE &master);
  bool IsMaster(const Member &m) const { return m && m.slot == static_cast<uint32_t>(cammaster) &&
                                                m.cam.get() == master_.lock().get(); }
  // Whether the read must end: the array's own cancel flag.
  bool Cancelled() const;

  kavarray::Kind kind_ = kavarray::Kind::kFup;
  int32_t cols_ = 0, rows_ = 0;
  int32_t order_[kavarray::kMaxPositions] = {};
  std::weak_ptr<KAVBASE> members_[kavarray::kMaxPositions];
  std::weak_ptr<KAVBASE> master_, second_;
  uint32_t mosaic_bytes_ = 2;
};
