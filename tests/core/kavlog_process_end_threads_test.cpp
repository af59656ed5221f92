// The end of a process that still has the library at work: a camera live, the library's threads
// running, a log hook or the log file on, and the program's own objects of static storage calling
// the library in their destructors. The exit handlers destroy the objects of static storage in the
// reverse order of their construction, after the main thread's own objects; nothing the library's
// threads or calls use may be among them (a freed hook called, a log path built from a freed
// string, a freed table searched).
//
// Each case runs in a child process of its own (forked before any thread starts), which ends with
// exit() while the library works on. The process's last act is the destructor of the program's own
// object that was built before the library's objects (as a host builds its own before it loads the
// library with dlopen): it runs after the library's objects would have gone, and there it waits
// for the library to log again, lets a held start go on, or calls the library itself. The parent
// asks for an exit status of 0, a standard error that holds no sanitizer report, and the last
// object's word that it did its part.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "discovery/kavrin_classes.h"
#include "kavrin.h"
#include "sim/bus/bus.h"
#include "sim/pcie/fpga_sim.h"
#include "sim/usb3/usb3_camera_model.h"
#include "support/api_camera.h"
#include "support/test_env.h"
#include "support/usb3_camera.h"

namespace {

constexpr uint16_t kEndPid = 0xC414;
constexpr const char *kEndPrefix = "KAVENDTEST-";
constexpr int kChildLimitS = 120;  // bound of the wait for a child (sanitised children start slowly)
constexpr int kWaitLimitMs = 20000;

// What the child's library did; plain atomics, which no exit handler destroys.
std::atomic<uint64_t> hook_lines{0};
std::atomic<uint64_t> devices_in{0};

// The child's failure: said on standard error, and the child ends at once with status 3.
void Need(bool holds, const char *what) {
  if (holds) return;
  std::fprintf(stderr, "process-end child: %s\n", what);
  std::fflush(stderr);
  _exit(3);
}

// Waits in real time, bounded, until `done` holds.
bool WaitFor(bool (*done)()) {
  for (int waited = 0; waited < kWaitLimitMs; ++waited) {
    if (done()) return true;
    usleep(1000);
  }
  return done();
}

// ---- The program's own object that goes last ----
// Built before the library's objects of static storage, so destroyed after them. It does
// nothing unless a child's scenario gave it something to do: every process of this test binary
// has it.
constexpr char kLastDone[] = "process-end child: the last object did its part\n";

class LastToGo {
 public:
  LastToGo() { at_end_.store(nullptr); }
  ~LastToGo() {
    void (*at_end)() = at_end_.load();
    if (at_end == nullptr) return;
    at_end();
    if (write(STDERR_FILENO, kLastDone, sizeof kLastDone - 1) < 0) _exit(5);
  }
  void Set(void (*at_end)()) { at_end_.store(at_end); }

 private:
  std::atomic<void (*)()> at_end_;
};

__attribute__((init_priority(101))) LastToGo last_to_go;

// ---- The child's cameras ----
// The simulated USB3 camera, found by the library's scans as the USB3 base's small capture
// camera. The child's clock and the camera models stay to the process's end.

// The child's clock, an empty bus, the camera type known, and no log lines on standard error,
// which keeps what the process's end says.
void PrepareChild() {
  kavtime::install(new kavtest::ScaledClock);
  sim::bus().reset();
  fpgasim::reset();
  fpgasim::fail_list(true);
  kavdisc::AddCameraType({kavtest::kTestVid, kEndPid, kavtest::CaptureCamera::kTypeCode, kEndPrefix,
                          [](const kavdisc::CameraArgs &) -> KAVBASE * { return new kavtest::CaptureCamera; }});
  EnableKAVRINMessage(false);
}

// Plugs a camera in (unless `attached` is false); answers its device on the bus.
int PlugCapturingCamera(uint8_t serial_first, uint8_t address, bool attached = true) {
  auto model = std::make_shared<sim::Usb3CameraModel>();
  model->set_clock([] { return kavtime::steady_us(); });
  model->reply(0xCA, kavtest::Serial(serial_first), 0x10);
  return sim::bus().add(kavtest::CameraInfo(2, 4, address, kEndPid), model, attached);
}

// The library started with the camera found and opened: its handle.
void *StartAndOpen() {
  PrepareChild();
  PlugCapturingCamera(3, 9);
  Need(InitKAVRINResource() == 0, "the start failed");
  Need(kavtest::WaitForListener(), "no hot-plug listener");
  Need(ScanKAVRIN() == 1, "the scan found no camera");
  char id[64] = {};
  Need(GetKAVRINId(0, id) == 0 && id == kavtest::TestId(3, kEndPrefix), "no identifier");
  void *handle = OpenKAVRIN(id);
  Need(handle != nullptr, "the camera did not open");
  return handle;
}

// The camera streams: its reader thread runs, and logs the traffic every few seconds of the clock.
void StartLive(void *handle) {
  Need(SetKAVRINStreamMode(handle, LIVE_MODE) == 0, "no live mode");
  Need(InitKAVRIN(handle) == 0, "the initialisation failed");
  Need(BeginKAVRINLive(handle) == 0, "the stream did not start");
}

void CountLine(const std::string &) { ++hook_lines; }

// ---- The children ----

int arriving;  // the camera that arrives at the end, on the bus

// A live camera and a log hook: after the exit handlers, the reader logs on, and a camera that
// arrives is scanned, built and announced by the hot-plug listener, which logs too.
void LiveWithHook() {
  void *handle = StartAndOpen();
  arriving = PlugCapturingCamera(5, 11, false);
  RegisterPnpEventIn([](char *) { ++devices_in; });
  SetKAVRINLogFunction(CountLine);
  StartLive(handle);
  last_to_go.Set([] {
    static uint64_t before;
    before = hook_lines.load();
    Need(WaitFor([] { return hook_lines.load() > before; }), "the reader logged nothing more");
    Need(sim::bus().arrive(arriving), "no camera to arrive");
    before = hook_lines.load();
    Need(WaitFor([] { return devices_in.load() > 0; }), "the arrival was not announced");
    Need(WaitFor([] { return hook_lines.load() > before; }), "the arrival logged nothing");
  });
  std::exit(0);
}

char log_folder[4096], log_file[4096];  // the child's log folder and file

off_t LogFileSize() {
  struct stat st {};
  return stat(log_file, &st) == 0 ? st.st_size : -1;
}

// A live camera and the log file on, in a folder of the child's own: after the exit handlers,
// the reader's lines still reach the file.
void LiveWithLogFile() {
  void *handle = StartAndOpen();
  const std::filesystem::path folder = std::filesystem::current_path() / "process-end-log";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::snprintf(log_folder, sizeof log_folder, "%s", folder.c_str());
  SetKAVRINLogPath(log_folder);
  EnableKAVRINLogFile(true);
  StartLive(handle);
  for (const auto &entry : std::filesystem::directory_iterator(folder / ".kavrin"))
    std::snprintf(log_file, sizeof log_file, "%s", entry.path().c_str());
  Need(LogFileSize() > 0, "no log file");
  last_to_go.Set([] {
    static off_t before;
    before = LogFileSize();
    Need(WaitFor([] { return LogFileSize() > before; }), "the reader wrote nothing more");
  });
  std::exit(0);
}

void *open_handle;
char open_id[64];

// The program's own object closes the camera (which streamed before) and lists the cameras in
// its destructor, after the library's objects, with a log hook set.
void ClosedAndListedLast() {
  open_handle = StartAndOpen();
  StartLive(open_handle);
  Need(StopKAVRINLive(open_handle) == 0, "the stream did not stop");
  Need(GetKAVRINId(0, open_id) == 0, "no identifier");
  SetKAVRINLogFunction(CountLine);
  last_to_go.Set([] {
    const uint64_t before = hook_lines.load();
    Need(CloseKAVRIN(open_handle) == 0, "the close failed");
    Need(ScanKAVRIN() == 1, "the scan lost the camera");
    char id[64] = {};
    Need(GetKAVRINId(0, id) == 0 && std::strcmp(id, open_id) == 0, "the listing changed");
    Need(hook_lines.load() > before, "the calls logged nothing");
  });
  std::exit(0);
}

std::atomic<bool> in_held{false}, in_go_on{false}, started{false};

// A program's thread starts the library while the process ends: the start's device-in pass has
// announced the first of two cameras (and noted it in the hot-plug status list) when the exit
// handlers run, and goes on after them.
void StartBesideTheEnd() {
  PrepareChild();
  PlugCapturingCamera(3, 9);
  PlugCapturingCamera(5, 11);
  // The second announcement waits until the program's last object lets it go on.
  RegisterPnpEventIn([](char *) {
    if (devices_in.fetch_add(1) == 0) return;
    in_held = true;
    WaitFor([] { return in_go_on.load(); });
  });
  std::thread([] {
    InitKAVRINResource();
    started = true;
  }).detach();
  Need(WaitFor([] { return in_held.load(); }), "the start announced no second camera");
  last_to_go.Set([] {
    in_go_on = true;
    Need(WaitFor([] { return started.load(); }), "the start did not end");
  });
  std::exit(0);
}

// ---- The parent ----
struct Ended {
  int status = -1;  // as waitpid gives it
  std::string err;  // the child's standard error
};

Ended RunChild(void (*child)()) {
  const std::string err_file = std::filesystem::current_path() / "child-stderr.txt";
  const int fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(fd, 0);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fd, STDERR_FILENO);
    close(fd);
    child();
    _exit(4);  // a child ends with its own exit
  }
  close(fd);
  Ended ended;
  EXPECT_GT(pid, 0);
  if (pid <= 0) return ended;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(kChildLimitS);
  while (waitpid(pid, &ended.status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > limit) {
      ADD_FAILURE() << "the child did not end within " << kChildLimitS << " s";
      kill(pid, SIGKILL);
      waitpid(pid, &ended.status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::stringstream text;
  text << std::ifstream(err_file).rdbuf();
  ended.err = text.str();
  return ended;
}

// Runs `child` and asks for what a clean end gives: status 0, no report, and the last object's
// part done.
void ExpectCleanEnd(void (*child)()) {
  const Ended ended = RunChild(child);
  EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0) << "status " << ended.status << "\n"
                                                                        << ended.err;
  EXPECT_NE(ended.err.find(kLastDone), std::string::npos) << ended.err;
  for (const char *report : {"Sanitizer", "runtime error:", "simulated libusb:"})
    EXPECT_EQ(ended.err.find(report), std::string::npos) << ended.err;
}

}  // namespace

// Catches a process end that destroys the log hook while a camera's reader still logs (a freed
// std::function called), or the hot-plug status map and the table of added camera types while
// the hot-plug listener handles an arrival.
TEST(ProcessEnd, ALiveCameraWithALogHookLogsOnAfterTheExitHandlers) { ExpectCleanEnd(LiveWithHook); }

// Catches a process end that destroys the log file's name and folder while a camera's reader
// still logs (the file's path built from freed strings).
TEST(ProcessEnd, ALiveCameraWithTheLogFileOnLogsOnAfterTheExitHandlers) { ExpectCleanEnd(LiveWithLogFile); }

// Catches a process end that destroys what a call uses before the program's own objects that
// were built before the library's (a host that loads the library with dlopen): a close and a
// listing made in such an object's destructor with a log hook set (a freed hook called, the main
// thread's freed note of the frame-shape locks it holds written).
TEST(ProcessEnd, AProgramsLastObjectClosesAndListsCamerasAfterTheExitHandlers) {
  ExpectCleanEnd(ClosedAndListedLast);
}

// Catches a process end that destroys the hot-plug status list while a start on another thread
// still notes the cameras it announces (a freed list searched).
TEST(ProcessEnd, AStartOnAnotherThreadNotesItsCamerasAfterTheExitHandlers) { ExpectCleanEnd(StartBesideTheEnd); }
