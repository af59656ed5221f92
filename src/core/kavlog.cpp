// Logging and the last-error store.
//
// Threads: log calls come from the API, the hot-plug listener, the readers and the camera
// threads at once. Each shared piece has its own guard so that a single thread sees the
// same as it would alone:
//  - the levels and switches are atomics;
//  - the log folder, the file name and the file itself are guarded by `file_mutex`;
//    a line is appended whole while it is held, so lines never mix inside the file;
//  - the hook is held by a shared pointer that a message copies under `hook_mutex` and
//    calls outside it: replacing the hook never pulls it away under a running call, and a
//    hook that logs again does not deadlock;
//  - the time stamp is formatted into a buffer of the calling thread;
//  - the last error is the calling thread's own: each thread stores and reads a text of its
//    own, so a call's reason is what its thread reads next, whatever other threads fail
//    meanwhile (a camera thread's or the hot-plug listener's errors stay on those threads).
#include "core/kavlog.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>

#include "core/kavtime.h"

std::atomic<uint32_t> gl_msgLevel{4};
std::atomic<bool> gl_msgEnable{true};
std::atomic<bool> gl_msgEnable_force{false};
std::atomic<bool> gl_logEnable{false};

namespace {

using LogHook = std::function<void(const std::string &)>;

constexpr size_t kMessageSize = 4096;
constexpr size_t kLastErrorSize = 4096;

std::mutex file_mutex;
std::atomic<bool> log_file_created{false};

std::mutex hook_mutex;

// Where the lines go. Never destroyed: a camera's reader, the library's other threads and a
// program's own destructors may log while the process ends, after the exit handlers.
struct LogTargets {
  std::optional<std::string> logpath;  // under file_mutex; no value: $HOME, read when first needed
  std::string logname;                 // under file_mutex
  std::shared_ptr<const LogHook> log_hook;  // under hook_mutex
};

LogTargets &targets() {
  static LogTargets *const t = new LogTargets;
  return *t;
}

// Every thread starts with the text of a thread that has stored no error yet.
thread_local char LastErrorInfo[kLastErrorSize] = "No Error Info Or Unrecorded Error Info";
// How many texts this thread has stored (LastErrorStores).
thread_local uint64_t last_error_stores = 0;

// The folder that holds ".kavrin"; $HOME is read once and then kept. Caller holds file_mutex.
const std::string *LogFolder() {
  std::optional<std::string> &logpath = targets().logpath;
  if (!logpath) {
    const char *home = getenv("HOME");
    if (home == nullptr) return nullptr;
    logpath = home;
  }
  return &*logpath;
}

bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Local time with `date_format`, then ":" and the milliseconds in three digits.
void FormatLocalTime(char *out, size_t size, const char *date_format) {
  timespec now = kavtime::wall();
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char date[64];
  if (strftime(date, sizeof date, date_format, &local) == 0) date[0] = '\0';
  snprintf(out, size, "%s:%03d", date, static_cast<int>(now.tv_nsec / 1'000'000));
}

// Appends one line to the log file; a file that has vanished is not created again.
void AppendLine(const char *message) {
  std::lock_guard<std::mutex> lock(file_mutex);
  const std::string *folder = LogFolder();
  if (folder == nullptr) return;
  std::string path = *folder + "/.kavrin/" + targets().logname;
  if (!Exists(path)) return;
  FILE *file = fopen(path.c_str(), "a");
  if (file == nullptr) return;
  // Written as one piece, however long the message: no fixed line buffer to outgrow.
  fprintf(file, "%s | %s\n", GetTimeStamp(), message);
  fclose(file);
}

std::shared_ptr<const LogHook> CurrentHook() {
  std::lock_guard<std::mutex> lock(hook_mutex);
  return targets().log_hook;
}

}  // namespace

void OutputDebugPrintf(int level, const char *format, ...) {
  if (static_cast<uint32_t>(level) > gl_msgLevel.load()) return;

  try {
    if (!log_file_created && gl_logEnable) CreateLogFile();
  } catch (...) {
  }

  // A message cut at 4094 characters keeps a newline at its end.
  char message[kMessageSize] = {};
  va_list args;
  va_start(args, format);
  vsnprintf(message, kMessageSize - 1, format, args);
  va_end(args);
  message[kMessageSize - 2] = '\n';
  message[kMessageSize - 1] = '\0';

  try {
    if (log_file_created && gl_logEnable) AppendLine(message);
  } catch (...) {
  }

  try {
    if (std::shared_ptr<const LogHook> hook = CurrentHook(); hook && *hook) (*hook)(std::string(message));
  } catch (...) {
    // The hook belongs to the caller; whatever it throws stays here.
  }

  if (gl_msgEnable) {
    fprintf(stderr, "%s\n", message);
    fflush(stderr);
  }
}

const char *GetTimeStamp() {
  thread_local char stamp[64];
  FormatLocalTime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S");
  return stamp;
}

void CreateLogFile() {
  std::lock_guard<std::mutex> lock(file_mutex);
  if (log_file_created) return;
  const std::string *folder = LogFolder();
  if (folder == nullptr) return;

  char stamp[64];
  FormatLocalTime(stamp, sizeof stamp, "%Y-%m-%d %H-%M-%S");
  char name[256];
  snprintf(name, sizeof name, "%s-%s%s", "kavrin", stamp, ".log");
  std::string &logname = targets().logname;
  logname = name;

  std::string dir = *folder + "/.kavrin";
  if (!Exists(dir) && mkdir(dir.c_str(), 0777) != 0) return;
  std::string path = dir + "/" + logname;
  if (!Exists(path)) {
    FILE *file = fopen(path.c_str(), "w");
    if (file == nullptr) {
      printf("feiled %s\n", path.c_str());
      return;
    }
    fclose(file);
  }
  log_file_created = true;
}

void SetLogFilePath(const char *path) {
  try {
    std::lock_guard<std::mutex> lock(file_mutex);
    if (path == nullptr) {
      targets().logpath.reset();
    } else {
      targets().logpath = path;
    }
  } catch (...) {
  }
}

void SetDebugLogFunction(std::function<void(const std::string &)> hook) {
  try {
    std::shared_ptr<const LogHook> next;
    if (hook) next = std::make_shared<const LogHook>(std::move(hook));
    std::lock_guard<std::mutex> lock(hook_mutex);
    targets().log_hook.swap(next);
  } catch (...) {
  }
}

void PutLastErrorInfo(const char *text) {
  const char *stored = text;
  if (text == nullptr) {
    stored = "Invalid Error Info";
  } else if (strnlen(text, kLastErrorSize) >= kLastErrorSize) {
    stored = "Excessive Error Info";
  }
  // Moved, not copied: the text may be the store itself (a caller passing back what
  // GetLastErrorInfo answered).
  const size_t length = strlen(stored);
  memmove(LastErrorInfo, stored, length);
  memset(LastErrorInfo + length, 0, sizeof LastErrorInfo - length);
  ++last_error_stores;
}

const char *GetLastErrorInfo() { return LastErrorInfo; }

uint64_t LastErrorStores() { return last_error_stores; }

void LogLastError(const char *file, const char *function, const char *text) {
  PutLastErrorInfo(text);
  OutputDebugPrintf(4, "%s | %s | %s | %s", "KAVRINERROR", file, function, LastErrorInfo);
}
