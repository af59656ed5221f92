// Hot-plug listener and event callbacks: what the other parts of the SDK call.
//
// The listener thread (kavrin_start_pnp_listener) waits for libusb hot-plug events on the
// library's hot-plug context. An arriving camera is registered by a deep scan; a leaving one
// is closed and its slot released. Both run on the listener thread, beside whatever the
// callers' threads do with the table (see kavdevice.h for how a camera object outlives every
// call that uses it).
#pragma once

#include <libusb.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "core/kavmessage.h"  // the transfer-error callback and its call
#include "kavrin.h"

// The registered event callbacks; null when none.
extern std::atomic<KAVRIN_PNP_EVENT> callback_pnp_event;
extern std::atomic<KAVRIN_PNP_EVENT_ID> callback_pnp_event_device_in;
extern std::atomic<KAVRIN_PNP_EVENT_ID> callback_pnp_event_device_out;
extern std::atomic<KAVRIN_DATA_EVENT> callback_data_event_single;
extern std::atomic<KAVRIN_DATA_EVENT> callback_data_event_live;
extern std::atomic<KAVRIN_ERROR_EVENT> callback_critical_event_error;

// Delivery mode stored with the message callback (core/kavmessage.h): 2 synchronous; any
// other value, while a message callback is stored, asks the frame reads to post requests.
extern std::atomic<uint32_t> MsgSendFlag;

// Starts the listener thread (false when it cannot be created); the library's start does.
bool kavrin_start_pnp_listener();
// Stops the listener and waits for it (nothing when none runs); the forced release does, before
// it releases the slots and ends the hot-plug context. Asked from one of the listener's event
// callbacks, it only asks the listener to end once that callback has returned.
void StopPnpEventListener();
// Ends the hot-plug context once no thread is inside it: at once after the stop (the listener
// joined, never started or ended by itself); asked from one of the listener's event callbacks,
// the listener ends it on its way out, after it has left the event handling and deregistered
// its callbacks.
void kavrin_end_hotplug_context();
// Waits until the listener thread has done its last step (its context ended when that was left
// to it); at once when none runs, or on the listener thread itself.
void kavrin_wait_listener_ended();
// Whether the calling thread is the listener thread (inside one of its event callbacks).
bool kavrin_on_listener_thread();

// The arrival and leave callbacks of the listener; answer 0 (they stay registered).
int hotplug_callback(libusb_context *ctx, libusb_device *dev, libusb_hotplug_event event, void *user_data);
int hotplug_callback_detach(libusb_context *ctx, libusb_device *dev, libusb_hotplug_event event, void *user_data);

// Call the callback of their event, each with its log line, or log that none is registered.
// The callbacks get a copy of the identifier.
void call_pnp_event_device_in(const char *id);
void call_pnp_event_device_out(const char *id);
// Calls the device-in callback for every camera found and closed (the library's start does,
// after its scan).
void call_pnp_event_device_in_all_list();

// Records a camera's status in the device status list (which nothing reads), after writing
// the whole list to standard output.
void updateDeviceList(const std::string &id, int status);

// Whether the listener has registered its callbacks and waits for events.
bool kavrin_pnp_listening();
