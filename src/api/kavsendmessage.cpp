#include "core/kavmessage.h"

extern "C" {

KAVRIN_API uint32_t SendKAVRINMessage(void *handle, long code, char *id, void *data) {
  return kavrin_send_message(handle, code, id, data);
}

}  // extern "C"
