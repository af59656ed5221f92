/*
 * Passes messages synchronously to one shared callback, on the sender's thread.
 */
#include "api/kavmessage.h"

std::atomic<KAVRIN_MSG_CALLBACK> callback_message{nullptr};

extern "C" {

KAVRIN_API uint32_t SendKAVRINMessage(void *handle, long code, char *id, void *data) {
  // Loaded once, so the pointer tested is the one called.
  KAVRIN_MSG_CALLBACK callback = callback_message.load();
  if (callback == nullptr) return KAVRIN_ERROR;
  return static_cast<uint32_t>(callback(handle, code, id, data));
}

}  // extern "C"
