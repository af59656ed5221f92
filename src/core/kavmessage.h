// Messages to the caller's message callback, and the caller's transfer-error callback.
//
// Callbacks run free: a callback is called with no lock of the library held, with no use of a
// camera that a close waits for (core/kavlinkuses.h), and never on a thread that a close of its
// camera joins. From a callback the caller may call the library and close any camera, its own
// included. Two ways get it there:
//
//  - Raised on a thread that holds nothing (the live stop's 9503 once its use has ended, the
//    transfer-error callback of a failed frame read once its lock is released): the callback
//    is called there and then (kavrin_send_message, call_transfer_event_error), as
//    SendKAVRINMessage calls it for the caller.
//  - Raised where that does not hold: the transport reports a lost camera (10001) while it
//    holds the camera's USB-link lock, on whichever thread made the request (a caller's within
//    a use of the camera, a reader's, the camera's own status threads), and the sensor-status
//    thread raises the transfer error on a thread that the close joins. Those are queued
//    (kavrin_post_message, post_transfer_event_error) and delivered in the order raised on the
//    library's message thread, which holds nothing of the library while a callback runs and
//    which no close joins. The raising thread never waits for the delivery.
//
// The message thread starts with the first message queued and ends with the library's release,
// after delivering what was queued (a release asked from a callback ends it once that callback
// has returned).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "kavrin.h"

constexpr long KAVRIN_MSG_CAMERA_LOST = 10001;

// The registered message callback; null when none. Registration (with its delivery
// mode) belongs to the callback calls of the API.
extern std::atomic<KAVRIN_MSG_CALLBACK> callback_message;

// Hands a message to the registered callback (read once) on the calling thread and answers its
// result; no answer when none is registered. SendKAVRINMessage is this call for the caller.
std::optional<uint32_t> kavrin_send_message(void *handle, long code, char *id, void *data);

// Queues a message with the text `id` (copied, at most 63 bytes; null for none) for the message
// thread, which hands the callback a copy of its own, NUL-terminated, that it may write into.
// The callback registered now is the one the message goes to; nothing is queued while none is
// registered, nor while the same message (callback, code, handle, identifier) still waits.
void kavrin_post_message(void *handle, long code, const char *id);

// The transfer-error callback the caller registered (RegisterTransferEventError); null when
// none.
extern std::atomic<KAVRIN_ERROR_EVENT> callback_transfer_event_error;
// Calls it on the calling thread with its log line, or logs that none is registered.
void call_transfer_event_error();
// The same, queued for the message thread: for the camera's own threads. The callback registered
// now is the one called there; with none registered only the log line is written, here. Not
// queued again while an earlier call for the same callback still waits.
void post_transfer_event_error();

// The messages waiting in the queue (not counting one being delivered).
size_t kavrin_messages_waiting();
// Whether every message queued so far has been delivered (none queued, none being delivered).
bool kavrin_messages_idle();
// Delivers what is queued and ends the message thread; a later message starts it again. On the
// message thread itself (from a callback) it only asks the thread to end after that callback.
void kavrin_stop_messages();
// Whether the calling thread is the message thread (inside a callback it delivers).
bool kavrin_on_message_thread();
