/*
 * Writes log lines to standard error and keeps one last-error text for the whole process, shared
 * by all threads and replaced by each store.
 */
#include "api/kavlog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {
std::mutex last_error_mutex;
char last_error[4096] = "No Error Info Or Unrecorded Error Info";
}  // namespace

void OutputDebugPrintf(int level, const char *format, ...) {
  // The cast turns a negative level into a huge value, so only 0 to 4 print.
  if (static_cast<unsigned>(level) > 4u) return;
  char buf[4096];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  fprintf(stderr, "%s\n", buf);
}

void PutLastErrorInfo(const char *text) {
  std::lock_guard<std::mutex> lock(last_error_mutex);
  if (text == nullptr) text = "Invalid Error Info";
  if (strlen(text) >= sizeof last_error) text = "Excessive Error Info";
  snprintf(last_error, sizeof last_error, "%s", text);
}

const char *GetLastErrorInfo() { return last_error; }
