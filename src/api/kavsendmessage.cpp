// The exported call that hands a message to the caller's message callback; the delivery
// itself is in core/kavmessage.cpp.
#include "core/kavlog.h"
#include "core/kavmessage.h"

extern "C" {

KAVRIN_API uint32_t SendKAVRINMessage(void *handle, long code, char *id, void *data) {
  const std::optional<uint32_t> answer = kavrin_send_message(handle, code, id, data);
  if (!answer) {
    KAVRIN_LOG_ERROR("no message callback is registered");
    return KAVRIN_ERROR;
  }
  return *answer;
}

}  // extern "C"
