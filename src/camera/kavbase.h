// KAVBASE: the camera interface and the camera state every camera class shares.
//
// The C API never knows a camera's model: it maps a handle to its slot, takes the
// slot's camera object and calls one of the virtual operations below. Every camera
// class derives from KAVBASE (directly or through a family base) and overrides what
// its model supports; the rest keeps the default answer of kavbase.cpp.
//
// The order of the virtual operations is fixed: the destructor, then the 203
// operations exactly in the order below. Camera classes lay out their overrides in
// this order, and the USB3 camera base appends one operation (PixelReAlignment)
// after the last one, GetFPGATemp. Do not insert, remove or reorder operations.
//
// Conventions of the interface:
// - `handle` is the camera handle the API passes down: the slot's libusb device
//   handle for a USB camera, the slot's PCIe handle object for a PCIe camera.
// - u32 results answer KAVRIN_SUCCESS (0) or KAVRIN_ERROR (0xFFFFFFFF); exposure
//   starts may answer KAVRIN_READ_DIRECTLY (0x2001).
// - An operation the camera does not support stores the last error
//   "function not implemented", writes the error line and answers KAVRIN_ERROR
//   (or the variant its comment gives).
// - The capability query IsChipHasFunction answers 0 when the camera has the control
//   or capability; every caller treats only 0 as present.
// - The interface takes no lock; the API holds the slot's key-operation lock where
//   it must.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <thread>

#include "camera/kavcontrols.h"
#include "camera/kavimage_tone.h"
#include "core/kavtime.h"
#include "kavrin.h"
#include "transport/kavcam.h"

class KAVBASE : public KAVCAM {
 public:
  KAVBASE();

  // ======== The camera interface, in its fixed order ========

  // Frees rawarray and roiarray, then the transport state goes.
  virtual ~KAVBASE();
  virtual void InitCmos(void *handle);  // logs only
  // Connection, buffers and register set-up.
  virtual uint32_t ConnectCamera(libusb_device *dev, libusb_device_handle **handle);
  virtual uint32_t DisConnectCamera(void *handle);
  virtual uint32_t InitRawRoiArray(uint32_t index);
  virtual void InitCameraConstructParam();
  virtual uint32_t InitChipRegs(void *handle);
  virtual uint32_t ReSetParams2cam(void *handle);
  // Offset, exposure (us), gain and gain curves.
  virtual uint32_t SetChipOffset(void *handle, double offset);
  virtual uint32_t SetChipExposeTime(void *handle, double exposure_us);
  virtual uint32_t SetChipGain(void *handle, double gain);
  virtual uint32_t SetChipGain_dB(void *handle, double gain_db);
  virtual uint32_t DbGainToGainValue(void *handle, double db, double *gain);
  virtual uint32_t GainValueToDbGain(void *handle, double gain, double *db);
  virtual uint32_t GetCurvePointSystemGain(void *handle, double gain, double *value);
  virtual uint32_t GetCurvePointFullWell(void *handle, double gain, double *value);
  virtual uint32_t GetCurvePointReadoutNoise(void *handle, double gain, double *value);
  virtual uint32_t SetGlobalReset(void *handle, bool on);
  // White balance.
  virtual uint32_t SetChipWBRed(void *handle, double value);
  virtual uint32_t SetChipWBGreen(void *handle, double value);
  virtual uint32_t SetChipWBBlue(void *handle, double value);
  virtual double GetChipWBRed();
  virtual double GetChipWBBlue();
  virtual double GetChipWBGreen();
  // Value getters.
  virtual double GetChipExposeTime();
  virtual double GetChipGain();
  virtual double GetChipOffset();
  virtual double GetChipSpeed();
  virtual double GetChipUSBTraffic();
  virtual double GetVacuumPump();              // logs only, 0.0
  virtual double GetSensorChamberCyclePump();  // logs only, 0.0
  virtual double GetChipBitsMode();
  virtual double GetChipChannels();  // 1.0 whatever camchannels holds
  virtual double GetChipCoolTemp(void *handle);
  virtual double GetChipCoolPWM();
  virtual double GetChipCoolTarpgetTemp();
  virtual uint32_t GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step);
  virtual uint32_t CorrectWH(uint32_t *width, uint32_t *height);
  virtual uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize);
  // Exposure and live streaming.
  virtual uint32_t BeginSingleExposure(void *handle);
  virtual uint32_t CancelExposing(void *handle);
  virtual uint32_t CancelExposingAndReadout(void *handle);
  virtual uint32_t BeginLiveExposure(void *handle);
  virtual uint32_t StopLiveExposure(void *handle);
  virtual uint32_t PcieRecv(void *handle, uint8_t *buf, int32_t length, uint64_t timeout);
  virtual uint32_t PcieGetDDRNum(void *handle);
  virtual uint32_t SetChipUSBTraffic(void *handle, double traffic);
  virtual uint32_t SetVacuumPump(void *handle, uint8_t on);
  virtual uint32_t SetChamberCyclePump(void *handle, uint8_t on);
  virtual uint32_t DeChipRowNoise(void *handle, uint32_t on);
  // Bytes a frame buffer must hold for this camera.
  virtual uint32_t GetChipMemoryLength();
  virtual uint32_t IsSupportHighSpeed();  // not implemented, answers 0
  virtual uint32_t IsChipHasFunction(CONTROL_ID id);
  // Cooling, speed, depth, channels, binning.
  virtual uint32_t SetChipCoolPWM(void *handle, double pwm);
  virtual uint32_t AutoTempControl(void *handle, double target);
  virtual uint32_t SetChipSpeed(void *handle, uint32_t speed);
  virtual uint32_t SetChipBitsMode(void *handle, uint32_t bits);
  virtual uint32_t SetChipChannels(void *handle, uint32_t channels);  // not implemented, answers 0
  virtual uint32_t SetChipBinMode(void *handle, uint32_t wbin, uint32_t hbin);
  virtual void ConvertDataBIN11(uint8_t *image, uint32_t width, uint32_t height, uint16_t top_skip);  // logs only
  virtual void ConvertDataBIN22(uint8_t *image, uint32_t width, uint32_t height, uint16_t top_skip);  // logs only
  virtual void ConvertDataBIN33(uint8_t *image, uint32_t width, uint32_t height, uint16_t top_skip);  // logs only
  virtual void ConvertDataBIN44(uint8_t *image, uint32_t width, uint32_t height, uint16_t top_skip);  // logs only
  virtual uint32_t Send2GuiderPort(void *handle, uint32_t direction, uint16_t duration);
  virtual uint32_t SetFocusSetting(void *handle, uint32_t x, uint32_t y);
  // Remaining-exposure counter.
  virtual uint32_t StopRemainingTimesCount(void *handle);
  virtual uint32_t ExposureRemaining(void *handle);  // percent of the exposure still to run
  virtual uint32_t SetRemainingExposeTime(void *handle, double exposure_us);
  virtual uint32_t StartRemainingTimesCount(void *handle);
  virtual uint32_t SetStreamMode(void *handle, uint8_t mode);
  // Serial port and OLED display accessories.
  virtual uint32_t SetInterCamSerialParam(void *handle, uint32_t param);
  virtual uint32_t InterCamSerialTX(void *handle, char *data, uint32_t length);
  virtual uint32_t InterCamSerialRX(void *handle, char *buf);  // buf: KAVRIN_SERIAL_RX_MAX bytes
  virtual uint32_t Send2OledFast(void *handle, uint8_t *image);
  virtual uint32_t InterCamOledOnOff(void *handle, uint8_t on);
  virtual uint32_t SetInterCamOledBrightness(void *handle, uint8_t brightness);
  virtual uint32_t SendFourLine2InterCamOled(void *handle, char *line1, char *line2, char *line3, char *line4);
  virtual uint32_t SendTwoLine2InterCamOled(void *handle, char *line1, char *line2);
  virtual uint32_t SendOneLine2InterCamOled(void *handle, char *line);
  virtual uint32_t GetCameraStatus(void *handle, uint8_t *status);
  // Filter wheel, pumps, LEDs, shutter, sensors.
  virtual uint32_t SendOrder2CFW(void *handle, char *order, uint32_t length);
  virtual uint32_t GetCFWStatus(void *handle, char *status);
  virtual uint32_t GetCFWSlotsNum(void *handle);  // answers 0
  virtual uint32_t IsCFWPlugged(void *handle);
  virtual uint32_t SetPumpStatus(void *handle, double value);
  virtual uint32_t RedirectCommand(void *handle, const char *command, char *reply);
  virtual uint32_t SetErrorLedStatus(void *handle, double value);
  virtual uint32_t ControlShutter(void *handle, uint8_t status);
  virtual uint32_t GetShutterStatus(void *handle);
  virtual void InitPressureSensor(void *handle);  // not implemented; clears hasPressureSensor_base
  virtual void InitHumiditySensor(void *handle);  // not implemented; clears hasHumiditySensor_base
  virtual uint32_t GetChipHumidity(void *handle, double *value);
  virtual uint32_t GetChipPressure(void *handle, double *value);
  // Trigger. The name buffers hold KAVRIN_TRIGER_NAME_MAX bytes, NUL included.
  virtual uint32_t GetTrigerInterfaceNumber(void *handle, uint32_t *count);
  virtual uint32_t GetTrigerInterfaceName(void *handle, uint32_t index, char *name);
  virtual uint32_t SetTrigerInterface(void *handle, uint32_t index);
  virtual uint32_t GetTrigerModeNumber(void *handle, uint32_t *count);
  virtual uint32_t GetTrigerModeName(void *handle, uint32_t index, char *name);
  virtual uint32_t SetTrigerMode(void *handle, uint32_t index);
  virtual uint32_t SetTrigerFunction(void *handle, bool on);
  virtual uint32_t SetTrigerInOnly(void *handle, bool on);
  virtual uint32_t SetTrigerOutOnly(void *handle, bool on);
  virtual uint32_t EnableTrigerOut(void *handle);
  virtual uint32_t EnableTrigerOutA(void *handle);
  virtual uint32_t SendSoftTriger2Cam(void *handle);
  virtual uint32_t SetTrigerFilterOnOff(void *handle, bool on);
  virtual uint32_t SetTrigerFilterTime(void *handle, uint32_t time);
  // Raw access.
  virtual uint32_t I2C_Write(void *handle, uint8_t a, uint16_t b, uint16_t c, uint8_t *data, uint16_t length);
  virtual uint32_t I2C_Read(void *handle, uint8_t a, uint16_t b, uint16_t c, uint8_t *data, uint16_t length);
  virtual uint32_t SetFineTone(void *handle, uint8_t a, uint8_t b, uint8_t c, uint8_t d);
  virtual uint32_t ReservedFunction(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint8_t *data);  // answers 0
  virtual uint32_t IsExposing(void *handle);      // answers 0
  virtual void UpdateParameters(void *handle);    // does nothing
  // Versions and the reader stop.
  // The camera's firmware date into `version` (10 bytes): byte 0 year x 16 + month, byte 1
  // day, whatever layout the controller sends; a PCIe camera reports its card's version.
  virtual uint32_t GetFWVersion(void *handle, uint8_t *version);
  virtual uint32_t ClearLibUsbCancelStatus(void *handle);
  virtual void StopAsyVAdeLiveClearLibUsb(void *handle);
  virtual uint32_t GetFPGAVersion(void *handle, uint8_t which, uint8_t *version);
  virtual uint32_t SetGuideModeOnOff(void *handle, double on);
  virtual uint32_t GeDDRBufferThreshold();  // answers 0
  virtual uint32_t SetDarkGenerateOnOff(void *handle, double on);
  // Read modes: one standard mode by default. The name buffer holds KAVRIN_READMODE_NAME_MAX
  // bytes, NUL included.
  virtual uint32_t GetNumberOfReadModes(void *handle, uint32_t *count);
  virtual uint32_t GetReadModeResolution(void *handle, uint32_t mode, uint32_t *width, uint32_t *height);
  virtual uint32_t GetReadModeName(void *handle, uint32_t mode, char *name);
  virtual uint32_t SetReadMode(void *handle, uint32_t mode);
  virtual uint32_t GetReadMode(void *handle, uint32_t *mode);
  // Diagnostics.
  virtual void GetDeviceParam();  // logs every shared member
  virtual void displayImageDataInfo(uint32_t transfer_size, uint32_t frame_size, int32_t row_x, int32_t row_y,
                                    int32_t transfer_bits);
  // Sensor geometry model.
  virtual int32_t getReadModeFullSizeV21(uint32_t mode, int32_t *width, int32_t *height, char *text);  // logs, 0
  virtual int32_t getHeaderTailLengthV21(uint8_t type, int32_t *header, int32_t *tail, char *text);     // logs, 0
  virtual int32_t getOverScanXYV21(int32_t *x, int32_t *y, int32_t a, int32_t b, int32_t c, int32_t d,
                                   char *text);  // logs, 0
  virtual int32_t setHardBin(int32_t xbin, int32_t ybin);  // logs, 0
  // The two-layer window model (kavbase_geometry.cpp): the hard window the sensor is
  // told to read out, and the soft region cut from the raw frame. Each answers 1;
  // setSoftResolution calls setHardOutPutSizeParam through the interface.
  virtual int32_t setHardResolution(int32_t x_max, int32_t x_start, int32_t x_size, int32_t y_max, int32_t y_start,
                                    int32_t y_size);
  virtual int32_t setHardBlankLineSkip(int32_t left, int32_t right, int32_t top, int32_t bottom, bool unused);
  virtual int32_t setSoftResolution(int32_t x, int32_t xsize, int32_t y, int32_t ysize, bool auto_hard_roi,
                                    bool remove_overscan);
  virtual int32_t setHardOutPutSizeParam(int32_t x, int32_t xsize, int32_t y, int32_t ysize, bool auto_hard_roi,
                                         bool remove_overscan);
  // Status, watchdog and alarms of the USB3 cameras.
  virtual void FeedWatchDog(void *handle);            // logs only
  virtual void GetSensorWorkingStatus(void *handle);  // logs only
  virtual void SensorPhaseReTrain(void *handle);      // logs only
  virtual void SpeakerAndLED(void *handle, bool a, bool b, bool c, bool d);  // logs only
  virtual void SetNextExpAlarm(int32_t seconds);
  virtual void AbortNextExpAlarm();
  virtual void SetNextCfwAlarm(char slot);
  virtual void AbortNextCfwAlarm(char slot);
  virtual void ShowFxDebug(void *handle);       // logs only
  virtual void FeedWatchDogFPGA(void *handle);  // logs only
  // Frames.
  virtual double GetReadingProgress(void *handle);
  virtual uint32_t SetGPSOn(void *handle, uint8_t on);
  virtual uint32_t GetLiveFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                                uint8_t *image);  // answers 0, writes nothing
  virtual uint32_t GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits,
                                  uint32_t *channels, uint8_t *image);  // answers 0, writes nothing
  // Burst mode.
  virtual uint32_t BurstModeStart(void *handle, uint32_t frame);
  virtual uint32_t BurstModeEnd(void *handle, uint32_t frame);
  virtual uint32_t EnableBurstCountFun(void *handle, bool on);
  virtual uint32_t EnableBurstMode(void *handle, bool on);
  virtual uint32_t ResetFrameCounter(void *handle);
  virtual uint32_t SetBurstIDLE(void *handle);
  virtual uint32_t ReleaseBurstIDLE(void *handle);
  virtual uint32_t RereadBurstFrame(void *handle);
  virtual uint32_t SetBurstModePatchNumber(void *handle, uint32_t number);
  virtual uint32_t SetEnableLiveModeAntiRBI(void *handle, uint32_t on);
  virtual uint32_t SetWriteFPGA(void *handle, uint8_t a, uint8_t b, uint8_t c);
  virtual uint32_t SetWriteCMOS(void *handle, uint8_t a, uint16_t b, uint16_t c);
  // HDR and image features.
  virtual uint32_t SetTwoChannelCombineParameter(void *handle, double a, double b, double c, double d, double e);
  virtual uint32_t SetHDRStatus(void *handle, uint8_t status);
  virtual uint32_t SetHDRShowKB(void *handle, uint8_t show);
  virtual uint32_t SetHDRParameter(void *handle, uint8_t index, double value);
  virtual uint8_t GetHDRStatus(void *handle);                 // not implemented, answers 0xFF
  virtual uint8_t GetHDRShowKB(void *handle);                 // not implemented, answers 0xFF
  virtual double GetHDRParameter(void *handle, uint8_t index);  // not implemented, answers 4294967295.0
  virtual uint32_t SetAdvancedCommand(void *handle, uint32_t command, uint8_t *in, uint32_t *length, uint8_t *out);
  virtual uint32_t EnableImageOSD(void *handle, uint32_t on);
  virtual uint32_t GetPreciseExposureInfo(void *handle, uint32_t *a, uint32_t *b, uint32_t *c, uint32_t *d,
                                          uint32_t *e, uint32_t *f, uint8_t *data);
  virtual uint32_t GetRollingShutterEndOffset(void *handle, uint32_t row, double *offset);
  // DDR buffer and amplifier glow.
  virtual uint32_t GetDDR(void *handle);
  virtual double GetDDRBufferValue(void *handle);
  virtual uint32_t SetAMPV(void *handle, double value);
  virtual uint32_t SetDDR(void *handle, double on);
  // GPS.
  virtual uint32_t SetGPSVCOXFreq(void *handle, uint16_t freq);     // logs, 0
  virtual uint32_t SetGPSLedCalMode(void *handle, uint8_t mode);    // logs, 0
  virtual void SetGPSLedCal(void *handle, uint32_t a, uint8_t b);   // logs only
  virtual void SetGPSPOSA(void *handle, uint8_t a, uint32_t b, uint8_t c);  // logs only
  virtual void SetGPSPOSB(void *handle, uint8_t a, uint32_t b, uint8_t c);  // logs only
  virtual uint32_t SetGPSMasterSlave(void *handle, uint8_t mode);
  virtual uint32_t SetGPSSlaveModeParameter(void *handle, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e);
  // Frame detection.
  virtual uint32_t SetFrameDetectPos(void *handle, uint32_t pos);
  virtual uint32_t SetFrameDetectCode(void *handle, uint8_t code);
  virtual uint32_t SetFrameDetectOnOff(void *handle, bool on);
  // On-camera storage.
  virtual void ResetEMMC(void *handle, bool on);
  virtual void EnableEMMC(void *handle, bool on);
  virtual uint32_t ReadEMMCState(void *handle);
  virtual uint32_t ReadEMMCAddress(void *handle);
  virtual uint32_t ReadEMMCFPGAData(void *handle, uint32_t *data);
  virtual uint32_t OpenEMMCMode(void *handle, bool on);
  virtual void SetEMMCAddress(void *handle, uint32_t address);
  virtual void SetEMMCLength(void *handle, uint32_t length);
  virtual void SetEMMCWrite(void *handle, bool on);
  virtual void StartEMMCTransfer(void *handle);
  virtual uint32_t ReadEMMC(void *handle, uint32_t a, uint32_t b, uint8_t *data);
  virtual uint32_t WriteEMMC(void *handle, uint32_t a, uint32_t b, uint32_t c, uint8_t *data);
  // Configuration flash page.
  virtual void ReadInitConfigFlash(void *handle, uint8_t *page);  // 64 bytes
  virtual void EraseInitConfigFlash(void *handle);
  virtual void ResetFlashULVOError(void *handle);
  virtual void TestFlashULVOError(void *handle);
  virtual void SetFlashInitPWM(void *handle, uint8_t pwm);
  virtual uint32_t GetFPGATemp(void *handle, double *temp);
  // (The USB3 camera base appends PixelReAlignment here.)

  // ======== Helpers of the camera classes (plain members, not part of the interface) ========

  // Software binning as SetChipBinMode chooses it: 1 x 1 or 2 x 2 where the capability
  // query offers it, any other request 1 x 1. Nothing is sent to the camera. `source` is
  // the log token of the calling class ("KAVBASE", "KAVDORBASE.CPP", ...). Answers the
  // capability query's answer.
  uint32_t ApplySoftBinMode(uint32_t wbin, uint32_t hbin, const char *source);

  // The answer of a frame read that can never succeed as things stand (no read-out in this
  // mode, a region the camera does not send, buffers too small): `why` becomes the last
  // error with its error line, and the answer ends the API's read at once instead of being
  // retried until the read-out time-out.
  static uint32_t CannotDeliverFrame(const char *file, const char *function, const char *why);

  // ---- Pieces of the frame operations, shared by the camera families ----
  // The region (roixstart, roiystart, roixsize, roiysize) lies inside the chip output
  // (chipoutputsizex x chipoutputsizey), tested so that no sum can wrap.
  bool RegionInWindow() const;
  // The region cut from the chip output: (x, y) in the output, xsize x ysize.
  void SetRoi(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize);
  // The end of an applied region request: the caller's region (x, y, xsize, ysize) becomes
  // the current one (GetCurrentROI). Answers KAVRIN_SUCCESS.
  uint32_t KeepCurrentRegion(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize);
  // Both at once, for a region of the same size in the output and for the caller: the cut
  // starts at (roi_x, roi_y), the caller's region at (x, y). Answers KAVRIN_SUCCESS.
  uint32_t KeepRegion(uint32_t roi_x, uint32_t roi_y, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize);
  // The caller's region becomes the current one and the last one applied (lastx .. lastysize),
  // which a camera compares the next request with. Answers KAVRIN_SUCCESS.
  uint32_t KeepLastRegion(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize);
  // lastx, lasty, lastxsize, lastysize and lastcambits = 0: the next region request is sent
  // whatever it is. A stop or cancel of another thread clears them while a region request may
  // write them: under the frame-shape lock (FrameShapeHold).
  void ForgetLastRegion();
  // The stored speed, exposure and gain through the class's setters, then the whole
  // `width` x `height` sensor as the region; the first answer that is not 0 ends it.
  uint32_t SendSettingsWholeSensor(void *handle, uint32_t width, uint32_t height);
  // The delivered size: the region, divided by the binning factors unless demosaiced (the
  // demosaic does not bin).
  void DeliveredSize(uint32_t &width, uint32_t &height) const;
  // 0 when the frame buffers hold a raw frame of `raw_bytes` and the announced frame length
  // holds the image of the current settings delivered at `bpp` bits; else CannotDeliverFrame
  // naming `file` and `function`.
  uint32_t CheckFrameBuffers(const char *file, const char *function, uint64_t raw_bytes, uint32_t bpp,
                             const uint8_t *image);

  // A class whose capability set and range table are fixed hands them over here (in its
  // constructor); IsChipHasFunction and GetControlMinMaxStepValue then answer from them as
  // camera/kavcontrols.h does, with no override of their own, and log nothing. An empty set
  // answers KAVRIN_ERROR for every control; a class that never hands them over keeps the
  // answer "function not implemented".
  void SetFixedControls(kavcontrols::ControlSet capabilities, std::span<const kavcontrols::Range> ranges);
  // A class that hands over what it offers (in its constructor) has IsChipHasFunction answer
  // kavcontrols::Answer of it, its lines naming `file` (null: no lines), with no override of
  // its own. The last hand-over holds.
  void SetOffer(const kavcontrols::Offer &offer, const char *file);
  // A class whose trigger input has fixed names hands them over here (in its constructor):
  // the six name operations (GetTrigerInterfaceNumber .. SetTrigerMode) then answer from
  // them, their last errors naming `file`, with no override of their own.
  void SetTriggerNames(const kavcontrols::TriggerNames &names, const char *file);

  // ======== Sensor geometry queries (plain members, not part of the interface) ========
  // Each copies members of the geometry below into the caller's variables and skips
  // a null pointer. The model that fills them is setHardResolution ..
  // setHardOutPutSizeParam above (kavbase_geometry.cpp).

  // overScanRemove = ignore; it takes effect at the next setHardResolution and region
  // request. Answers 0.
  uint32_t IgnoreOverscanArea(void *handle, bool ignore);
  uint32_t GetOverScanArea(uint32_t *startx, uint32_t *starty, uint32_t *sizex, uint32_t *sizey);   // 0
  uint32_t GetEffectiveArea(uint32_t *startx, uint32_t *starty, uint32_t *sizex, uint32_t *sizey);  // 0
  uint32_t GetCurrentROI(uint32_t *startx, uint32_t *starty, uint32_t *sizex, uint32_t *sizey);     // 0
  // The image-stabilisation centre: 0 while stabilisation is on and its x is not 0,
  // else KAVRIN_ERROR with a last error and nothing written.
  uint32_t GetImageStabilizationGravity(int32_t *x, int32_t *y);
  // Chip size (mm), maximum image size, pixel size (um) and bits per pixel. Answers 0.
  uint32_t GetChipInfo(double *chipw, double *chiph, uint32_t *imagew, uint32_t *imageh, double *pixelw,
                       double *pixelh, uint32_t *bits);

  // ======== Host cooling loop (plain members, kavbase_cooling.cpp) ========
  // For the older cameras whose cooler reports a bridge voltage and takes a PWM value
  // over the interrupt endpoint, the host runs the regulation. PWM values are 0..255.

  // Stores the coefficients of the regulation step and resets nothing. Answers 0.
  uint32_t SetPIDParas(void *handle, double p, double i, double d);
  // One step of the loop; a camera class calls it at a steady pace with its PWM limit.
  // From construction the calls alternate regulate, read, idle, read, regulate, ...: a
  // reading every second call, a regulation every fourth. Nothing but the alternation
  // happens while isReadoutData is set. tempcontrolbusy is 1 for the step's duration.
  // A step whose power comes out infinite or NaN (bad coefficients or target) changes
  // nothing and sends nothing; an integral coefficient of 0 leaves the integral term out.
  void ControlCamTemp(void *handle, double maxPWM);
  // Reads one cooler reply (intreadlength bytes, at most 72, from intinep): temperature in
  // degrees C and the cooler's PWM. Answers the transfer's result; the outputs are written
  // only when it is 0.
  uint32_t GetTempAndPwm(void *handle, double &temperature, double &pwm);

  // ======== Raw vendor requests (plain members, not part of the interface) ========
  // One vendor request with the caller's request, value and index, `length` cut to 16 bits
  // (`data` must hold that many bytes), then a pause of 2 ms. Each answers the transfer's
  // answer (vendTXD_Ex / vendRXD_Ex).
  uint32_t VendRequestWrite(void *handle, uint8_t request, uint16_t value, uint16_t index, uint32_t length,
                            uint8_t *data);
  uint32_t VendRequestRead(void *handle, uint8_t request, uint16_t value, uint16_t index, uint32_t length,
                           uint8_t *data);

  // ======== Shared camera state ========
  // Members marked "class" are left to the camera class that uses them; they start at zero.

  // Identity and type.
  // The type code `camtype` is the link's (transport/kavcam.h): the live readout reads it there.
  uint16_t camvid = 0, campid = 0;  // set by the factory
  uint8_t IsColor = 1;
  uint32_t debayerformat = 0;  // Bayer pattern 1..4; 0 for none
  uint8_t isFX3 = 0;           // USB3 (FX3) controller: selects the firmware-version layout
  uint8_t is_superspeed = 0;
  uint32_t connected = 0;  // 1 after a successful USB connect
  uint32_t initdone = 0;

  // Sensor geometry.
  double ccdchipw = 0.0, ccdchiph = 0.0;    // sensor size in mm
  uint32_t ccdimagew = 0, ccdimageh = 0;    // maximum image size, unbinned
  double ccdpixelw = 0.0, ccdpixelh = 0.0;  // pixel size in um
  uint32_t chipoutputx = 0, chipoutputy = 0;
  uint32_t chipoutputsizex = 0, chipoutputsizey = 0;  // class: raw frame size (row length of rawarray)
  uint32_t chipoutputbits = 8;
  uint32_t overScanStartX = 0, overScanStartY = 0, overScanSizeX = 0, overScanSizeY = 0;
  uint32_t onlyStartX = 0, onlyStartY = 0, onlySizeX = 0, onlySizeY = 0;  // effective area
  uint32_t uselessstartx = 0, uselessstarty = 0, uselesssizex = 0, uselesssizey = 0;  // class
  uint8_t overScanRemove = 0;
  int32_t v22_hard_x_max = 0, v22_hard_x_start = 0, v22_hard_x_size = 0;
  int32_t v22_hard_y_max = 0, v22_hard_y_start = 0, v22_hard_y_size = 0;
  int32_t v22_hard_x_output_size = 0, v22_hard_y_output_size = 0;
  int32_t v22_blank_left = 0, v22_blank_right = 0, v22_blank_top = 0, v22_blank_bottom = 0;
  int32_t soft_x_start = 0, soft_x_size = 0, soft_y_start = 0, soft_y_size = 0;
  int32_t v22_first_line_top = 0;
  int32_t hardy_limit = 1, hardy2_limit = 1, hardx_limit = 1;
  uint8_t v22_mode = 0, v22_auto_hard_roi_x = 0, v22_make_first_line_effective = 0;
  uint8_t v22_auto_hard_roi_y = 1;

  // Region and binning.
  uint32_t camx = 0, camy = 0;  // image size at the current binning and mode
  uint32_t camxbin = 1, camybin = 1;
  uint32_t roixstart = 0, roiystart = 0, roixsize = 0, roiysize = 0;
  uint32_t unbinningx = 0, unbinningy = 0, unbinningxsize = 0, unbinningysize = 0;  // class
  uint32_t curroixstart = 0, curroiystart = 0, curroixsize = 0, curroiysize = 0;
  uint32_t lastx = 0, lasty = 0, lastxsize = 0, lastysize = 0, lastcambits = 0;
  uint32_t lastcamxbin = 0, lastcamybin = 0;
  uint32_t resolutionmode = 0;
  uint8_t focusmodeon = 0;  // class

  // Bits and channels.
  uint32_t cambits = 16;  // 8, 16; 32 in the widened mode
  uint32_t camchannels = 1;
  uint8_t debayeronoff = 0;
  double outputdataactualbits = 0.0;  // class
  double outputdataalignment = 0.0;   // class

  // Exposure, gain, offset, speed, white balance.
  double camtime = 0.0;       // exposure in us, or in ms where camtime_in_ms says so
  // A few classes keep camtime in milliseconds (their exposure reads back in ms). Whatever
  // derives a time from the exposure (the read's bound, the alarm, the lateness count)
  // takes it through ExposureUs(), never from camtime's number alone.
  bool camtime_in_ms = false;  // class
  double ExposureUs() const { return camtime_in_ms ? camtime * 1000.0 : camtime; }
  // The remaining-time counter: written by the exposure calls under the key-operation lock,
  // read and stopped by the remaining-time query, which takes no lock.
  std::atomic<double> EXPcamtime{-1.0};   // exposure in ms
  std::atomic<double> BeginEXPtime{0.0};  // millisecond timer at the counter's start
  std::atomic<uint8_t> IsStartExposure{0};
  double camgain = 0.0;
  double dBgain = 0.0;
  double camoffset = 130.0;
  double camred2green = 0.0, camblue2green = 0.0, camgreen = 0.0;
  double usbtraffic = 30.0;
  uint32_t usbspeed = 0;
  double camampv = 0.0;
  double camdefaultgain = 0.0, camdefaultoffset = 0.0;  // class

  // Cooling and PID.
  // The cooler lock: a cooling target, a manual power and a cooler reading each run under it
  // whole, from the compare with what is held to the last request, so that the camera's last
  // mode request and the target, mode flag and power held below always agree. The target,
  // the readings, the mode flag and the last target and power below are read and written
  // under it. It comes after the key-operation and frame-shape locks and before the USB-link
  // lock, which the cooler's requests take inside it; it is never held while the key-operation
  // lock is awaited, so a target never waits for a single-frame read (api/kavslotaccess.h,
  // CoolerLock).
  std::mutex coolermutex;
  double targetTEMP = -100.0;  // -100 means manual PWM
  double currentTEMP = 0.0;
  double currentPWM = 0.0;
  double nowVoltage = 0.0;
  uint8_t flag_timer = 1, flag_timer_2 = 1;
  uint8_t flagtempauto = 0;
  double NowErr0r = 0.0, PrevErr0r = 0.0, LastErr0r = 0.0;
  double Proportion = 0.0, Integral = 0.0, Derivative = 0.0;
  std::atomic<uint8_t> tempcontrolbusy{0};  // the host cooling loop talks to the camera
  double lasttargettemp = 0.0;  // class
  double lastPWM = 0.0;         // class
  uint8_t hasPressureSensor_base = 0, hasHumiditySensor_base = 0;
  double humidityvalue = 0.0;  // class
  std::atomic<uint8_t> ulvostatus{0};  // written by the sensor-status thread

  // Read-out state and buffers. The flags below are shared with the reader and
  // status threads.
  std::unique_ptr<uint8_t[]> rawarray;  // raw frame, rawarray_mem_len bytes
  uint32_t rawarray_mem_len = 0;        // allocated length of rawarray and roiarray
  std::unique_ptr<uint8_t[]> roiarray;  // region cut out of the raw frame
  // The abort flag `flagquit` is the link's (transport/kavcam.h): its frame read ends on it.
  std::atomic<uint8_t> liverunning{0};  // the asynchronous reader runs
  uint8_t streammode = 0;               // 0 single frame, 1 live
  std::atomic<uint8_t> isReadoutData{0};  // the sensor is read out; the cooling loop pauses
  std::atomic<double> readprogress{0.0};  // single-frame read progress in percent
  std::atomic<uint8_t> readoutstep{0};    // class: state of the DDR read-out
  int32_t frameflag = 0;
  uint8_t isbadframe = 0;
  uint8_t badframenum = 0;  // frames to drop after a parameter change
  uint32_t sdk_single_frame_counter = 0, sdk_single_frame_get_success_counter = 0;
  uint32_t glTimeStamp_SingleFrameExposureStart = 0, glTimeStamp_SingleFrameReadStart = 0,
           glTimeStamp_SingleFrameReadEnd = 0;  // class
  std::atomic<uint32_t> ddrbuffercap{0};        // class: written by a per-exposure poll thread
  uint32_t darkgen_on = 0;

  // Parameter-changed flags, set by the setters and cleared after a frame.
  uint8_t isexposureupdate = 0, isgainupdate = 0, iscolorgainupdate = 0, isoffsetupdate = 0;
  uint8_t isdepthupdate = 0, isspeedupdate = 0, isresolutionupdate = 0, isusbtrafficupdate = 0;

  // GPS. Copies into gpsheader never exceed its size.
  uint8_t gpson = 0;
  uint8_t gpsheaderlines = 11;
  uint8_t gpsheader[440000] = {};

  // Image-processing settings.
  double cambrightness = 0.0, camcontrast = 0.0;
  double camgamma = 1.0;
  uint8_t autoexposureon = 0;
  uint8_t autoexposuremaskmode = 0;
  uint8_t autoexposuremode = 1;
  uint8_t autowhitebalanceon = 0;
  uint8_t vcamon = 0;
  double camviewmode = 0.0;
  uint16_t screenstretchb = 0, screenstretchw = 65535;
  uint8_t imagestabilizationonoff = 0, imagestabilizationupdate = 0;
  int32_t gravitycenterx = 0, gravitycentery = 0;
  uint8_t lpmode = 0;
  uint16_t camddr = 0;
  int32_t dpcvalue = 40;  // hot-pixel threshold
  uint8_t guideportonoff = 0, dechiprownoiseon = 0;

  // Alarms and filter wheel; the status thread of the USB3 cameras reads them.
  // Due times are seconds since the epoch; the constructor reads the clock for them.
  std::atomic<uint8_t> expalarmon{0};
  std::atomic<int64_t> expalarmtime{0};
  std::atomic<char> targetCFWSlot{'-'};
  std::atomic<uint8_t> cfwalarmon{0};
  std::atomic<int64_t> cfwalarmtime{0};
  std::atomic<int64_t> airpumpstoptime{0};
  char curfilterWheelOrder = '0', prefilterWheelOrder = '0';
  int64_t lastcfwordertime = -1;  // millisecond timer of the last filter-wheel order

  // Starts the per-exposure thread `run` as `exposurethread`, one a slot at a time: the slot's
  // isExpThreadRunning is claimed before the thread exists (a second start finds it taken and
  // starts nothing), the last thread is joined, `ready` readies the new one's signals, and a
  // thread that cannot be created gives the claim back. After the start, or the failure to
  // create it, "KAVRIN|<file>|ThreadCountExposureTimeStart|<line>" (no line for null).
  void StartExposureThread(void *handle, const std::function<void()> &ready, std::function<void()> run,
                           const char *file, const char *started_line, const char *failed_line);

  // Threads. A running flag is claimed before its thread starts.
  std::thread exposurethread;
  std::thread sensorstatusthread, watchdogthread;
  std::atomic<uint8_t> sensorstatusthreadon{0};
  std::atomic<uint8_t> watchdogthreadon{0};  // class
  // Ends the pauses of the status and watchdog threads: the close wakes it after marking the
  // slot closed, so that its joins never wait for a period to run out.
  kavtime::Wakeup threadstop;

  // Read modes, triggers, frame detection.
  uint32_t currentReadMode = 0;
  uint32_t trigerInterface = 0, trigerMode = 0;
  uint8_t trigerValue = 0;  // class
  uint8_t trigerFilterOnOff = 0, trigerInOnly = 0, trigerOutOnly = 0;
  uint32_t trigerFilterTime = 1;
  uint8_t GlobalResetEnable = 0;  // class
  uint32_t frameDetectPos = 0;
  uint8_t frameDetectCode = 0;
  uint8_t frameDetectOnOff = 0;

  // Burst.
  uint8_t burstmode = 0;
  uint32_t burststart = 0, burstend = 0;
  uint8_t burstcountfun = 0;
  uint8_t burstseq[4] = {};  // class
  // `pcierecvbusy` is the link's (transport/kavcam.h): the PCIe receive thread sets it.

  // ======== Image-control settings (plain members, not part of the interface) ========
  // Every camera has exactly this behaviour (kavbase_settings.cpp). Caller values are
  // truncated toward zero and limited to the range of the member that keeps them.

  // Value getters; the commented ones write the line "KAVRIN|KAVBASE|<op>|<op> <value>".
  double GetBrightness();                // logs
  double GetContrast();                  // logs
  double GetGamma();                     // logs
  double GetAMPV();                      // logs
  double GetCamViewModeStatus();         // logs
  double GetVcamOnoff();                 // logs
  double GetAutoWhiteBalanceOnoff();     // logs
  double GetImageStabilizationOnoff();   // logs
  double GetkavdorGuidePortOnoff();      // logs
  double GetLPMode();                    // logs
  double GetDefaultGain();
  double GetDefaultOffset();
  double GetOutputDataActualBits();
  double GetOutputDataAlignment();
  double GetScreenStretchB();
  double GetScreenStretchW();
  uint32_t GetGlobalReset();             // logs
  uint32_t GeDDRBufferCap(void *handle);  // logs
  uint32_t GetGPSSOnOff();
  // lpmode = 1 only for exactly 1. Answers 0.
  uint32_t SetLPMode(void *handle, double on);

  // Automatic exposure: any non-zero mode switches it on (mask mode 0); the mode
  // selects the control mode (1 -> 0, 3 -> 2, 4 -> 3, others -> 1). Answers 0.
  uint32_t SetAutoExposure(void *handle, double mode);
  // 0 while off, else 1 + the control mode (1 to 4).
  double GetAutoExporsureStatus();
  uint32_t GetAutoExporsureStatus_MaskMode();
  // The automatic-exposure measure value and maximum exposure kept in the device slot of
  // `handle`; 4294967295.0 for a handle without a slot.
  double GetAutoExporsureStatus_Threshold(void *handle);
  double GetAutoEXPexpMaxValue(void *handle);
  // The slot's maximum gain, lowered (and stored back) to the top of the gain range
  // while the camera is open. 4294967295.0 with a last error for a handle without a slot
  // or a camera without the control.
  double GetAutoEXPgainMaxValue(void *handle);
  // Automatic white balance and focus are not available: KAVRIN_ERROR, nothing changes.
  uint32_t SetAutoWhiteBalance(void *handle, double on);
  uint32_t SetAutoFocus(void *handle, double on);

  // Store the parameter and rebuild the tone table for `cambits`. Answer 0.
  uint32_t SetBrightness(void *handle, double value);
  uint32_t SetContrast(void *handle, double value);
  uint32_t SetGamma(void *handle, double value);
  // camviewmode = 1.0 for exactly 1, else 0.0. Answers 0.
  uint32_t SetCamViewMode(void *handle, double value);
  // vcamon = 1 for 1, 0 for 0 (answer 0); any other value stores 0 and answers KAVRIN_ERROR.
  uint32_t SetVcamOnoff(void *handle, double value);
  // The screen-stretch black and white points, limited to 0 .. 65535. Answer 0.
  uint32_t SetScreenStretchB(void *handle, double value);
  uint32_t SetScreenStretchW(void *handle, double value);
  // Non-zero: stabilisation on and marked as switched on; 0: off. Answers 0.
  uint32_t SetImageStabilizationOnoff(void *handle, double value);
  // Demosaic only where the sensor has a Bayer pattern; a monochrome camera answers
  // KAVRIN_ERROR and keeps it off.
  uint32_t SetDebayerOnOff(bool on);
  // The hot-pixel threshold of the slot's camera, for an open camera with the DPC
  // control; otherwise KAVRIN_ERROR (with a last error for an unknown handle or a
  // camera without the control).
  uint32_t SetDPCValue(void *handle, double value);
  // Writes the display name of `id` with its NUL (at most 20 bytes) and answers 0;
  // ids without a display name (and a null buffer) answer KAVRIN_ERROR and write nothing.
  uint32_t GetControlIDName(void *handle, CONTROL_ID id, char *name);

  // ======== Image routines of the frame path (plain members) ========
  // One line each over the routines of camera/kavimage*.h, with the camera's state
  // (channels, Bayer pattern, hot-pixel threshold, tone table) filled in.

  uint32_t KAVRINImageROI(void *source, unsigned int width, unsigned int height, unsigned int bits,
                          void *destination, unsigned int x_start, unsigned int y_start, unsigned int x_size,
                          unsigned int y_size);
  uint32_t PixelsDataSoftBin(unsigned char *source, unsigned char *destination, unsigned int width,
                             unsigned int height, unsigned int bits, unsigned int x_factor, unsigned int y_factor,
                             bool colour);
  uint32_t PixelsDataSoftBin_AVG(unsigned char *source, unsigned char *destination, unsigned int width,
                                 unsigned int height, unsigned int bits, unsigned int x_factor,
                                 unsigned int y_factor);
  uint32_t PixelsDataSoftBinTo32BIT(unsigned char *source, unsigned char *destination, unsigned int width,
                                    unsigned int height, unsigned int bits, unsigned int x_factor,
                                    unsigned int y_factor);
  uint32_t RoiTwoChannels2OneImage(unsigned int a, unsigned int b, unsigned int c, unsigned int d, unsigned int e,
                                   unsigned int f, unsigned int g, unsigned char *image);
  uint32_t KAVRINFlip(void *source, unsigned int width, unsigned int height, unsigned int bits, int channels,
                      void *destination, int mode);
  uint32_t KAVRINFlip(void *image, unsigned int width, unsigned int height, unsigned int bits, int channels,
                      int mode);
  uint32_t KAVImgResize(void *source, unsigned int bits, unsigned int channels, unsigned int source_width,
                        unsigned int source_height, void *destination, unsigned int destination_width,
                        unsigned int destination_height);
  uint32_t KAVConvertToSoftBIN22(void *source, unsigned int unused, unsigned int width, unsigned int height,
                                 void *destination);
  uint32_t KAVConvertToSoftBIN33(void *source, unsigned int unused, unsigned int width, unsigned int height,
                                 void *destination);
  uint32_t KAVConvertToSoftBIN44(void *source, unsigned int unused, unsigned int width, unsigned int height,
                                 void *destination);
  void KAVRINDemosaic(void *source, unsigned int width, unsigned int height, unsigned int bits, void *destination,
                      unsigned char pattern);
  uint32_t KAVBadLineProc(void *image, unsigned int width, unsigned int height, unsigned int bits,
                          unsigned int column, unsigned int start_row, unsigned int columns, unsigned int end_row,
                          bool simple);
  // Against this camera's `dpcvalue`: the frame path passes the camera's own handle.
  uint32_t RemoveThermalNoise(void *handle, unsigned char *image, unsigned int width, unsigned int height,
                              unsigned int bits);
  void Bit16To8_Stretch(unsigned char *input, unsigned char *output, unsigned int width, unsigned int height,
                        unsigned short black, unsigned short white);
  void HistInfo(unsigned int width, unsigned int height, unsigned char *image, unsigned char *histogram);
  void calibration_difference(unsigned char *image, unsigned char *reference, unsigned int a, unsigned int b,
                              unsigned int c, unsigned int d, unsigned int e, unsigned int f, unsigned int g,
                              unsigned int h, unsigned int i, unsigned int j, unsigned int k);
  void CalibrateOverScan(unsigned char *source, unsigned char *destination, unsigned int a, unsigned int b,
                         unsigned int c, unsigned int d, unsigned int e, unsigned int f);
  void BuildlLut_Contrast_Brightness_Gamma(unsigned int bits, double brightness, double contrast, double gamma);
  // Maps the frame through `imagelut`; a table of another depth is first rebuilt for
  // this one from cambrightness, camcontrast and camgamma.
  void ImgProcess_Contrast_Brightness_Gamma(unsigned char *image, unsigned int width, unsigned int height,
                                            unsigned int bits);
  void ImgProcess_RAW16_TO_RAW8(unsigned char *image, unsigned int width, unsigned int height);
  void ImgProcess_RAW16_TO_RAW32(unsigned char *image, unsigned int width, unsigned int height);
  void ImgProcess_RGB24ToGrayscale_Stretch(unsigned char *image, unsigned int width, unsigned int height);

  // The fixed sequence from a raw frame of raw_width x raw_height samples to the caller's
  // image (kavbase_image.cpp):
  //  1. bytes of every sample exchanged when bits is 14 or 16, or 12 with swap12;
  //  2. hot pixels removed when the `remove_thermal_noise` setting is on;
  //  3. the region (x_start, y_start, x_size, y_size) cut into `region`, only when it
  //     lies inside the raw frame;
  //  4. mode 1: the tone curve unless it is neutral; mode 2: widened from 16 to 32 bits
  //     when bits is 32 and the sensor delivers 16;
  //  5. into `destination`: demosaiced when `debayeronoff`; else copied at 1 x 1
  //     binning, averaged by `Use_Average_Binning`, or binned by sums.
  // The raw frame is changed by steps 1 and 2. The results of the steps are not checked.
  void SingleRAWimageProcess(void *handle, unsigned char *raw, unsigned int raw_width, unsigned int raw_height,
                             unsigned int bits, unsigned char *region, unsigned int x_start, unsigned int y_start,
                             unsigned int x_size, unsigned int y_size, unsigned char *destination, int mode,
                             bool swap12);

  // The tone table: the identity until the first build, and kept to the depth of the
  // frames it maps.
  kavimage::ImageLut imagelut;

 private:
  // The fixed answers SetFixedControls and SetOffer handed over.
  bool fixedControls_ = false;
  std::span<const kavcontrols::Range> fixedRanges_;
  bool offered_ = false;
  kavcontrols::Offer offer_;
  const char *offerFile_ = nullptr;
  // The names SetTriggerNames handed over; nullptr: none.
  const kavcontrols::TriggerNames *triggerNames_ = nullptr;
  const char *triggerFile_ = nullptr;
};
