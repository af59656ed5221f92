#include "core/kavmessage.h"

std::atomic<KAVRIN_MSG_CALLBACK> callback_message{nullptr};

uint32_t kavrin_send_message(void *handle, long code, char *id, void *data) {
  KAVRIN_MSG_CALLBACK callback = callback_message.load();
  if (callback == nullptr) return KAVRIN_ERROR;
  return static_cast<uint32_t>(callback(handle, code, id, data));
}
