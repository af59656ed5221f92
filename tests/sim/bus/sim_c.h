/* The simulated USB bus from C, for tests that drive it through ctypes (Python) or
 * from a C program. Every function answers 0 (or a count / id) on success and a
 * negative libusb error code otherwise; none lets a C++ exception out. */
#ifndef KAVRIN_SIM_C_H
#define KAVRIN_SIM_C_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Empties the bus (devices, faults, log); contexts of the code under test stay. */
int sim_reset(void);

/* Plugs in a device with a scriptable model and the default descriptors; answers its
 * id (> 0). speed is a libusb_speed value. */
int sim_add_device(unsigned vid, unsigned pid, int bus, int port, int address, int speed);

/* Queues an answer for the next `times` control requests that match (-1 matches any
 * value of request_type, request, value or index; times -1: for ever). status 0 answers
 * `data` for an IN request (or takes the whole OUT data); a libusb error (PIPE, TIMEOUT,
 * IO, OVERFLOW) makes the request fail that way. */
int sim_script_control(int device, int request_type, int request, int value, int index, int status,
                       const unsigned char *data, size_t length, int times);

/* Appends one chunk to the stream of an IN endpoint (bulk or interrupt). */
int sim_push_bulk(int device, unsigned char endpoint, const unsigned char *data, size_t length);

/* Unplugs a device, or plugs it in again. */
int sim_leave(int device);
int sim_arrive(int device);

/* The next `times` opens (-1: all until called with error 0) fail with `error`; the
 * next `times` submits of asynchronous transfers fail with `error`. */
int sim_fail_open(int device, int error, int times);
int sim_fail_submit(int device, int error, int times);

/* Runs hook(device) at the start of every libusb_open of a device, on the opening thread,
 * before the open and outside the bus's lock (NULL: none). */
int sim_on_open(void (*hook)(int device));

/* Devices attached now. */
int sim_device_count(void);

/* Entries in the request log. */
size_t sim_log_count(void);

/* Calls libusb forbids that the code under test made (an unknown or closed handle used,
 * a transfer freed in flight ...), each kind counted once, printed on stderr. */
size_t sim_misuse_count(void);

#ifdef __cplusplus
}
#endif

#endif
