// The exported call that hands a message to the caller's message callback; the delivery
// itself is in core/kavmessage.cpp.
#include "core/kavmessage.h"

extern "C" {

KAVRIN_API uint32_t SendKAVRINMessage(void *handle, long code, char *id, void *data) {
  return kavrin_send_message(handle, code, id, data);
}

}  // extern "C"
