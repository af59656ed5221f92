// Logging and the last-error store shared by every part of the SDK.
//
// Line forms (keep new messages to them):
//   trace  "KAVRIN|<FILE>|<function>|<text>"  (upper-case source file name, no extension)
//   start  "|KAVRIN|<file.cpp>|<function> start"           -> KAVRIN_LOG_START()
//   error  "KAVRINERROR | <file.cpp> | <function> | <text>" -> KAVRIN_LOG_ERROR(text),
//          which also stores the text as the last error.
//
// Threads: every function here may be called from any thread at any time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "kavrin.h"

// Highest level that is output (default 4). A message passes when its level, taken
// as unsigned, is not greater; the others are dropped before any formatting.
extern std::atomic<uint32_t> gl_msgLevel;
// Echo to standard error (on until the start applies the `debug` key `debugOutPut`).
extern std::atomic<bool> gl_msgEnable;
// Keeps the echo on whatever EnableKAVRINMessage asks (`debug` key `debugOutPutForce`).
extern std::atomic<bool> gl_msgEnable_force;
// Write to the log file (off until EnableKAVRINLogFile).
extern std::atomic<bool> gl_logEnable;

// OutputDebugPrintf, PutLastErrorInfo and GetLastErrorInfo are part of the C interface
// (kavrin.h).
//
// OutputDebugPrintf writes one message when `level` passes: to the log file while file
// logging is on (creating the file first when needed), to the installed log hook, and to
// standard error while echo is on. A message is cut at 4094 characters plus a newline.
// Never fails towards its caller and never throws.
//
// The last error is the calling thread's: GetLastErrorInfo answers this thread's own text,
// which stays as it is until this thread stores an error itself (other threads store theirs).

// Local time "%Y-%m-%d %H:%M:%S:<ms>" in a buffer of the calling thread that its next call overwrites.
const char *GetTimeStamp();
// Creates <log folder>/.kavrin/kavrin-<%Y-%m-%d %H-%M-%S>:<ms>.log, once per process.
void CreateLogFile();
// Folder under which ".kavrin" lives; the text is copied. NULL means $HOME.
void SetLogFilePath(const char *path);
// Installs a copy of `hook` as the log hook; an empty function removes it.
void SetDebugLogFunction(std::function<void(const std::string &)> hook);

// How many texts this thread has stored as its last error so far (through PutLastErrorInfo,
// LogLastError included). A call compares it around a step to tell whether that step stored a
// reason of its own, which the call then keeps instead of its own more general one.
uint64_t LastErrorStores();

// Stores `text` as the last error and writes the error line for it.
void LogLastError(const char *file, const char *function, const char *text);

#define KAVRIN_LOG_START() OutputDebugPrintf(4, "|KAVRIN|%s|%s start", __FILE_NAME__, __func__)
#define KAVRIN_LOG_ERROR(text) LogLastError(__FILE_NAME__, __func__, (text))
