// Firmware front and driver check.
//
// The front works on a libusb context and a device list of its own, for the length of one
// call: the download makes the device leave the bus and come back as the camera, and the
// scan or the hot-plug listener may run meanwhile on the library's context; sharing their
// list would pull devices away under them.
#include "discovery/kavrin_firmware.h"

#include <libusb.h>

#include <cstring>
#include <string>

#include "core/kavlog.h"
#include "core/kavtime.h"
#include "discovery/download_fx2.h"
#include "discovery/download_fx3.h"
#include "kavrin.h"

namespace kavdisc {
namespace {

// Sends firmware to a camera that is still in its boot loader. The C entry point hands the folder
// to InitFirmware, which walks the USB devices, looks up each vendor and product id in the
// boot-loader table, and passes the first one it can open to Serve. Serve picks the FX2 or FX3
// loader from the table row and builds the image path from the folder. One call serves at most one
// device, and its libusb objects live in a local session that is torn down before the call
// returns.
constexpr uint16_t kEitherVid = kEitherBootLoaderVid;
using Loader = FirmwareLoader;

// Searched from the top by product id, then vendor, so a pair of ids must not occur twice. Two
// product ids may name the same image, as 0x8300 and 0x8301 do. Only 0x0901 and 0x296C have a
// second image, which is loaded after the first.
constexpr BootLoaderRow kBootLoaders[] = {
    {0x19B4, 0x0677, "TalvekMUKC.img", nullptr, Loader::Fx3},
    {kEitherVid, 0x0174, "KAVGRIVFEV.img", nullptr, Loader::Fx3},
    {kEitherVid, 0x0178, "KAVGRIVRAD.img", nullptr, Loader::Fx3},
    {kEitherVid, 0x0185, "KAVGRIVPIR.img", nullptr, Loader::Fx3},
    {kEitherVid, 0x0200, "KAVGRIVPEM.img", nullptr, Loader::Fx3},
    {kEitherVid, 0x0204, "KAVLIFU.img", nullptr, Loader::Fx3},
    {kEitherVid, 0x0224, "KAVGRIVGOM.img", nullptr, Loader::Fx3},
    {kEitherVid, 0x0259, "KAVG.HEX", nullptr, Loader::Fx2TwoStage},
    {kEitherVid, 0x0290, "KAVGRIVGUL.img", nullptr, Loader::Fx3},
    {kEitherVid, 0x0334, "KAVGRIVTAZ.img", nullptr, Loader::Fx3},
    {kEitherVid, 0x0342, "KAVFUB.img", nullptr, Loader::Fx3},
    {kEitherVid, 0x0344, "KAVFUBpro.img", nullptr, Loader::Fx3},
    {kEitherVid, 0x0415, "KAVGRIVZIK.img", nullptr, Loader::Fx3},
    {kEitherVid, 0x0432, "KAVNOV.img", nullptr, Loader::Fx3},
    {kEitherVid, 0x0462, "KAVGRIVVIV.img", nullptr, Loader::Fx3},
    {kEitherVid, 0x0482, "KAVGRIVBOZ.img", nullptr, Loader::Fx3},
    {kEitherVid, 0x0568, "KAVGRIVKIT.img", nullptr, Loader::Fx3},
    {kEitherVid, 0x0585, "KAVGRIVVOP.img", nullptr, Loader::Fx3},
    {kEitherVid, 0x0587, "vespAnoZ.img", nullptr, Loader::Fx3},
    {kEitherVid, 0x0678, "KAVGRIVMUK.img", nullptr, Loader::Fx3},
    {kEitherVid, 0x0715, "KAVGRIVLEK.img", nullptr, Loader::Fx3},
    {kEitherVid, 0x0768, "KAVBULIL.img", nullptr, Loader::Fx3},
    {kEitherVid, 0x0901, "KAVTLOADER.HEX", "KAVT.HEX", Loader::Fx2TwoStage},
    {kEitherVid, 0x0920, "KAVDOR.HEX", nullptr, Loader::Fx2TwoStage},
    {kEitherVid, 0x0930, "vespAnoT.HEX", nullptr, Loader::Fx2TwoStage},
    {kEitherVid, 0x0940, "VORENTALIS.HEX", nullptr, Loader::Fx2TwoStage},
    {kEitherVid, 0x1000, "KAVLI.HEX", nullptr, Loader::Fx2TwoStage},
    {kEitherVid, 0x1100, "KAVDA.HEX", nullptr, Loader::Fx2TwoStage},
    {kEitherVid, 0x1200, "KAVKA.HEX", nullptr, Loader::Fx2TwoStage},
    {kEitherVid, 0x1500, "KAVRA.HEX", nullptr, Loader::Fx2TwoStage},
    {kEitherVid, 0x1620, "ZRPONUMA.HEX", nullptr, Loader::Fx2TwoStage},
    {kEitherVid, 0x1622, "KAVPONUMA.HEX", nullptr, Loader::Fx2TwoStage},
    {kEitherVid, 0x1630, "KAVFIVETA.HEX", nullptr, Loader::Fx2TwoStage},
    {kEitherVid, 0x1632, "KAVFIVETA.HEX", nullptr, Loader::Fx2TwoStage},
    {kEitherVid, 0x1650, "KAVFA.HEX", nullptr, Loader::Fx2TwoStage},
    {kEitherVid, 0x2020, "KAVTAMU.img", nullptr, Loader::Fx3},
    {kEitherVid, 0x2850, "DUVAP.HEX", nullptr, Loader::Fx2TwoStage},
    {kEitherVid, 0x296C, "KAVTLOADER.HEX", "KAVT.HEX", Loader::Fx2TwoStage},
    {kEitherVid, 0x2970, "KAVSPRO.HEX", nullptr, Loader::Fx2TwoStage},
    {kEitherVid, 0x4022, "KAVL.HEX", nullptr, Loader::Fx2TwoStage},
    {kEitherVid, 0x4040, "KAVSISE.img", nullptr, Loader::Fx3},
    {kEitherVid, 0x4042, "KAVSISEPRO.img", nullptr, Loader::Fx3},
    {kEitherVid, 0x4200, "KAVKU.img", nullptr, Loader::Fx3},
    {kEitherVid, 0x4202, "KAVKUPRO.img", nullptr, Loader::Fx3},
    {kEitherVid, 0x6000, "KAVZ.HEX", nullptr, Loader::Fx2TwoStage},
    {kEitherVid, 0x6002, "KAVZPRO.HEX", nullptr, Loader::Fx2TwoStage},
    {kEitherVid, 0x6004, "KAVZL.HEX", nullptr, Loader::Fx2TwoStage},
    {kEitherVid, 0x6060, "KAVMOMU.img", nullptr, Loader::Fx3},
    {kEitherVid, 0x6062, "KAVMOMUPRO.img", nullptr, Loader::Fx3},
    {kEitherVid, 0x6740, "KAVZI.HEX", nullptr, Loader::Fx2TwoStage},
    {kEitherVid, 0x6940, "KAVNE.HEX", nullptr, Loader::Fx2TwoStage},
    {kEitherVid, 0x6950, "ZRNOLA.HEX", nullptr, Loader::Fx2TwoStage},
    {kEitherVid, 0x6952, "KAVNOLA.HEX", nullptr, Loader::Fx2TwoStage},
    {kEitherVid, 0x8140, "KAVVU.HEX", nullptr, Loader::Fx2TwoStage},
    {kEitherVid, 0x8300, "KAVNS.HEX", nullptr, Loader::Fx2TwoStage},
    {kEitherVid, 0x8301, "KAVNS.HEX", nullptr, Loader::Fx2TwoStage},
    {kEitherVid, 0x8303, "KAVNT.HEX", nullptr, Loader::Fx2TwoStage},
    {kEitherVid, 0x8310, "ZORPEL.HEX", nullptr, Loader::Fx2TwoStage},
    {kEitherVid, 0x8320, "ZRPIA.HEX", nullptr, Loader::Fx2TwoStage},
    {kEitherVid, 0x8322, "KAVPIA.HEX", nullptr, Loader::Fx2TwoStage},
    {kEitherVid, 0x8613, "KAVROMOLAAD.HEX", nullptr, Loader::Fx2TwoStage},
    {kEitherVid, 0x9000, "KAVLANULA.HEX", nullptr, Loader::Fx2TwoStage},
    {kEitherVid, 0x9701, "KAVTOVA.img", nullptr, Loader::Fx3},
    {kEitherVid, 0xA814, "KAVMEVA.HEX", nullptr, Loader::Fx2TwoStage},
    {kEitherVid, 0xC128, "KAVFEM.img", nullptr, Loader::Fx3},
    {kEitherVid, 0xC12A, "KAVFEMPRO.img", nullptr, Loader::Fx3},
    {kEitherVid, 0xC163, "KAVMAB.img", nullptr, Loader::Fx3},
    {kEitherVid, 0xC165, "KAVNAP.img", nullptr, Loader::Fx3},
    {kEitherVid, 0xC167, "KAVGOS.img", nullptr, Loader::Fx3},
    {kEitherVid, 0xC174, "KAVFEV.img", nullptr, Loader::Fx3},
    {kEitherVid, 0xC178, "KAVRAD.img", nullptr, Loader::Fx3},
    {kEitherVid, 0xC183, "KAVKEM.img", nullptr, Loader::Fx3},
    {kEitherVid, 0xC192, "KAVPOFA.img", nullptr, Loader::Fx3},
    {kEitherVid, 0xC224, "KAVGOM.img", nullptr, Loader::Fx3},
    {kEitherVid, 0xC247, "KAVTAV.img", nullptr, Loader::Fx3},
    {kEitherVid, 0xC253, "KAVMOVU.img", nullptr, Loader::Fx3},
    {kEitherVid, 0xC268, "KAVNIV.img", nullptr, Loader::Fx3},
    {kEitherVid, 0xC290, "KAVGUL.img", nullptr, Loader::Fx3},
    {kEitherVid, 0xC294, "KAVNAD.img", nullptr, Loader::Fx3},
    {kEitherVid, 0xC367, "KAVLOD.img", nullptr, Loader::Fx3},
    {kEitherVid, 0xC369, "KAVLODPRO.img", nullptr, Loader::Fx3},
    {kEitherVid, 0xC411, "KAVFUP.img", nullptr, Loader::Fx3},
    {kEitherVid, 0xC413, "KAVFUPODRA.img", nullptr, Loader::Fx3},
    {kEitherVid, 0xC487, "KAVTUB.img", nullptr, Loader::Fx3},
    {kEitherVid, 0xC530, "KAVPOV.img", nullptr, Loader::Fx3},
    {kEitherVid, 0xC550, "KAVBOS.img", nullptr, Loader::Fx3},
    {kEitherVid, 0xC600, "KAVNEN.img", nullptr, Loader::Fx3},
    {kEitherVid, 0xC811, "KAVKEV.img", nullptr, Loader::Fx3},
    {kEitherVid, 0xC990, "KAVFIM.img", nullptr, Loader::Fx3},
    {kEitherVid, 0xC992, "KAVZON.img", nullptr, Loader::Fx3},
    {kEitherVid, 0xD183, "KAVKEMA.img", nullptr, Loader::Fx3},
    {kEitherVid, 0xD991, "KAVZOS.img", nullptr, Loader::Fx3},
};

// Runs at compile time, so the path check in InitFirmware follows the table by itself when a
// longer image name is added.
constexpr size_t LongestImageName() {
  size_t longest = 0;
  for (const BootLoaderRow &row : kBootLoaders) {
    for (const char *name : {row.image, row.then_image}) {
      // Most rows have no second image; its null pointer must not be read as text.
      if (name == nullptr) continue;
      // Counted by hand because strlen is not guaranteed to work in a constant expression.
      size_t n = 0;
      while (name[n] != '\0') ++n;
      if (n > longest) longest = n;
    }
  }
  return longest;
}
// Comes to 15, the length of KAVROMOLAAD.HEX, without the NUL. A folder of 100 characters thus
// needs 100 + 1 + 15 = 116 characters and a buffer of at least 117.
constexpr size_t kLongestImageName = LongestImageName();

// Pause between the two images of a two-image row; a call that serves such a device blocks for at
// least these five seconds.
constexpr unsigned kSecondImageDelayMs = 5000;
// With a pause of 100 ms after each check, 21 checks take about 2.1 seconds.
constexpr int kDriverChecks = 21;
constexpr unsigned kDriverCheckPauseMs = 100;

// Runs the loader(s) of `row`. Their results are not examined: the caller learns of a
// failed download from the log, and the camera simply does not appear.
void Serve(libusb_device_handle *handle, const std::string &folder, const BootLoaderRow &row) {
  // The image name must not be null here, and no row leaves it so. The slash is added even if the
  // folder already ends in one; a doubled slash does no harm in a POSIX path.
  const std::string path = folder + "/" + row.image;
  // An FX3 row needs one image only, so then_image is not looked at.
  if (row.loader == Loader::Fx3) {
    fx3_usbboot_download(handle, path.c_str());
    return;
  }
  fx2_ram_download(handle, path.c_str(), 1);
  if (row.then_image != nullptr) {
    kavtime::sleep_ms(kSecondImageDelayMs);
    // The temporary path lives until the end of this statement, so the pointer stays valid
    // throughout the download.
    fx2_ram_download(handle, (folder + "/" + row.then_image).c_str(), 1);
  }
}

// Returns 0 once a loader has run, which does not say that the download worked. It returns -1 for
// a null or overlong folder, a libusb failure, or when no known boot loader could be opened. With
// several cameras waiting, each call serves one.
int32_t InitFirmware(const char *folder) {
  if (folder == nullptr) {
    KAVRIN_LOG_ERROR("No firmware folder given");
    return -1;
  }
  // The folder, "/" and the longest image name must fit the path buffer with its NUL.
  if (strlen(folder) + 1 + kLongestImageName >= kImagePathSize) {
    KAVRIN_LOG_ERROR("Firmware folder name too long");
    return -1;
  }
  // Undone in reverse order on every way out, an exception from a loader included.
  struct Session {
    // The three pointers start as null and are reset to null when their step fails, so the
    // destructor undoes just what was really obtained.
    libusb_context *context = nullptr;
    libusb_device **list = nullptr;
    libusb_device_handle *handle = nullptr;
    // The handle has to be closed before libusb_exit ends the context it belongs to, so the order
    // here matters.
    ~Session() {
      if (handle != nullptr) {
        // Also runs when the claim had failed; libusb then merely returns an error, which is
        // ignored.
        libusb_release_interface(handle, 0);
        libusb_close(handle);
      }
      // The 1 also drops the list's reference on each device.
      if (list != nullptr) libusb_free_device_list(list, 1);
      if (context != nullptr) libusb_exit(context);
    }
  } s;
  if (libusb_init(&s.context) != 0) {
    s.context = nullptr;
    KAVRIN_LOG_ERROR("libusb_init failed");
    return -1;
  }
  const ssize_t count = libusb_get_device_list(s.context, &s.list);
  // A negative count is an error code. The loop below then does not run and the function ends with
  // -1.
  if (count < 0) s.list = nullptr;
  for (ssize_t i = 0; i < count; ++i) {
    libusb_device_descriptor descriptor;
    // A device that cannot be read is passed over, so that it does not hide a camera further down
    // the list.
    if (libusb_get_device_descriptor(s.list[i], &descriptor) != 0) continue;
    const BootLoaderRow *row = FindBootLoader(descriptor.idVendor, descriptor.idProduct);
    if (row == nullptr) continue;
    // Opening can fail, for example for lack of access rights; the search then goes on with the
    // next device.
    if (libusb_open(s.list[i], &s.handle) != 0) {
      s.handle = nullptr;
      continue;
    }
    // Neither answer matters: a boot loader has no kernel driver, and a download on an
    // unclaimed interface is still tried.
    libusb_kernel_driver_active(s.handle, 0);
    libusb_claim_interface(s.handle, 0);
    Serve(s.handle, folder, *row);
    return 0;
  }
  // Reached when the list is empty or failed, no ids match, or no matching device could be opened.
  return -1;
}

}  // namespace

// The span refers to the constant table and stays valid for the whole run.
std::span<const BootLoaderRow> BootLoaderRows() { return kBootLoaders; }

// Returns a pointer into the constant table, or null. Vendor 0x1618 with product 0xC411 finds
// KAVFUP.img; product 0x0677 is found under vendor 0x19B4 alone, and 0x1618 with it gives null.
const BootLoaderRow *FindBootLoader(uint16_t vid, uint16_t pid) {
  // These two vendor ids are interchangeable for each row marked kEitherVid.
  const bool either = vid == 0x1618 || vid == 0x16C0;
  for (const BootLoaderRow &row : kBootLoaders) {
    if (row.pid != pid) continue;
    // The rows for either vendor hold 0 for it, which is no vendor of ours: vendor 0 never matches.
    if (row.vid == kEitherVid ? either : row.vid == vid) return &row;
  }
  return nullptr;
}

bool CheckGRIVDeviceDriverIO() { return false; }

}  // namespace kavdisc

extern "C" {

KAVRIN_API int32_t OSXInitKAVRINFirmware(const char *folder) {
  KAVRIN_LOG_START();
  // No exception may cross the C interface. By the time the handler runs, the session's destructor
  // has already released the device, the list and the context.
  try {
    return kavdisc::InitFirmware(folder);
  } catch (...) {
    KAVRIN_LOG_ERROR("Out of memory during the firmware download");
    return -1;
  }
}

KAVRIN_API int32_t OSXInitKAVRINFirmwareArray(void) {
  KAVRIN_LOG_START();
  return -1;
}

KAVRIN_API int32_t OSXInitKAVRINAndroidFirmwareArray(void) {
  KAVRIN_LOG_START();
  return -1;
}

KAVRIN_API int32_t DownloadFX3FirmWare(void) {
  KAVRIN_LOG_START();
  return 0;
}

KAVRIN_API int32_t CheckKAVRINDeviceDriverIO(void) {
  for (int i = 0; i < kavdisc::kDriverChecks; ++i) {
    // Success returns at once, without a pause.
    if (kavdisc::CheckGRIVDeviceDriverIO()) return 0;
    kavtime::sleep_ms(kavdisc::kDriverCheckPauseMs);
  }
  KAVRIN_LOG_ERROR("CheckDriverDeviceIO() Timeout");
  return -1;
}

}  // extern "C"
