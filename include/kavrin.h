/*
 * kavrin.h - the C interface of the kavrin camera SDK.
 *
 * Every exported function returns an unsigned 32-bit result unless its
 * declaration says otherwise: KAVRIN_SUCCESS, KAVRIN_ERROR or a value.
 * When a call fails, GetKAVRINLastError answers a text that explains why, on the thread
 * that made the call; where a call's text below says "no last error", that failure stores
 * none and the text is the one stored before.
 */
#ifndef KAVRIN_H
#define KAVRIN_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
#include <functional>
#include <string>
#endif

#if defined(__GNUC__)
#define KAVRIN_API __attribute__((visibility("default")))
#define KAVRIN_PRINTF(format_at, args_at) __attribute__((format(printf, format_at, args_at)))
#else
#define KAVRIN_API
#define KAVRIN_PRINTF(format_at, args_at)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Return codes ---------------------------------------------------- */

#define KAVRIN_SUCCESS 0u
#define KAVRIN_ERROR 0xFFFFFFFFu
#define KAVRIN_READ_DIRECTLY 0x2001u
#define KAVRIN_FRAMEDETECT_FAILED 0xFFFFFFFEu

/* ---- Control identifiers --------------------------------------------- */

/* Values of the switch-like controls. */
#define KAVRINParam_On 1
#define KAVRINParam_Off 0

/*
 * The controls a caller sets and reads, and the capabilities a camera reports.
 * Two ranges: 0 to 94 and 1024 to 1033; no value lies between them.
 * CONTROL_MAX_ID is one past the last id that opening a camera probes (0 to 93).
 */
typedef enum CONTROL_ID {
  CONTROL_BRIGHTNESS = 0,
  CONTROL_CONTRAST = 1,
  CONTROL_WBR = 2,
  CONTROL_WBB = 3,
  CONTROL_WBG = 4,
  CONTROL_GAMMA = 5,
  CONTROL_GAIN = 6,
  CONTROL_OFFSET = 7,
  CONTROL_EXPOSURE = 8,
  CONTROL_SPEED = 9,
  CONTROL_TRANSFERBIT = 10,
  CONTROL_CHANNELS = 11,
  CONTROL_USBTRAFFIC = 12,
  CONTROL_ROWNOISERE = 13,
  CONTROL_CURTEMP = 14,
  CONTROL_CURPWM = 15,
  CONTROL_MANULPWM = 16,
  CONTROL_CFWPORT = 17,
  CONTROL_COOLER = 18,
  CONTROL_ST4PORT = 19,
  CAM_COLOR = 20,
  CAM_BIN1X1MODE = 21,
  CAM_BIN2X2MODE = 22,
  CAM_BIN3X3MODE = 23,
  CAM_BIN4X4MODE = 24,
  CAM_MECHANICALSHUTTER = 25,
  CAM_TRIGER_INTERFACE = 26,
  CAM_TECOVERPROTECT_INTERFACE = 27,
  CAM_SINGNALCLAMP_INTERFACE = 28,
  CAM_FINETONE_INTERFACE = 29,
  CAM_SHUTTERMOTORHEATING_INTERFACE = 30,
  CAM_CALIBRATEFPN_INTERFACE = 31,
  CAM_CHIPTEMPERATURESENSOR_INTERFACE = 32,
  CAM_USBREADOUTSLOWEST_INTERFACE = 33,
  CAM_8BITS = 34,
  CAM_16BITS = 35,
  CAM_GPS = 36,
  CAM_IGNOREOVERSCAN_INTERFACE = 37,
  KAVRIN_3A_AUTOBALANCE = 38,
  KAVRIN_3A_AUTOEXPOSURE = 39,
  KAVRIN_3A_AUTOFOCUS = 40,
  CONTROL_AMPV = 41,
  CONTROL_VCAM = 42,
  CAM_VIEW_MODE = 43,
  CONTROL_CFWSLOTSNUM = 44,
  IS_EXPOSING_DONE = 45,
  ScreenStretchB = 46,
  ScreenStretchW = 47,
  CONTROL_DDR = 48,
  CAM_LIGHT_PERFORMANCE_MODE = 49,
  CAM_KAVDOR_GUIDE_MODE = 50,
  DDR_BUFFER_CAPACITY = 51,
  DDR_BUFFER_READ_THRESHOLD = 52,
  DefaultGain = 53,
  DefaultOffset = 54,
  OutputDataActualBits = 55,
  OutputDataAlignment = 56,
  CAM_SINGLEFRAMEMODE = 57,
  CAM_LIVEVIDEOMODE = 58,
  CAM_IS_COLOR = 59,
  hasHardwareFrameCounter = 60,
  CONTROL_MAX_ID_Err0r = 61,
  CAM_HUMIDITY = 62,
  CAM_PRESSURE = 63,
  CONTROL_VACUUM_PUMP = 64,
  CONTROL_SensorChamberCycle_PUMP = 65,
  CAM_32BITS = 66,
  CAM_Sensor_ULVO_Status = 67,
  CAM_SensorPhaseReTrain = 68,
  CAM_InitConfigFromFlash = 69,
  CAM_TRIGER_MODE = 70,
  CAM_TRIGER_OUT = 71,
  CAM_BURST_MODE = 72,
  CAM_SPEAKER_LED_ALARM = 73,
  CAM_WATCH_DOG_FPGA = 74,
  CAM_BIN6X6MODE = 75,
  CAM_BIN8X8MODE = 76,
  CAM_GlobalSensorGPSLED = 77,
  CONTROL_ImgProc = 78,
  CONTROL_RemoveRBI = 79,
  CONTROL_GlobalReset = 80,
  CONTROL_FrameDetect = 81,
  CAM_GainDBConversion = 82,
  CAM_CurveSystemGain = 83,
  CAM_CurveFullWell = 84,
  CAM_CurveReadoutNoise = 85,
  CAM_UseAverageBinning = 86,
  CONTROL_OUTSIDE_PUMP_V2 = 87,
  CONTROL_AUTOEXPOSURE = 88,
  CONTROL_AUTOEXPThreshold = 89,
  CONTROL_AUTOEXPMaskMode = 90,
  CONTROL_AUTOEXPexpMax = 91,
  CONTROL_AUTOEXPgainMax = 92,
  CONTROL_ERROR_LED = 93,
  CONTROL_MAX_ID = 94,
  CONTROL_AUTOWHITEBALANCE = 1024,
  CONTROL_ImageStabilization = 1025,
  CONTROL_GainDB = 1026,
  CONTROL_DPC = 1027,
  CONTROL_DPC_value = 1028,
  CONTROL_HDR_correction = 1029,
  CONTROL_HDR_L_k = 1030,
  CONTROL_HDR_L_b = 1031,
  CONTROL_HDR_x = 1032,
  CONTROL_HDR_showKB = 1033
} CONTROL_ID;

/* ---- Callbacks ------------------------------------------------------- */

/* The message callback: receives notices such as code 10001 (a camera was lost; `id` is its
 * identifier) and 9503 (live mode stopped).
 *
 * Callbacks run free: the message callback and the transfer-error callback are called with no
 * lock of the library held and never on a thread that a close waits for, so a callback may
 * call the library and close any camera, the one it is told about included. Code 10001 and
 * the transfer error of a sensor fault are delivered on the library's message thread, one at
 * a time in the order raised, shortly after the event (the call that met it does not wait for
 * the callback); 9503 and the transfer error of a failed frame read are delivered on the
 * thread of the call that raised them, before that call returns. Which callback runs for an
 * event is the one registered when the event was raised. A message identical to one still
 * waiting for the message thread (same code, handle and identifier) is not queued again: a
 * camera lost to many calls at once is reported once, and again if a call meets the loss
 * after that report was delivered. A callback that never returns holds up the messages after
 * it, and ReleaseKAVRINResource, which delivers what is queued before it returns. */
typedef int (*KAVRIN_MSG_CALLBACK)(void *handle, long code, char *id, void *data);

/* Hands a message to the message callback and answers its result; KAVRIN_ERROR when
 * no message callback is registered (last error "no message callback is registered"). */
KAVRIN_API uint32_t SendKAVRINMessage(void *handle, long code, char *id, void *data);

/* Stores the message callback with its delivery mode `flag` (0 is stored as 2, the
 * synchronous mode). Answers 0; KAVRIN_ERROR for a null callback, which keeps the callback
 * registered before (last error "the message callback is NULL"). */
KAVRIN_API uint32_t SetKAVRINCallBack(KAVRIN_MSG_CALLBACK callback, uint32_t flag);

/* Event callbacks; registering NULL removes one. The camera identifier passed to them is
 * a copy that lives for the call. Hot-plug events run on the library's hot-plug thread;
 * the device-in events of the library start run on the thread that starts it. */
typedef void (*KAVRIN_PNP_EVENT)(void);
typedef void (*KAVRIN_PNP_EVENT_ID)(char *id);
typedef void (*KAVRIN_DATA_EVENT)(char *id, unsigned char *data);
typedef void (*KAVRIN_ERROR_EVENT)(void);
/* Never called. */
KAVRIN_API void RegisterPnpEvent(KAVRIN_PNP_EVENT callback);
/* Called with the identifier of every camera found at the start, and of each camera plugged in. */
KAVRIN_API void RegisterPnpEventIn(KAVRIN_PNP_EVENT_ID callback);
/* Called with the identifier of each camera unplugged. */
KAVRIN_API void RegisterPnpEventOut(KAVRIN_PNP_EVENT_ID callback);
/* Never called. */
KAVRIN_API void RegisterDataEventSingle(KAVRIN_DATA_EVENT callback);
KAVRIN_API void RegisterDataEventLive(KAVRIN_DATA_EVENT callback);
/* Called when a single-frame read fails by an exception, and when a USB3 camera reports
 * a sensor fault (see the message callback for the thread it runs on). */
KAVRIN_API void RegisterTransferEventError(KAVRIN_ERROR_EVENT callback);
/* Never called. */
KAVRIN_API void RegisterCriticalEventError(KAVRIN_ERROR_EVENT callback);

/* Cameras are found on hot-plug events: this only logs a warning that says so. The
 * argument is not used. */
KAVRIN_API void SetKAVRINAutoDetectCamera(bool enable);

/* ---- Logging and last error ------------------------------------------ */

/* Logs `text` at level 4. */
KAVRIN_API void OutputKAVRINDebug(const char *text);
/* Sets the highest level that is still output (default 4; 2 keeps only the level-2 lines). */
KAVRIN_API void SetKAVRINLogLevel(uint8_t level);
/* Switches the echo of log lines to standard error. */
KAVRIN_API void EnableKAVRINMessage(bool enable);
/* Switches the extra test-mode traces. */
KAVRIN_API void EnableKAVRINMessageTest(bool enable);
/* Switches histogram equalisation of every frame read. */
KAVRIN_API void set_histogram_equalization(bool enable);
/* Switches the log file; the file is created by the next line that passes the level. */
KAVRIN_API void EnableKAVRINLogFile(bool enable);
/* Sets the folder whose ".kavrin" sub-folder holds the log file (default: $HOME).
 * The text is copied; NULL goes back to $HOME. */
KAVRIN_API void SetKAVRINLogPath(const char *path);
/* Answers the last-error text of the calling thread: the reason of the last failure this
 * thread ran into (or stored with PutLastErrorInfo), "No Error Info Or Unrecorded Error Info"
 * before the first. Asking does not change it, a call that succeeds leaves it as it is, and
 * other threads' failures never reach it. The text stays readable until this thread's next
 * failure rewrites it. */
KAVRIN_API const char *GetKAVRINLastError(void);

/* Writes one log line, printf-style, when `level` passes (the SDK's own lines use 4, a
 * few cooling lines 2): to the log file while it is on, to the log hook and, while the
 * echo is on, to standard error. A line is cut at 4094 characters. */
KAVRIN_API void OutputDebugPrintf(int level, const char *format, ...) KAVRIN_PRINTF(2, 3);
/* Stores `text` as the last error: NULL stores "Invalid Error Info", a text of 4096
 * characters or more "Excessive Error Info". */
KAVRIN_API void PutLastErrorInfo(const char *text);
/* The last error, as GetKAVRINLastError answers it. */
KAVRIN_API const char *GetLastErrorInfo(void);

#ifdef __cplusplus
/* C++ only: installs a hook that receives every line that passes the level;
 * an empty function removes it. */
extern "C++" KAVRIN_API void SetKAVRINLogFunction(std::function<void(const std::string &)> hook);
#endif

/* ---- Library start, release and version ------------------------------ */

/* Starts the library once per process: USB, PCIe cards, kavrin.ini, the hot-plug
 * listener and the first scan. Later calls only log that they are skipped. Answers 0. */
KAVRIN_API uint32_t InitKAVRINResource(void);
/* Releases the library, but only when kavrin.ini sets force_release = 1; otherwise it only
 * logs a warning. A scan running on another thread is waited for, and the release decides on
 * the cameras it counted:
 *  - none: it releases nothing; the hot-plug listener keeps running, and a camera plugged in
 *    later is listed and opens.
 *  - more than one, and one of them open: it releases nothing (the log names the open slot).
 *  - otherwise it releases: from that moment no open connects a camera and scans find none; the
 *    hot-plug listener is stopped, every open camera is closed (also one an open connected
 *    while the release decided), every camera is released, what the closes raised is delivered,
 *    and both USB contexts end. The library cannot be started again in the same process.
 * The release is one act: a release asked while another runs (on another thread) returns only
 * once that one is done. Asked from a callback on a thread the release waits for (a hot-plug
 * callback, the message callback, a callback of its own closes), it returns without waiting for
 * that thread: the release is complete once the callback has returned and the thread has left
 * the library (the hot-plug listener ends its USB context on its way out). Answers 0. */
KAVRIN_API uint32_t ReleaseKAVRINResource(void);
/* Accepted; changes nothing. */
KAVRIN_API void KAVRINQuit(void);

/* Writes the SDK version (year, month, day, subversion) through the four pointers. */
KAVRIN_API uint32_t GetKAVRINSDKVersion(uint32_t *year, uint32_t *month, uint32_t *day, uint32_t *subday);
/* Answers the build revision of the SDK. */
KAVRIN_API uint32_t GetKAVRINSDKBuildVersion(void);

/* ---- Scan, identification and firmware ------------------------------- */

/* Answers the number of cameras found or opened (after a pending deep scan). */
KAVRIN_API uint32_t ScanKAVRIN(void);
/* Connection state of the camera with this identifier: 2 found and closed, 3 opened;
 * 1 for a camera that left and for an identifier no camera holds. */
KAVRIN_API uint32_t GetCameraStatusFromID(const char *id);
/* 1 when the camera with this identifier runs at USB SuperSpeed, else 0 (also for an
 * identifier no camera holds). */
KAVRIN_API uint32_t GetCameraIsSuperSpeedFromID(const char *id);
/* Copies the identifier of the index-th camera (from 0, in slot order) into `id`, a buffer
 * of 32 bytes; the copy ends with a NUL inside them. KAVRIN_ERROR (last error set) for an
 * index of 14 or more, an index past the cameras listed, or an identifier that does not fit. */
KAVRIN_API uint32_t GetKAVRINId(uint32_t index, char *id);
/* The type code of an open camera, read again from the camera (its low 16 bits; 65535 when
 * the camera's product ID has no code). 0 for a camera that is closed or lost; 0xFFFFFFFF
 * (last error set) for an unknown handle. */
KAVRIN_API uint32_t GetKAVRINType(void *handle);
/* Copies the model part of an identifier (everything before its last '-') into `model`, a
 * buffer of 32 bytes, ending with a NUL. KAVRIN_ERROR (last error set) for an identifier
 * without '-' or a model part that does not fit. */
KAVRIN_API uint32_t GetKAVRINModel(const char *id, char *model);
/* Gives the first camera found waiting in boot-loader state its firmware, read from
 * `folder` (an FX3 boot image or an FX2 Intel HEX file, named after the boot loader's
 * product ID). FX2 cameras also need the loader firmware "Vend_Ax.hex" in that folder.
 * Answers 0 once a boot-loader device was opened and its download tried (the camera then
 * comes back with its own ID and is found by the next scan), -1 when none could be opened,
 * or when the folder is missing or too long (last error set). Takes a few seconds (about
 * 9 s for the cameras that get two files). */
KAVRIN_API int32_t OSXInitKAVRINFirmware(const char *folder);
/* Not supported on this platform: answer -1 and do nothing. */
KAVRIN_API int32_t OSXInitKAVRINFirmwareArray(void);
KAVRIN_API int32_t OSXInitKAVRINAndroidFirmwareArray(void);
/* Does nothing and answers 0. */
KAVRIN_API int32_t DownloadFX3FirmWare(void);
/* Waits for the camera driver for up to about 2.1 s: 0 when it answers, else -1 with the
 * last error "CheckDriverDeviceIO() Timeout". This platform has no such driver: always -1. */
KAVRIN_API int32_t CheckKAVRINDeviceDriverIO(void);

/* ---- Open, initialise and close -------------------------------------- */

/* Stream modes of SetKAVRINStreamMode. */
#define SINGLE_MODE 0
#define LIVE_MODE 1

/* Opens the camera with this identifier (found by a scan) and answers its handle; the same
 * handle when it is open already; NULL when no closed camera with this identifier can be
 * connected, with the last error "the camera identifier is NULL", "no camera has the
 * identifier <id>", "the camera <id> has left" or "the camera <id> could not be opened".
 * The user_config settings of kavrin.ini are applied after the open. */
KAVRIN_API void *OpenKAVRIN(const char *id);
/* Chooses single frames (SINGLE_MODE) or live video (LIVE_MODE) for an open camera;
 * KAVRIN_ERROR, with its last error, for another mode ("stream mode <n> is neither
 * SINGLE_MODE(0) nor LIVE_MODE(1)"), an unknown handle ("handle to index error"), a lost
 * camera ("the camera is lost"), a closed camera ("the camera is not open") or one that left
 * ("the camera has left"); otherwise the camera's answer. */
KAVRIN_API uint32_t SetKAVRINStreamMode(void *handle, uint8_t mode);
/* Brings an open camera into its working state (registers, buffers, status and watchdog
 * threads). Answers 0, also when the register set-up failed (which is logged);
 * KAVRIN_ERROR for an unknown handle (last error set) or a lost camera (no last error). */
KAVRIN_API uint32_t InitKAVRIN(void *handle);
/* Closes the camera: live mode and exposure stopped, its threads ended, the connection
 * closed. A USB camera's handle is not valid afterwards. The calls that take no camera lock
 * (StopKAVRINLive, the cancels, GetKAVRINLiveFrame and the like) may run on other threads
 * meanwhile: the close waits for those in progress before it disconnects, and those that
 * come later answer as for a closed camera. Answers the disconnect's result; 0 for a camera
 * that is not open or a handle held by no camera. */
KAVRIN_API uint32_t CloseKAVRIN(void *handle);

/* ---- Array cameras ----------------------------------------------------- */

/* Builds the array camera from the cameras ScanKAVRIN lists, opening all of them first, when
 * exactly one array kind has all its members; once per process. Always 0: the outcome shows
 * in the camera list. */
KAVRIN_API uint32_t EnableKAVRINCamArray(void);
/* Open and close every member of the array named `id` (OpenKAVRIN and CloseKAVRIN of the
 * array do this themselves). */
KAVRIN_API void OpenKAVRINAllArrayCam(const char *id);
KAVRIN_API void CloseKAVRINAllArrayCam(const char *id);
/* Opens every camera ScanKAVRIN lists. */
KAVRIN_API void OpenKAVRINAllCam(void);
/* Switches the synchronisation of one array member on (1) or off (0): 0, or KAVRIN_ERROR for
 * an unknown handle ("handle to index error"), a camera that left ("the camera has left") or a
 * camera that is no array member ("the camera is no member of an array camera"). */
KAVRIN_API uint32_t SetKAVRINArrayCamSync(void *handle, uint8_t on);

/* ---- Parameters and controls ----------------------------------------- */

/*
 * Controls by number (CONTROL_ID). Every call takes the camera handle first and answers
 * KAVRIN_ERROR for a handle that maps to no camera (last error "handle to index error")
 * and for a camera that is lost or not open (no last error), unless its comment says otherwise.
 * A number outside the two ranges of CONTROL_ID names no control: each of the five calls
 * refuses it before it looks at the handle (KAVRIN_ERROR, GetKAVRINParam 4294967295.0), with
 * the last error "no control has the number <n>".
 * SetKAVRINParam and GetKAVRINParam wait for a single-frame read, an exposure start, a
 * change of the frames' shape or a close of the same camera in another thread; the other
 * three do not.
 */

/* 0 when the camera has the control or capability `id`; otherwise its non-zero answer. */
KAVRIN_API uint32_t IsKAVRINControlAvailable(void *handle, CONTROL_ID id);
/* Writes the display name of control `id` into `name` (at least 20 bytes), NUL-terminated,
 * and answers 0; KAVRIN_ERROR, with `name` untouched, for a control without one. */
KAVRIN_API uint32_t GetKAVRINControlName(void *handle, CONTROL_ID id, char *name);
/* Sets control `id` to `value` and answers the camera's result. CONTROL_EXPOSURE is in
 * microseconds; CONTROL_CFWPORT takes the position character's code (49.0 for '1');
 * CONTROL_ImgProc takes the rotation/mirror mode of returned frames (1 turned by 180
 * degrees, 2 by 90 counter-clockwise, 3 by 90 clockwise, 4 upside down, 5 mirrored left to
 * right; others 0, none) and answers 0; CONTROL_SensorChamberCycle_PUMP takes KAVRINParam_On
 * or KAVRINParam_Off (other values: KAVRIN_ERROR with a last error); the HDR controls
 * (1029 to 1033), CAM_UseAverageBinning and CONTROL_DPC answer 0. The last two act on every
 * camera. CONTROL_VCAM and the controls without a set answer KAVRIN_ERROR (last error
 * "control <id> cannot be set"). */
KAVRIN_API uint32_t SetKAVRINParam(void *handle, CONTROL_ID id, double value);
/* The value of control `id`; 4294967295.0 for an unknown handle, a closed camera, a
 * control without a get (last error "control <id> cannot be read") or a failed filter-wheel
 * query; 0.0 for a lost camera.
 * CONTROL_CFWPORT answers the position character's code. */
KAVRIN_API double GetKAVRINParam(void *handle, CONTROL_ID id);
/* Writes the range and step of control `id` and answers the camera's result; nothing is
 * written on KAVRIN_ERROR, which a NULL pointer also answers (last error "an output (min,
 * max or step) is NULL"). */
KAVRIN_API uint32_t GetKAVRINParamMinMaxStep(void *handle, CONTROL_ID id, double *min, double *max, double *step);

/* ---- Single frame and live capture ----------------------------------- */

/*
 * Single frames. Open the camera in SINGLE_MODE and initialise it, set CONTROL_EXPOSURE and
 * the other controls, size the buffer with GetKAVRINMemLength, then per frame
 * ExpKAVRINSingleFrame and GetKAVRINSingleFrame (also after KAVRIN_READ_DIRECTLY). Unless a
 * comment says otherwise, a call answers KAVRIN_ERROR for a handle that maps to no camera
 * (last error "handle to index error") and for a camera that is lost or not open (no last
 * error).
 * ExpKAVRINSingleFrame and GetKAVRINSingleFrame wait for a parameter call of another thread
 * and make it wait; the cancels and GetKAVRINExposureRemaining do not. A change of the frames'
 * shape (region, binning, depth, stream or read mode) waits for an exposure start and for a
 * read attempt of GetKAVRINSingleFrame in progress, never for the exposure, and they for it;
 * a cancel, once it has ended the read, waits for such a change too.
 */

/* Bytes a frame buffer must hold for this camera with its current settings: no frame the
 * capture calls deliver is longer. */
KAVRIN_API uint32_t GetKAVRINMemLength(void *handle);
/* Starts one exposure after emptying the camera's frame queue. Answers 0, or
 * KAVRIN_READ_DIRECTLY when the frame is to be read at once; another code on failure. */
KAVRIN_API uint32_t ExpKAVRINSingleFrame(void *handle);
/* Waits for the running exposure and reads its frame into `data` (GetKAVRINMemLength bytes),
 * writing width, height, bits per pixel and channels; the frame is turned or mirrored as
 * CONTROL_ImgProc asks (modes 2 and 3 exchange width and height) and equalised when
 * set_histogram_equalization is on. Frames the camera drops after a settings change are read
 * first. Answers 0 with a frame; KAVRIN_FRAMEDETECT_FAILED when frame detection rejected the
 * last frame read; otherwise KAVRIN_ERROR (no last error for an unknown handle), among them,
 * with a last error: a cancel before the frame was read ("single frame read cancelled"), a
 * camera lost meanwhile ("camera lost during single frame read"), no frame within the
 * exposure plus the time-out of SetKAVRINSingleFrameTimeOut ("single frame read timed
 * out"), a null output ("a frame output (width, height, bpp, channels or data) is NULL"),
 * another single-frame read of the camera running, a failing read-out ("unexpected error"; the
 * transfer-error callback is called), a frame past GetKAVRINMemLength ("frame larger than the frame buffer"). */
KAVRIN_API uint32_t GetKAVRINSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bpp,
                                         uint32_t *channels, uint8_t *data);
/* Percentage of a running exposure of 3 s or more still to go; 0 for shorter exposures, at
 * the end, for a lost or closed camera and for a camera without CONTROL_EXPOSURE.
 * KAVRIN_ERROR (no last error) for an unknown handle. */
KAVRIN_API uint32_t GetKAVRINExposureRemaining(void *handle);
/* Abort the running exposure (and its read-out; for most cameras the two are the same),
 * also from another thread while GetKAVRINSingleFrame waits, which then answers
 * KAVRIN_ERROR; until the next exposure or live start, GetKAVRINLiveFrame answers
 * KAVRIN_ERROR too. Answer 0 for an open camera (lost or not). */
KAVRIN_API uint32_t CancelKAVRINExposing(void *handle);
KAVRIN_API uint32_t CancelKAVRINExposingAndReadout(void *handle);
/* The read-out time-out of GetKAVRINSingleFrame in milliseconds (default 60000), counted
 * after the exposure. Answers 0, also for a lost or closed camera. */
KAVRIN_API uint32_t SetKAVRINSingleFrameTimeOut(void *handle, int milliseconds);

/*
 * Live capture. Open the camera in LIVE_MODE and initialise it, optionally choose the
 * number of transfers, start with BeginKAVRINLive, poll GetKAVRINLiveFrame, end with
 * StopKAVRINLive. The frame buffer holds GetKAVRINMemLength bytes. None of these calls
 * waits while a single-frame read waits out its exposure. The start, and the stop once it has
 * stopped the stream, wait for a change of the frames' shape (a parameter call among them), an
 * exposure start or a single frame's read attempt in progress on another thread. Frames are
 * always handed over by the frame call itself, whatever delivery mode SetKAVRINCallBack stored.
 */

/* Starts live mode: empties the camera's frame queue and starts its live exposure. Answers
 * the camera's result (0 started); KAVRIN_ERROR for an unknown handle (last error set), a
 * lost or a closed camera (no last error). */
KAVRIN_API uint32_t BeginKAVRINLive(void *handle);
/* Copies the next complete live frame into `data` and writes its width, height, bits per
 * pixel and channels; turned or mirrored as CONTROL_ImgProc asks (modes 2 and 3 exchange
 * width and height) and equalised when set_histogram_equalization is on. Never waits:
 * answers the camera's non-zero code (KAVRIN_ERROR) when no frame is complete (last error
 * "no live frame yet", or "live mode is not started" before BeginKAVRINLive and after a
 * stop, unless the camera stored a reason of its own), and KAVRIN_ERROR, each with its last
 * error, for an unknown handle ("handle to index error"), a lost, closed or departed camera
 * ("the camera is lost", "the camera is not open", "the camera has left"), a camera whose
 * exposure was cancelled (until the next BeginKAVRINLive), a null output, while another
 * live read of the same camera runs, while a change of the frames' shape runs ("no live
 * frame yet: the frames' shape is being changed"), for a stream that ended ("image stream
 * ended: ...") and for a frame larger than GetKAVRINMemLength. Read the frames of one camera
 * from one thread at a time. */
KAVRIN_API uint32_t GetKAVRINLiveFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bpp,
                                       uint32_t *channels, uint8_t *data);
/* Ends live mode after a pause of 100 ms, and sends the message 9503 to the message callback
 * with the handle of the first camera and the number 10005 in place of the identifier
 * (not a text). Answers the camera's result; 0 for an unknown handle, a lost or a closed
 * camera (no message then). CloseKAVRIN stops live mode too, but sends 9503 only when live
 * mode was started and not stopped since. */
KAVRIN_API uint32_t StopKAVRINLive(void *handle);
/* Drops every frame queued and the frame being assembled. Answers 0, also for a lost or
 * closed camera; KAVRIN_ERROR for an unknown handle (last error set). */
KAVRIN_API uint32_t ClearKAVRINImageQueue(void *handle);
/* Transfers the USB readout keeps in flight from the next live start on: count limited to
 * 512 .. 4096 (default 512). */
KAVRIN_API void SetKAVRINBufferNumber(uint32_t count);

/* Equalises the histogram of a width x height frame in place: 8-bit samples, or 16-bit
 * samples taken as twice as many independent bytes. The lowest byte value present
 * becomes 0 and every other value v becomes 255 times the share of the bytes above the
 * lowest value that are at most v, rounded up. A frame of one value stays as it is;
 * other depths are left as they are (and logged). */
KAVRIN_API void equalizeHistogram(unsigned char *image, int width, int height, unsigned int bits);
/* The same as equalizeHistogram. */
KAVRIN_API void KAVRINEqualizeHistogram(unsigned char *image, int width, int height, unsigned int bits);
/* Frame calibration is not available on this platform: both calls answer KAVRIN_ERROR
 * with the last error "not cfitsio support". */
KAVRIN_API uint32_t SetKAVRINLoadCalibrationFrames(void *handle, int arg1, int arg2, int arg3, int arg4,
                                                   void *frames);
KAVRIN_API uint32_t SetKAVRINCalibrationOnOff(void *handle, bool on);
/* Converts width x height 16-bit samples to 8 bits for display with the camera's black and
 * white points (values above 65535 count as 65535): the black point and below give 0, the
 * range above it is scaled by (white - black) / 256, values past 255 give 255. The output
 * may be the input. Answers 0; KAVRIN_ERROR for an unknown handle (last error set), 10001
 * for a lost camera (no last error) and 0 without converting for a closed one. */
KAVRIN_API uint32_t Bits16ToBits8(void *handle, unsigned char *input, unsigned char *output, unsigned int width,
                                  unsigned int height, unsigned int black, unsigned int white);
/* Histogram picture of a frame: not drawn on this platform, the histogram image stays as
 * it is. Answers as Bits16ToBits8. */
KAVRIN_API uint32_t HistInfo192x130(void *handle, unsigned int width, unsigned int height, unsigned char *image,
                                    unsigned char *histogram);

/* ---- Geometry, binning, bit depth and read modes ---------------------- */

/*
 * Geometry, binning and bit depth. Each call takes the camera handle first and answers
 * KAVRIN_ERROR for a handle that maps to no camera (last error "handle to index error")
 * and for a camera that is lost or not open (no last error, the camera is not asked and
 * the outputs stay as they were); otherwise it answers what the camera answers. None of
 * them waits while a single-frame read waits out its exposure. The region, binning and depth
 * calls and the queries of the geometry (chip, areas, region, read mode) wait for a change of
 * the frames' shape (a parameter call among them), an exposure start and a single frame's
 * read attempt in progress on another thread, so that they set or answer one consistent set.
 */

/* Bytes that GetKAVRINFWVersion and GetKAVRINFPGAVersion write into `version`. */
#define KAVRIN_FW_VERSION_LEN 10
#define KAVRIN_FPGA_VERSION_LEN 4

/* Region of interest: start and size in pixels of the frame the camera delivers. A width or
 * height of 0 is no region: KAVRIN_ERROR, with the last error "region of <w>x<h> pixels is
 * empty", before the handle is looked at; the camera keeps the region it had. */
KAVRIN_API uint32_t SetKAVRINResolution(void *handle, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
/* Binning, horizontal and vertical. */
KAVRIN_API uint32_t SetKAVRINBinMode(void *handle, uint32_t binx, uint32_t biny);
/* Bits per pixel of the frames delivered (8, 16, or 32 for the few cameras that offer it). */
KAVRIN_API uint32_t SetKAVRINBitsMode(void *handle, uint32_t bits);
/* Sensor size in mm, full image size in pixels, pixel size in um and bits per pixel of
 * the output. Null outputs are skipped. Answers 0. */
KAVRIN_API uint32_t GetKAVRINChipInfo(void *handle, double *chipw, double *chiph, uint32_t *imagew,
                                      uint32_t *imageh, double *pixelw, double *pixelh, uint32_t *bpp);
/* The effective (light-sensitive) area, the overscan area and the region last asked for:
 * start and size in pixels. Null outputs are skipped. Answer 0. */
KAVRIN_API uint32_t GetKAVRINEffectiveArea(void *handle, uint32_t *startx, uint32_t *starty, uint32_t *sizex,
                                           uint32_t *sizey);
KAVRIN_API uint32_t GetKAVRINOverScanArea(void *handle, uint32_t *startx, uint32_t *starty, uint32_t *sizex,
                                          uint32_t *sizey);
KAVRIN_API uint32_t GetKAVRINCurrentROI(void *handle, uint32_t *startx, uint32_t *starty, uint32_t *sizex,
                                        uint32_t *sizey);
/* The image-stabilisation gravity centre; KAVRIN_ERROR with the last error "Image
 * Stabilization not open or Gravity CenterX is 0" while stabilisation is off or the
 * centre's x is 0. */
KAVRIN_API uint32_t GetKAVRINImageStabilizationGravity(void *handle, int32_t *x, int32_t *y);
/* Firmware version: `version` must hold KAVRIN_FW_VERSION_LEN bytes. */
KAVRIN_API uint32_t GetKAVRINFWVersion(void *handle, uint8_t *version);
/* Version of FPGA `which`: `version` must hold KAVRIN_FPGA_VERSION_LEN bytes. A camera
 * without one answers KAVRIN_ERROR with four zero bytes. */
KAVRIN_API uint32_t GetKAVRINFPGAVersion(void *handle, uint8_t which, uint8_t *version);

/*
 * Read modes: sensor read-out modes numbered from 0, each with a name and an image size,
 * one of them current. Select one after the stream mode and before InitKAVRIN.
 *
 * By handle, for an open camera. These answer the camera's result cut to its low 16 bits
 * (a refused mode answers 65535), and 0 for a camera that is lost or not open (the camera
 * is not asked and the outputs stay as they were); KAVRIN_ERROR for a handle that maps to
 * no camera (last error "handle to index error"). Outputs must point to writable storage.
 *
 * A read-mode name takes at most KAVRIN_READMODE_NAME_MAX bytes, the terminating NUL
 * included; the name calls write at most that many bytes into `name`, NUL-terminated (a
 * longer name is cut), and nothing into a null `name`.
 */
#define KAVRIN_READMODE_NAME_MAX 64

KAVRIN_API uint32_t GetKAVRINNumberOfReadModes(void *handle, uint32_t *count);
KAVRIN_API uint32_t GetKAVRINReadModeResolution(void *handle, uint32_t mode, uint32_t *width, uint32_t *height);
KAVRIN_API uint32_t GetKAVRINReadModeName(void *handle, uint32_t mode, char *name);
KAVRIN_API uint32_t SetKAVRINReadMode(void *handle, uint32_t mode);
KAVRIN_API uint32_t GetKAVRINReadMode(void *handle, uint32_t *mode);

/*
 * By identifier, for a camera a scan has found, open or not. KAVRIN_ERROR with a last
 * error for an identifier that names no camera (also a null or empty one):
 * GetKAVRINReadModeNumberFromID stores "handle to index error", the others "cam id to
 * index error". The first two answer the camera's result cut to 16 bits, the last two
 * its full result.
 */
KAVRIN_API uint32_t GetKAVRINReadModeNumberFromID(const char *id, uint32_t *count);
KAVRIN_API uint32_t GetKAVRINReadModeNameFromID(const char *id, uint32_t mode, char *name);
KAVRIN_API uint32_t GetReadModesNumber(const char *id, uint32_t *count);
/* Checks in this order, each failure answering KAVRIN_ERROR with its last error: a null
 * id ("deviceID can not be NULL"), a null name ("modeName is unalloced memory"), an
 * unknown id ("cam id to index error"), an index not below the count GetReadModesNumber
 * gives ("modeIndex error, out of range"). */
KAVRIN_API uint32_t GetReadModeName(const char *id, uint32_t modeIndex, char *name);

/* Opens the camera with this identifier (found by a scan) and sets it up: stream mode
 * `streamMode` (SINGLE_MODE or LIVE_MODE), read mode `readMode`, InitKAVRIN, bit depth
 * `bitDepth`; writes the full image width and height (null outputs are skipped), and in
 * LIVE_MODE starts live mode (BeginKAVRINLive, whose answer is not passed on). `unused` is
 * not read. The steps after the open report their failures through the last error but do
 * not stop the reset. Answers 0; KAVRIN_ERROR with a last error for an unknown identifier
 * ("cam id to index error"), a read mode not below the camera's count ("readModeIndex
 * error, out of range"; nothing opened), a camera that does not open ("open camera error";
 * nothing further done) and another stream mode ("streamMode error,can only SINGLE_MODE(0)
 * or LIVE_MODE(1)", after the set-up steps ran). */
KAVRIN_API uint32_t resetDev(const char *id, uint32_t readMode, uint8_t streamMode, void *unused, uint32_t *width,
                             uint32_t *height, uint32_t bitDepth);

/* ---- Cooling, accessories and status ---------------------------------- */

/*
 * Every call of this section takes the camera handle first and answers KAVRIN_ERROR
 * for a handle that maps to no camera (last error "handle to index error") and for a
 * camera that is lost or not open (no last error), unless its comment says otherwise.
 * Otherwise it answers what the camera answers; a camera without the feature answers
 * KAVRIN_ERROR with the last error "function not implemented". None of them waits for
 * a running single-frame read or parameter call, except that the cooling target lets a
 * running cooling control, initialisation or close of its camera end first (below).
 */

/* Sizes of the texts these calls copy into caller buffers. A trigger interface or mode
 * name takes at most KAVRIN_TRIGER_NAME_MAX bytes, an inter-camera serial reply at most
 * KAVRIN_SERIAL_RX_MAX bytes, the terminating NUL included; a longer text is cut. */
#define KAVRIN_TRIGER_NAME_MAX 64
#define KAVRIN_SERIAL_RX_MAX 512

/* Cooling: regulates the sensor to `target` degrees C. It never runs in the middle of a
 * cooling control of another thread on the same camera (a target, a manual power, a
 * temperature or power reading through SetKAVRINParam or GetKAVRINParam), of its
 * initialisation or of its close, but after it, so that the cooler follows the call that
 * came last. */
KAVRIN_API uint32_t ControlKAVRINTemp(void *handle, double target);
/* Coefficients of the host-side cooling loop of the cameras that use it. Answers 0, also
 * for an unknown handle or a lost or closed camera. */
KAVRIN_API uint16_t TestKAVRINPIDParas(void *handle, double p, double i, double d);
/* Guide port: pulses `direction` for `duration` ms. */
KAVRIN_API uint32_t ControlKAVRINGuide(void *handle, uint32_t direction, uint16_t duration);

/* Filter wheel. Positions are characters ('1', '2', ...). An accepted order arms the
 * camera's filter-wheel alarm (on cameras that have one) for the position order[0]; a
 * status query that reports that position disarms it. */
KAVRIN_API uint32_t SendOrder2KAVRINCFW(void *handle, char *order, uint32_t length);
/* Writes the wheel's position character into status[0]. */
KAVRIN_API uint32_t GetKAVRINCFWStatus(void *handle, char *status);
/* 0 when a filter wheel answers. A failure inside the query answers KAVRIN_ERROR with the
 * last error "unexpected error". */
KAVRIN_API uint32_t IsKAVRINCFWPlugged(void *handle);

/* Trigger interface. The name calls write at most KAVRIN_TRIGER_NAME_MAX bytes into
 * `name`, NUL-terminated; a null `name` receives nothing. */
KAVRIN_API uint32_t GetKAVRINTrigerInterfaceNumber(void *handle, uint32_t *count);
KAVRIN_API uint32_t GetKAVRINTrigerInterfaceName(void *handle, uint32_t index, char *name);
KAVRIN_API uint32_t SetKAVRINTrigerInterface(void *handle, uint32_t index);
KAVRIN_API uint32_t GetKAVRINTrigerModeNumber(void *handle, uint32_t *count);
KAVRIN_API uint32_t GetKAVRINTrigerModeName(void *handle, uint32_t index, char *name);
KAVRIN_API uint32_t SetKAVRINTrigerMode(void *handle, uint32_t mode);
/* Switches the trigger on or off; a PCIe camera's DDR is cleared afterwards, whatever the
 * camera answered. */
KAVRIN_API uint32_t SetKAVRINTrigerFunction(void *handle, bool on);
KAVRIN_API uint32_t SetKAVRINTrigerInOnly(void *handle, bool on);
KAVRIN_API uint32_t SetKAVRINTrigerOutOnly(void *handle, bool on);
KAVRIN_API uint32_t EnableKAVRINTrigerOut(void *handle);
KAVRIN_API uint32_t EnableKAVRINTrigerOutA(void *handle);
KAVRIN_API uint32_t SendSoftTriger2KAVRINCam(void *handle);
KAVRIN_API uint32_t SetKAVRINTrigerFilterOnOff(void *handle, bool on);
KAVRIN_API uint32_t SetKAVRINTrigerFilterTime(void *handle, uint32_t time);

/* Two-channel HDR merge parameters. */
KAVRIN_API uint32_t SetKAVRINTwoChannelCombineParameter(void *handle, double x, double ah, double bh, double al,
                                                        double bl);
/* Focus window centre. */
KAVRIN_API uint32_t SetKAVRINFocusSetting(void *handle, uint32_t x, uint32_t y);

/* Inter-camera serial port and OLED display. The receive call writes at most
 * KAVRIN_SERIAL_RX_MAX bytes into `buffer`, NUL-terminated; a null `buffer` receives
 * nothing. */
KAVRIN_API uint32_t SetKAVRINInterCamSerialParam(void *handle, uint32_t option);
KAVRIN_API uint32_t KAVRINInterCamSerialTX(void *handle, char *data, uint32_t length);
KAVRIN_API uint32_t KAVRINInterCamSerialRX(void *handle, char *buffer);
KAVRIN_API uint32_t KAVRINInterCamOledOnOff(void *handle, uint8_t on);
KAVRIN_API uint32_t SetKAVRINInterCamOledBrightness(void *handle, uint8_t brightness);
KAVRIN_API uint32_t SendFourLine2KAVRINInterCamOled(void *handle, char *line1, char *line2, char *line3,
                                                    char *line4);
KAVRIN_API uint32_t SendTwoLine2KAVRINInterCamOled(void *handle, char *line1, char *line2);
KAVRIN_API uint32_t SendOneLine2KAVRINInterCamOled(void *handle, char *line);

/* Camera status bytes: `status` must hold 64 bytes. */
KAVRIN_API uint32_t GetKAVRINCameraStatus(void *handle, uint8_t *status);
/* Mechanical shutter: its state, and a new state. */
KAVRIN_API uint32_t GetKAVRINShutterStatus(void *handle);
KAVRIN_API uint32_t ControlKAVRINShutter(void *handle, uint8_t status);
/* Sensor chamber humidity and pressure. */
KAVRIN_API uint32_t GetKAVRINHumidity(void *handle, double *humidity);
KAVRIN_API uint32_t GetKAVRINPressure(void *handle, double *pressure);

/* Sensor two-wire registers. The read answers the register value; 0 for an unknown
 * handle (no last error) or a lost or closed camera. */
KAVRIN_API uint32_t KAVRINI2CTwoWrite(void *handle, uint16_t reg, uint16_t value);
KAVRIN_API uint16_t KAVRINI2CTwoRead(void *handle, uint16_t reg);
/* Raw I2C access. The read answers the camera's result cut to 16 bits (a failure reads
 * 0xFFFF), 0 for a lost or closed camera, and KAVRIN_ERROR for an unknown handle. */
KAVRIN_API uint32_t KAVRINI2C_Write(void *handle, uint8_t a, uint16_t b, uint16_t c, uint8_t *data,
                                    uint16_t length);
KAVRIN_API uint32_t KAVRINI2C_Read(void *handle, uint8_t a, uint16_t b, uint16_t c, uint8_t *buffer,
                                   uint16_t length);

/* Progress of the running frame read-out in percent; 0.0 for an unknown handle (no last
 * error) or a lost or closed camera. Meant to be polled: logs its start line only on
 * every 200th call. */
KAVRIN_API double GetKAVRINReadingProgress(void *handle);

/* ---- Low-level access, burst, GPS, storage, gain curves ---------------- */

/*
 * Unless its comment says otherwise, each call of this section takes the camera handle
 * first; a handle that maps to no camera answers KAVRIN_ERROR with the last error
 * "handle to index error". A camera without the operation answers KAVRIN_ERROR with the
 * last error "function not implemented". "Narrowed" means the camera's answer cut to its
 * low 16 bits: a failure then reads 65535.
 */

/* Sizes of the device replies these calls copy into caller buffers. */
/* The reply of RedirectCommand: at most this many bytes, the terminating NUL included. */
#define KAVRIN_REDIRECT_REPLY_MAX 64
/* The debug block of KAVRINGetDebugDataD3 and the configuration flash page of
 * KAVRINReadInitConfigFlash: exactly this many bytes. */
#define KAVRIN_DEBUG_BLOCK_LEN 64
#define KAVRIN_FLASH_PAGE_LEN 64
/* The sensor name of GetKAVRINSensorName: at most this many bytes, NUL included. */
#define KAVRIN_SENSOR_NAME_MAX 7

/* Low-level access. The fine-tone and vendor-request calls answer 0 for a lost or closed
 * camera (nothing is sent) and otherwise the narrowed answer; the register and advanced
 * calls answer KAVRIN_ERROR for a lost or closed camera and otherwise the camera's answer. */
KAVRIN_API uint32_t SetKAVRINFineTone(void *handle, uint8_t a, uint8_t b, uint8_t c, uint8_t d);
/* One vendor request of `length` bytes (cut to 16 bits) from or into `data`; a null `data`
 * with a non-zero length answers KAVRIN_ERROR (last error "the request's data is NULL") and
 * sends nothing. */
KAVRIN_API uint32_t KAVRINVendRequestWrite(void *handle, uint8_t request, uint16_t value, uint16_t index,
                                           uint32_t length, uint8_t *data);
KAVRIN_API uint32_t KAVRINVendRequestRead(void *handle, uint8_t request, uint16_t value, uint16_t index,
                                          uint32_t length, uint8_t *buffer);
KAVRIN_API uint32_t SetKAVRINWriteFPGA(void *handle, uint8_t fpga, uint8_t reg, uint8_t value);
KAVRIN_API uint32_t SetKAVRINWriteCMOS(void *handle, uint8_t sensor, uint16_t reg, uint16_t value);
/* A model-specific command; `length` is read and written by the camera. */
KAVRIN_API uint32_t SetKAVRINAdvancedCommand(void *handle, uint32_t command, uint8_t *input, uint32_t *length,
                                             uint8_t *output);
/* Passes a text command to the camera's controller and writes its reply into `reply`, at
 * most KAVRIN_REDIRECT_REPLY_MAX bytes, NUL-terminated (a longer reply is cut); the reply
 * is left untouched when the camera fails. Waits for a running parameter, exposure or
 * read-out call of the same camera. KAVRIN_ERROR, without last error, for an unknown
 * handle, a camera that is not open or a null command. */
KAVRIN_API uint32_t RedirectCommand(void *handle, const char *command, char *reply);
/* One synchronous bulk transfer of `length` bytes on `endpoint` of a USB camera. Answers
 * the USB library's code (0, or a negative error); a short transfer answers 0 and is
 * logged. A camera that is not on USB answers 0 and transfers nothing. A close of the camera
 * on another thread waits for the transfer; one without a time-out (0) it ends within 200 ms
 * (LIBUSB_ERROR_INTERRUPTED, -10). Once the camera is closed the call answers KAVRIN_ERROR
 * with "handle to index error". */
KAVRIN_API uint32_t KAVRINReadUSB_SYNC(void *handle, uint8_t endpoint, uint32_t length, void *buffer,
                                       uint32_t timeout_ms);
/* One synchronous bulk transfer on `endpoint` of a USB camera, the count of bytes moved in
 * *transferred. Answers the USB library's code. After a failure on one of the maker's
 * cameras the halt of the image endpoint is cleared once; a camera found gone is marked
 * lost and reported to the message callback (code 10001). A handle that is not an open USB
 * camera's (a PCIe camera, the array camera, a closed camera) answers KAVRIN_ERROR with
 * "handle to index error" and transfers nothing. A null `data` with a positive length, or
 * a negative length, answers LIBUSB_ERROR_INVALID_PARAM (-2). A close of the camera on
 * another thread waits for the transfer; one without a time-out (0) it ends within 200 ms
 * (LIBUSB_ERROR_INTERRUPTED, -10). */
KAVRIN_API uint32_t KAVRINLibusbBulkTransfer(void *handle, uint8_t endpoint, uint8_t *data, int32_t length,
                                             int32_t *transferred, uint32_t timeout_ms);

/* Burst mode, frame detection and image features: KAVRIN_ERROR for a lost or closed camera
 * (no last error), otherwise the camera's answer. SetKAVRINBurstModeStartEnd answers that of the end frame. */
KAVRIN_API uint32_t SetKAVRINBurstModeStartEnd(void *handle, uint32_t start, uint32_t end);
KAVRIN_API uint32_t EnableKAVRINBurstCountFun(void *handle, bool on);
KAVRIN_API uint32_t EnableKAVRINBurstMode(void *handle, bool on);
KAVRIN_API uint32_t ResetKAVRINFrameCounter(void *handle);
KAVRIN_API uint32_t SetKAVRINBurstIDLE(void *handle);
KAVRIN_API uint32_t ReleaseKAVRINBurstIDLE(void *handle);
/* Answers 0 whatever the camera answers (KAVRIN_ERROR only for an unknown handle). */
KAVRIN_API uint32_t RereadKAVRINBurstFrame(void *handle);
KAVRIN_API uint32_t SetKAVRINBurstModePatchNumber(void *handle, uint32_t number);
KAVRIN_API uint32_t SetKAVRINEnableLiveModeAntiRBI(void *handle, uint32_t on);
KAVRIN_API uint32_t EnableKAVRINImageOSD(void *handle, uint32_t on);
KAVRIN_API uint32_t GetKAVRINPreciseExposureInfo(void *handle, uint32_t *a, uint32_t *b, uint32_t *c, uint32_t *d,
                                                 uint32_t *e, uint32_t *f, uint8_t *g);
KAVRIN_API uint32_t GetKAVRINRollingShutterEndOffset(void *handle, uint32_t row, double *offset);
/* Frame detection; a camera without CONTROL_FrameDetect answers KAVRIN_ERROR with the
 * last error "CONTROL_FrameDetect not available". */
KAVRIN_API uint32_t SetKAVRINFrameDetectPos(void *handle, uint32_t position);
KAVRIN_API uint32_t SetKAVRINFrameDetectCode(void *handle, uint8_t code);
KAVRIN_API uint32_t SetKAVRINFrameDetectOnOff(void *handle, bool on);
/* Software demosaic on or off: 0 for a lost or closed camera, otherwise the narrowed
 * answer (65535 for a camera without a colour mosaic). */
KAVRIN_API uint32_t SetKAVRINDebayerOnOff(void *handle, bool on);

/* GPS timing unit. These calls take no lock and reach a found camera whether it is open or
 * not. A camera without the unit answers 0 for the frequency and LED calibration mode, and
 * KAVRIN_ERROR ("function not implemented") for master/slave and the slave parameters. */
KAVRIN_API uint32_t SetKAVRINGPSVCOXFreq(void *handle, uint16_t frequency);
KAVRIN_API uint32_t SetKAVRINGPSLedCalMode(void *handle, uint8_t mode);
KAVRIN_API void SetKAVRINGPSLedCal(void *handle, uint32_t position, uint8_t width);
KAVRIN_API void SetKAVRINGPSPOSA(void *handle, uint8_t is_slave, uint32_t position, uint8_t width);
KAVRIN_API void SetKAVRINGPSPOSB(void *handle, uint8_t is_slave, uint32_t position, uint8_t width);
KAVRIN_API uint32_t SetKAVRINGPSMasterSlave(void *handle, uint8_t mode);
KAVRIN_API uint32_t SetKAVRINGPSSlaveModeParameter(void *handle, uint32_t target_sec, uint32_t target_us,
                                                   uint32_t deltaT_sec, uint32_t deltaT_us, uint32_t expTime);

/* Sensor data phase and configuration flash. These calls answer nothing and store no last
 * error; they do nothing for an unknown handle, a lost or closed camera, or a camera
 * without CAM_SensorPhaseReTrain (the first) or CAM_InitConfigFromFlash (the others). */
KAVRIN_API void KAVRINSensorPhaseReTrain(void *handle);
/* Reads the start-up configuration page into `buffer` (KAVRIN_FLASH_PAGE_LEN bytes). */
KAVRIN_API void KAVRINReadInitConfigFlash(void *handle, char *buffer);
KAVRIN_API void KAVRINEraseInitConfigFlash(void *handle);
KAVRIN_API void KAVRINResetFlashULVOError(void *handle);
KAVRIN_API void KAVRINTestFlashULVOError(void *handle);
KAVRIN_API void KAVRINSetFlashInitPWM(void *handle, uint8_t pwm);
/* Writes the camera's debug block (KAVRIN_DEBUG_BLOCK_LEN bytes, zeros where the read
 * brought nothing) into `data`. */
KAVRIN_API void KAVRINGetDebugDataD3(void *handle, uint8_t *data);

/* On-camera storage and FPGA temperature: the camera is called whether it is open or not;
 * the answer is the camera's. */
KAVRIN_API void KAVRINResetEMMC(void *handle, bool reset);
KAVRIN_API uint32_t KAVRINReadEMMCState(void *handle);
KAVRIN_API uint32_t KAVRINReadEMMCAddress(void *handle);
/* The storage controller's four diagnostic words: `data` must hold FOUR uint32_t, not one.
 * data[0] is controller register 268, data[1] register 269, data[2] register 270 and data[3]
 * register 271. Nothing is written when the call answers KAVRIN_ERROR. */
KAVRIN_API uint32_t KAVRINReadEMMCFPGAData(void *handle, uint32_t *data);
KAVRIN_API uint32_t KAVRINOpenEMMCMode(void *handle, bool open);
KAVRIN_API uint32_t KAVRINReadEMMC(void *handle, uint32_t address, uint32_t length, uint8_t *buffer);
KAVRIN_API uint32_t KAVRINWriteEMMC(void *handle, uint32_t address, uint32_t length, uint8_t *data);
KAVRIN_API uint32_t GetKAVRINFPGATemp(void *handle, double *temperature);

/* Gain in dB and the camera's gain value (needs CAM_GainDBConversion): 0 for a lost or
 * closed camera (the output is not written), otherwise the narrowed answer. Without the
 * capability the dB-to-gain call answers KAVRIN_ERROR without a last error, the other one
 * with "CAM_GainDBConversion not available". */
KAVRIN_API uint32_t KAVRIN_DbGainToGainValue(void *handle, double db, double *gain);
KAVRIN_API uint32_t KAVRIN_GainValueToDbGain(void *handle, double gain, double *db);
/* Points of the camera's noise curves at `gain` (needs CAM_CurveSystemGain,
 * CAM_CurveFullWell, CAM_CurveReadoutNoise): KAVRIN_ERROR for a lost or closed camera or
 * without the capability ("<capability> not available"). */
KAVRIN_API uint32_t KAVRIN_curveSystemGain(void *handle, double gain, double *value);
KAVRIN_API uint32_t KAVRIN_curveFullWell(void *handle, double gain, double *value);
KAVRIN_API uint32_t KAVRIN_curveReadoutNoise(void *handle, double gain, double *value);
/* The automatic-exposure measure value kept for the camera's slot (what CONTROL_AUTOEXPThreshold
 * reads). Needs CONTROL_AUTOEXPOSURE ("CONTROL_AUTOEXPOSURE not available"). */
KAVRIN_API uint32_t KAVRIN_SetAutoEXPmessureValue(void *handle, double value);
KAVRIN_API uint32_t KAVRIN_GetAutoEXPmessureValue(void *handle, double *value);
/* Writes the sensor name (at most KAVRIN_SENSOR_NAME_MAX bytes, NUL included) and answers
 * 0 when the camera's name is known; otherwise KAVRIN_ERROR (no last error) and `name` is
 * left untouched. */
KAVRIN_API uint32_t GetKAVRINSensorName(void *handle, char *name);
/* Test-mode traces: one log line naming control `id` with the value set or read, and
 * one naming it with its availability. */
KAVRIN_API void KAVRINGetDebugControlID(CONTROL_ID id, bool withValue, bool isSet, double value);
KAVRIN_API void KAVRINGetDebugControlIDAvailable(CONTROL_ID id, bool available);

/* ---- PCIe card ------------------------------------------------------- */

/* The list of PCIe fibre cards that KAVRIN_fpga_list fills (the record of the card
 * library; a file may include the card library's header too). Entries at or above
 * num_fpgas are zero. */
#ifndef FPGA_INFO_LIST_DEFINED
#define FPGA_INFO_LIST_DEFINED
/* The card list holds at most this many cards. */
#define FPGA_MAX_CARDS 5
/* Size of a card's name in the card list, terminating NUL included. */
#define FPGA_NAME_LEN 16
typedef struct fpga_info_list {
  int num_fpgas;                            /* cards listed, 0 .. FPGA_MAX_CARDS */
  int id[FPGA_MAX_CARDS];                   /* the id that fpga_open takes */
  int channels[FPGA_MAX_CARDS];             /* channels of the card, channel 0 included */
  char name[FPGA_MAX_CARDS][FPGA_NAME_LEN]; /* NUL-terminated */
  int vid[FPGA_MAX_CARDS];                  /* PCI vendor ID of the card */
  int did[FPGA_MAX_CARDS];                  /* PCI device ID of the card */
} fpga_info_list;
#endif

/* Direct access to a card by its id, beside the SDK's own use of the cards. These six
 * calls share one card handle of their own; they neither use nor change the cards
 * that the SDK opened for its cameras. Lengths are counted in 32-bit words, time-outs
 * in milliseconds. */
/* Fills *list with the cards of the machine. Answers 0, non-zero when the card
 * driver cannot be reached (last error "the card driver cannot be reached"). */
KAVRIN_API int KAVRIN_fpga_list(fpga_info_list *list);
/* Opens the card with this id for the calls below (a handle opened before is not
 * closed). Answers KAVRIN_SUCCESS, or KAVRIN_ERROR when the card does not open (last error
 * "the card <id> does not open"). */
KAVRIN_API uint32_t KAVRIN_fpga_open(int id);
/* Closes the card opened by KAVRIN_fpga_open; the calls below then move nothing. */
KAVRIN_API void KAVRIN_fpga_close(void);
/* Sends `words` words on `channel`, to word offset `destoff`; `last` ends the transfer.
 * Answers the words sent (fewer or 0 when the time-out ended the transfer). */
KAVRIN_API int KAVRIN_fpga_send(int channel, const void *data, int words, int destoff, int last, long timeout_ms);
/* Receives at most `words` words on `channel` into buffer. Answers the words received. */
KAVRIN_API int KAVRIN_fpga_recv(int channel, void *buffer, int words, long timeout_ms);
/* Resets the channels of the card. */
KAVRIN_API void KAVRIN_fpga_reset(void);

/* Writes the number of cards listed at the start (opened or not, at most
 * FPGA_MAX_CARDS) to *count. Answers 0. */
KAVRIN_API uint32_t GetKAVRINPCIECardNum(uint32_t *count);
/* Writes the firmware version numbers (year, month, day, fourth) of card 0..3 as the
 * start read them; 0 for a card that did not answer. Another card index leaves the
 * outputs as they are; a null output is skipped. Answers 0. */
KAVRIN_API uint32_t GetKAVRINPCIECardVer(uint32_t card, uint32_t *year, uint32_t *month, uint32_t *day,
                                         uint32_t *sub);
/* Writes a register of the card that the PCIe camera `handle` sits behind; nothing for
 * another camera or an unknown handle. */
KAVRIN_API void SetPCIECardInfo(void *handle, uint8_t reg, uint8_t value);

/* The data path of a PCIe camera. An unknown handle stores the last error "handle to index
 * error" and answers KAVRIN_ERROR; so does a camera that is not behind the card (a USB camera,
 * the array camera), with the last error "can only work under fiber connection". */
/* Receives `words` 32-bit words into buffer through the camera (its own receive). KAVRIN_ERROR
 * for a lost or closed camera (no last error). */
KAVRIN_API uint32_t KAVRINPcieRecv(void *handle, void *buffer, int words, unsigned long timeout_ms);
/* The bytes waiting in the camera's frame memory. KAVRIN_ERROR for a lost or closed camera
 * (no last error). */
KAVRIN_API uint32_t GetKAVRINPcieDDRNum(void *handle);
/* Empties the frame memory of a PCIe camera. Answers 0; KAVRIN_ERROR for any other handle
 * (nothing is sent). */
KAVRIN_API uint32_t PCIEClearDDR(void *handle);
/* Writes camera register 10..15 of a PCIe camera (another register 0..15 sends an empty
 * write); the value is cut to a byte. Answers the words sent (12 when the write went);
 * KAVRIN_ERROR for any other handle or a register outside 0..15. */
KAVRIN_API uint32_t PCIEWriteCameraRegister1(void *handle, int reg, int value);
/* Reads register 0..47 of the card the PCIe camera sits behind. Answers the register's
 * value; KAVRIN_ERROR for any other handle or register. The last argument is not used. */
KAVRIN_API uint32_t PCIEWriteCameraRegister2(void *handle, int reg, int unused);

/* ---- Shared helpers and plate solver ---------------------------------- */

/* Decodes the GPS time-stamp header at the start of a frame (at least 64 readable bytes).
 * start, end, now: Julian dates of the exposure start, end and the current time;
 * locked: 1 when the GPS receiver is locked; pulse_present: 0 when the pulse-per-second
 * signal is missing; the three sub-second parts in 0.1 us; latitude and longitude as
 * read. Null output pointers are skipped. */
KAVRIN_API void GPSInfo(const unsigned char *header, double *start, double *end, double *now, char *locked,
                        char *pulse_present, unsigned int *start_us, unsigned int *end_us, unsigned int *now_us,
                        unsigned int *latitude, unsigned int *longitude);

/* Bytes of a value, for building command blocks: bits 8..15 and 0..7 of a 16-bit value;
 * bits 24..31, 16..23, 8..15 and 0..7 of a 32-bit value. */
KAVRIN_API unsigned char MSB(unsigned short value);
KAVRIN_API unsigned char LSB(unsigned short value);
KAVRIN_API unsigned char MSB3(unsigned int value);
KAVRIN_API unsigned char MSB2(unsigned int value);
KAVRIN_API unsigned char MSB1(unsigned int value);
KAVRIN_API unsigned char MSB0(unsigned int value);
/* The low `n` bits of `value` in reverse order; no other bit is set. */
KAVRIN_API unsigned long ReverseBits(unsigned long value, char n);

/* CRC-32 in its two standard forms. ISO-HDLC (the Ethernet CRC, reflected): "123456789"
 * gives 0xCBF43926, no data 0. MPEG-2 (most significant bit first, no reflection, no final
 * XOR): "123456789" gives 0x0376E6E7, no data 0xFFFFFFFF. Negative lengths count as 0. */
KAVRIN_API uint32_t crc32_bit(const unsigned char *data, unsigned int length);        /* ISO-HDLC, bitwise */
KAVRIN_API uint32_t crc32_from_table(const unsigned char *data, unsigned long length); /* ISO-HDLC, table */
KAVRIN_API uint32_t crc32b(const unsigned char *data, unsigned long length);          /* MPEG-2, bitwise */
KAVRIN_API uint32_t do_crc(const unsigned char *data, int length);                     /* MPEG-2, bitwise */
KAVRIN_API uint32_t do_crc_table(const unsigned char *data, int length);               /* MPEG-2, table */
/* The check word of a PCIe camera's reply: MPEG-2 over `groups` 16-byte groups, each group
 * fed from its last byte to its first. */
KAVRIN_API uint32_t do_crc_table_pcie(const unsigned char *data, int groups);
/* The 32-bit (wrapping) sum of the bytes: the check word of PCIe command packets. */
KAVRIN_API uint32_t crc32_add(const unsigned char *data, unsigned int length);

/* Plate-solves the image /dev/shm/solve/target.jpg (written by the caller) with the
 * program solve-field found on PATH, with the scale range in degrees of field width.
 * Writes the field centre (right ascension, declination), size and rotation as the
 * solver prints them; an output whose line did not come is left as it was. Answers
 * KAVRIN_SUCCESS when all three were read, else KAVRIN_ERROR with the last error
 * "solve-field cannot be started", "a line of the solver does not convert to a number",
 * "the solver timed out before it gave the field's centre, size and rotation" or "the
 * solver did not give the field's centre, size and rotation". Reading stops once more
 * than `timeout` seconds have passed; a solver still running then is stopped.
 * arg3 to arg5 are not used. */
KAVRIN_API uint32_t KAVRINSolve(int timeout, float scale_low, float scale_high, float arg3, float arg4, float arg5,
                                float *ra, float *dec, float *width, float *height, float *rotation);

#ifdef __cplusplus
}
#endif

#endif /* KAVRIN_H */
