// Logging and the last-error store shared by every part of the SDK.
#pragma once

#include <functional>
#include <string>

#include "kavrin.h"

// Writes one message when `level` passes the configured level: to standard error
// while echo is on, to the installed log hook, and to the log file while file logging is on.
void OutputDebugPrintf(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Stores `text` as the last error (see the header for its length rules).
void PutLastErrorInfo(const char *text);
const char *GetLastErrorInfo();
