// Messages to the caller's message callback, and the caller's transfer-error callback.
//
// The transport sends KAVRIN_MSG_CAMERA_LOST with the camera's identifier when a
// transfer finds the device gone. Messages are delivered on the thread that raises
// them; the transport does so with the camera's USB-link lock held, and within a call that
// holds the camera's use (core/kavlinkuses.h), so the callback must not start a transfer on
// that camera nor close it.
#pragma once

#include <atomic>
#include <cstdint>

#include "kavrin.h"

constexpr long KAVRIN_MSG_CAMERA_LOST = 10001;

// The registered message callback; null when none. Registration (with its delivery
// mode) belongs to the callback calls of the API.
extern std::atomic<KAVRIN_MSG_CALLBACK> callback_message;

// Hands a message to the registered callback on the calling thread and answers its result;
// KAVRIN_ERROR when none is registered. SendKAVRINMessage is this call for the caller.
uint32_t kavrin_send_message(void *handle, long code, char *id, void *data);

// The transfer-error callback the caller registered (RegisterTransferEventError); null when
// none. Camera classes call it from their own threads too (the sensor-status thread).
extern std::atomic<KAVRIN_ERROR_EVENT> callback_transfer_event_error;
// Calls it on the calling thread with its log line, or logs that none is registered.
void call_transfer_event_error();
