// Library start and release, and the version queries.
#include "api/kavresource.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "api/kavopen.h"
#include "api/kavpnp.h"
#include "api/kavscan.h"
#include "api/kavslotaccess.h"
#include "api/kavslotrelease.h"
#include "camera/kavbase.h"
#include "core/kavconfig.h"
#include "core/kavlog.h"
#include "core/kavmessage.h"
#include "core/kavtime.h"
#include "kavrin.h"
#include "kavrin_version.h"
#include "transport/kavpciedevice.h"

namespace {
// The unit the start's first line names, as the log has always named it.
constexpr const char *kLogUnit = "kavrin.cpp";

constexpr uint32_t kVersionYear = kavversion::kYear;
constexpr uint32_t kVersionMonth = kavversion::kMonth;
constexpr uint32_t kVersionDay = kavversion::kDay;
constexpr uint32_t kVersionSub = kavversion::kSub;
constexpr uint32_t kBuildRevision = 15848;

// Claimed by the first start: a second start, also one running at the same time on
// another thread, only logs its skip line.
std::atomic<bool> start_claimed{false};

// Opens and initialises the cards of the card list; a card that does not open or does
// not answer its information request is dropped.
void OpenPCIECards() {
  pcie_fpga_info = fpga_info_list{};
  for (KAVPCIEDEVICE *&card : pPCIEDev) card = nullptr;

  if (fpga_list(&pcie_fpga_info) != 0) return;  // no driver: no cards
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|InitKAVRINResourceInside|PCIE fpga_list info.num_fpgas %d",
                    pcie_fpga_info.num_fpgas);
  // The list holds at most FPGA_MAX_CARDS entries whatever count it reports.
  int cards = std::clamp(pcie_fpga_info.num_fpgas, 0, FPGA_MAX_CARDS);
  pcie_fpga_info.num_fpgas = cards;
  pcie_card_num = static_cast<uint32_t>(cards);
  for (int i = 0; i < cards; ++i) {
    auto card = std::make_unique<KAVPCIEDEVICE>();
    char name[FPGA_NAME_LEN + 1] = {};
    memcpy(name, pcie_fpga_info.name[i], FPGA_NAME_LEN);  // shown even when the list left it unterminated
    OutputDebugPrintf(4,
                      "KAVRIN|KAVRIN|InitKAVRINResourceInside|PCIE fpga_list index:[%d] name:[%s] info.id:[%d]"
                      "info.vid[%d] info.did[%d] info.channels:[%d]",
                      i, name, pcie_fpga_info.id[i], pcie_fpga_info.vid[i], pcie_fpga_info.did[i],
                      pcie_fpga_info.channels[i]);
    if (card->Open(pcie_fpga_info.id[i]) == nullptr) {
      OutputDebugPrintf(4, "KAVRIN|KAVRIN|InitKAVRINResourceInside|PCIE ERROR:open pcie card failur index=%d", i);
      continue;
    }
    if (card->GetCardInfo() == -1) {
      OutputDebugPrintf(4, "KAVRIN|KAVRIN|InitKAVRINResourceInside| Warning PCIE open pcie card skipped index=%d", i);
      continue;
    }
    if (i < 4) {
      pcie_card_ver_y[i] = card->card_ver[0];
      pcie_card_ver_m[i] = card->card_ver[1];
      pcie_card_ver_d[i] = card->card_ver[2];
      pcie_card_ver_s[i] = card->card_ver[3];
    }
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|InitKAVRINResourceInside|PCIE open pcie card succeed index=%d", i);
    card->InitPCIECard();
    // Cards stay open until the process ends.
    pPCIEDev[i] = card.release();
  }
}

}  // namespace

void InitKAVRINResourceInside() {
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|InitKAVRINResourceInside|START");
  // A failed init leaves the context null; libusb then works on its default context.
  libusb_init(&libkavrin_context);
  libusb_init(&libkavrin_hotplug_context);
  const libusb_version *version = libusb_get_version();
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|libusb_version %d.%d.%d.%d", version->major, version->minor, version->micro,
                    version->nano);
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|libusb_init(libkavrin_context) called...");

  OpenPCIECards();

  numdev = 0;
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|InitKAVRINResourceInside|numdev set to 0");
  for (uint32_t i = 0; i < KAVRIN_DEVICE_SLOTS; ++i) ResetDeviceSlot(i);
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|InitKAVRINResourceInside|END");
}

namespace {

// The release is one act, whichever thread asks for it. The first release that decides to
// release (under the scan lock) runs it; a release asked while it runs, or after, waits until it
// is done. Three threads cannot wait for it: its own (a release asked from a callback that its
// closes raised), the hot-plug listener and the message thread (the release waits for both to
// end). A release asked there answers at once: the release under way is done once that
// callback has returned and its thread has left.
struct ReleaseAct {
  std::mutex mutex;
  std::condition_variable done_cv;
  std::thread::id thread;  // the releasing thread, from its decision on
  bool done = false;
  uint32_t waiting = 0;
};

ReleaseAct &release_act() {
  static ReleaseAct *act = new ReleaseAct;  // a waiting release may still wait while the process ends
  return *act;
}

// Marks the release done, on every way out of it.
struct MarkReleased {
  ~MarkReleased() {
    ReleaseAct &act = release_act();
    std::lock_guard<std::mutex> lock(act.mutex);
    act.done = true;
    act.done_cv.notify_all();
  }
};

// A release asked while another has decided: waits until that one is done, then for what it left
// to threads it could not wait for (the listener ends the hot-plug context on its way out when the
// release was asked from its callback; the message thread ends after the callback that asked).
void WaitForTheRelease() {
  if (kavrin_on_listener_thread() || kavrin_on_message_thread()) return;
  ReleaseAct &act = release_act();
  {
    std::unique_lock<std::mutex> lock(act.mutex);
    if (act.thread == std::this_thread::get_id()) return;
    ++act.waiting;
    act.done_cv.wait(lock, [&] { return act.done; });
    --act.waiting;
  }
  kavrin_wait_listener_ended();
  kavrin_stop_messages();
}

// Closes and releases every slot's camera. The cameras' gates were retired at the decision, so no
// open connects one from here on; an open that had passed its gate before connects under the
// camera's key-operation lock, and once the release has had that lock the open flag is final:
// a camera opened so is closed like any open one.
void ReleaseSlots() {
  for (uint32_t i = 0; i < KAVRIN_DEVICE_SLOTS; ++i) {
    if (CameraRef cam = kavrin_index2camera(i)) {
      KeyOperationLock settled(cam, "ReleaseKAVRINResourceinside");
    } else {
      continue;
    }
    // An open camera runs threads and transfers: close it first.
    if (cydev[i].isopen) kavrin_close_slot(i);
    kavrin_release_slot(i);
  }
}

}  // namespace

uint32_t kavrin_releases_waiting() {
  ReleaseAct &act = release_act();
  std::lock_guard<std::mutex> lock(act.mutex);
  return act.waiting;
}

uint32_t ReleaseKAVRINResourceinside() {
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|ReleaseKAVRINResourceinside");
  // The count is settled under the scan lock: a scan sets it to 0 while it runs, and a release
  // that read it then would release nothing. Once the release has decided to release, the
  // scans end with it (EndScans), so none registers a camera into a table being released, and
  // every camera's gate is retired, as a departure retires it, so no open connects a camera
  // that the release would free under it. The lock is not held beyond the decision: the closes
  // below send messages whose callbacks may scan, and the listener they stop may be waiting
  // for a scan.
  uint32_t counted = 0;
  bool decided_before = false;
  {
    std::unique_lock<std::mutex> scan = LockScan();
    decided_before = ScansEnded();
    counted = decided_before ? 0 : numdev.load();
    if (counted != 0) {
      if (CameraRef first = kavrin_index2camera(0))
        OutputDebugPrintf(4, "KAVRIN|KAVRIN|ReleaseKAVRINResourceinside|usbtype:%d", first->usbtype);
      // With more than one camera counted, an open one forbids the release. Slots need not
      // be contiguous after a departure, so every slot is looked at.
      if (counted > 1) {
        for (uint32_t i = 0; i < KAVRIN_DEVICE_SLOTS; ++i) {
          if (cydev[i].isopen) {
            OutputDebugPrintf(4, "KAVRIN|KAVRIN|ReleaseKAVRINResourceinside|isopen:%d", static_cast<int>(i));
            return 0;
          }
        }
      }
      EndScans();
      for (uint32_t i = 0; i < KAVRIN_DEVICE_SLOTS; ++i) {
        if (CameraRef cam = kavrin_index2camera(i)) cam->linkuses.retire();
      }
      ReleaseAct &act = release_act();
      std::lock_guard<std::mutex> lock(act.mutex);
      act.thread = std::this_thread::get_id();
    }
  }

  if (decided_before) {
    WaitForTheRelease();
  } else if (counted != 0) {
    MarkReleased done;
    // The listener scans and releases slots on its own thread, and waits for events on its
    // context: it must be gone before the slots are released and the context ends. Asked from
    // its own callback, it ends once that callback has returned, and ends its context itself.
    StopPnpEventListener();
    ReleaseSlots();
    // What the closes raised is delivered before the contexts end, and the message thread
    // with it (a release asked from a callback: once that callback has returned).
    kavrin_stop_messages();

    libusb_exit(libkavrin_context);
    libkavrin_context = nullptr;
    kavrin_end_hotplug_context();
    kavrin_stop_messages();  // what the last closes raised meanwhile
    numdev = 0;
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|ReleaseKAVRINResourceinside|numdev set to 0");
    return 0;
  } else {
    kavrin_stop_messages();  // also without cameras: a thread that delivered earlier messages
  }
  numdev = 0;
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|ReleaseKAVRINResourceinside|numdev set to 0");
  return 0;
}

extern "C" {

KAVRIN_API uint32_t InitKAVRINResource(void) {
  OutputDebugPrintf(4, "-- %s param", kLogUnit);
  if (start_claimed.exchange(true)) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN| Warning Skip InitKAVRINResource ");
    return 0;
  }
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|InitKAVRINResource()|START");
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|InitKAVRINResource|auto_detect_camera:false,call InitKAVRINResourceInside");
  InitKAVRINResourceInside();

  char cwd[4096] = {};
  if (getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
  OutputDebugPrintf(4,
                    "************************** config file path  %d.%d.%d.%d svn: %d  "
                    "************************************",
                    kVersionYear, kVersionMonth, kVersionDay, kVersionSub, kBuildRevision);
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|InitKAVRINResource|Load ini filePath = %s  fileName = kavrin.ini", cwd);
  LoadKAVRINIniFile();
  OutputDebugPrintf(4,
                    "KAVRIN|KAVRIN|InitKAVRINResource|Load ini file  beep_all=%d  gl_msgEnable=%d is_test_sdk=%d "
                    "autoAMPV=%d use_raw_data=[%d] use_share_mem=[%d]",
                    int(beep_all), int(gl_msgEnable), int(is_test_sdk), int(auto_ampv), int(use_raw_data),
                    int(use_share_memory));
  if (gl_msgEnable && writeLogToFile) CreateLogFile();

  OutputDebugPrintf(4, "KAVRIN|KAVRIN|InitKAVRINResource()|END");
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|InitKAVRINResource()| PnpThread Start");
  if (!kavrin_start_pnp_listener()) OutputDebugPrintf(4, "KAVRIN|KAVRIN|InitKAVRINResource()| PnpThread Error");
  // The listener registers its callbacks meanwhile; an arrival from then on scans on its own.
  kavtime::sleep_ms(1000);
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|InitKAVRINResource()| PnpThread  wait until PNP register finished");

  is_deep_scan = 1;
  is_init_sdk = 1;
  ScanKAVRIN();
  call_pnp_event_device_in_all_list();
  OutputDebugPrintf(4, "KAVRIN | KAVRIN | InitKAVRINResource | 9 cam_conn_status = %d",
                    static_cast<int>(cydev[9].cam_conn_status.load()));
  return 0;
}

KAVRIN_API uint32_t ReleaseKAVRINResource(void) {
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|ReleaseKAVRINResource|START");
  OutputDebugPrintf(4,
                    "KAVRIN|KAVRIN|ReleaseKAVRINResource|Warning     should not do ReleaseKAVRINResource unless you "
                    "are going to exit the library ");
  if (!force_release) {
    OutputDebugPrintf(4,
                      "KAVRIN|KAVRIN|ReleaseKAVRINResource| !!!!  Warning skip release due to config force_release = "
                      "false !!!!");
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|ReleaseKAVRINResource| skip ReleaseKAVRINResource for compatible ");
    return 0;
  }
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|ReleaseKAVRINResource| clean all resource before quit program ");
  return ReleaseKAVRINResourceinside();
}

KAVRIN_API void KAVRINQuit(void) {}

KAVRIN_API uint32_t GetKAVRINSDKVersion(uint32_t *year, uint32_t *month, uint32_t *day, uint32_t *subday) {
  if (year) *year = kVersionYear;
  if (month) *month = kVersionMonth;
  if (day) *day = kVersionDay;
  if (subday) *subday = kVersionSub;
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|GetKAVRINSDKVersion|%d %d %d %d", kVersionYear, kVersionMonth, kVersionDay,
                    kVersionSub);
  return KAVRIN_SUCCESS;
}

KAVRIN_API uint32_t GetKAVRINSDKBuildVersion(void) {
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|GetKAVRINSDKBuildVersion| SDK_SVN_REVISION: %d", kBuildRevision);
  return kBuildRevision;
}

}  // extern "C"
