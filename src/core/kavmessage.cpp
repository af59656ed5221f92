#include "core/kavmessage.h"

#include "core/kavlog.h"

std::atomic<KAVRIN_MSG_CALLBACK> callback_message{nullptr};

uint32_t kavrin_send_message(void *handle, long code, char *id, void *data) {
  KAVRIN_MSG_CALLBACK callback = callback_message.load();
  if (callback == nullptr) return KAVRIN_ERROR;
  return static_cast<uint32_t>(callback(handle, code, id, data));
}

std::atomic<KAVRIN_ERROR_EVENT> callback_transfer_event_error{nullptr};

void call_transfer_event_error() {
  KAVRIN_ERROR_EVENT callback = callback_transfer_event_error.load();
  if (callback == nullptr) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|dataEvent.error| Do Nothing");
    return;
  }
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|dataEvent.error| Calling");
  callback();
}
