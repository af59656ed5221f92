// The data path of a PCIe camera: frame data collects in the camera's frame memory and is
// fetched through its data channel in chunks of the card's `pack_size`, each asked for with a
// memory read request on the control channel.
//
// Live mode. The live reader (cmosdll.h), through the PCIe live source below, starts the
// receive thread `PCIEThread` through QPCIEBeginReadRawData and takes the chunks out of the
// handle's ring (pciedataprocess.h) with QPCIEReadForData. The receive thread runs while the
// slot's `Live` flag is set:
//   wait until the camera memory holds a chunk -> receive it -> store it in the ring ->
//   request the next one.
// It holds the handle's transfer mutex only over each send and receive, so commands of the
// API thread run between chunks. It leaves as soon as `Live` is cleared, also while it waits
// for the memory to fill. `cydev.pcieThreadRunning` is claimed before it starts and cleared
// when it has let go of the ring; the live stop waits for that flag and for the reader's
// before it frees the ring.
//
// Single frames. After the exposure a camera class calls QPCIEReadForDatasingle, which
// requests and receives chunk after chunk into the caller's buffer under the transfer mutex,
// strips the 16-byte frame head and checks the tail marker behind the frame (markers and
// frame length from InitSyncVAdeSingle).
#pragma once

#include <atomic>
#include <cstdint>

#include "transport/liveparse.h"  // the frame markers of PCIe cameras
#include "transport/livesource.h"

// ---- Live path -----------------------------------------------------------------------

// The live source of the PCIe slots (livesource.h): its preparation sets up the handle's
// receive ring for six chunks, its start counts the reader in the handle's data path, its
// reader starts the receive thread and parses the chunks it stores, and its stop waits for the
// receive thread and frees the receive ring once both threads have ended.
LiveSource &PcieLiveSource();

// Starts the receive thread of the handle's slot (QPCIEStartPthread); answers 1.
uint32_t QPCIEBeginReadRawData(void *handle);
// Starts `PCIEThread` for the camera handle. 1, or 0 when the handle maps to no slot, a
// receive thread of the slot still runs, or the thread cannot be created.
uint32_t QPCIEStartPthread(void *handle);
// Takes one chunk of the card's `pack_size` bytes from the handle's ring into `dst` (room for
// `dst_len` bytes): 1 with `*n` = the bytes taken. Less than a chunk stored (or a chunk larger
// than `dst_len`): `*n` = 0, sleeps 2 ms, answers 0.
int32_t QPCIEReadForData(void *handle, uint8_t *dst, uint32_t dst_len, int32_t *n);

// ---- Single-frame path -----------------------------------------------------------------

// Sets the slot's frame geometry and frame length (width x height x bits / 8) and, for a
// PCIe slot, the frame head and tail markers, head length 16 and the camera's HeaderSize and
// TailSize. Answers 0; a handle that maps to no slot changes nothing. The last argument is not
// used.
int32_t InitSyncVAdeSingle(void *handle, int32_t width, int32_t height, int32_t bits, int32_t unused);
// Bytes waiting in the camera's frame memory, from card registers 6..9 (8-byte units);
// 0x20000000 when register 9 exceeds 31. Takes the transfer mutex for each register read:
// the caller must not hold it.
uint32_t GetPCIESingleDDRNumber(void *handle);
// Reads one frame into `buffer` of `buffer_len` bytes. `length` is the frame length (the
// slot's frameLen). Nothing is written beyond `buffer_len`; the read keeps at most `length`
// plus one chunk (`pack_size`), and a buffer too short for the frame and its tail marker is
// refused before anything is asked of the camera. Chunks without the frame head before the
// frame are dropped. 1 when the frame and the tail marker right behind it arrived; 0 on a
// stop request (`*stop` set), a short receive, a handle that maps to no slot, a buffer too
// short, or a missing tail marker.
uint32_t QPCIEReadForDatasingle(void *handle, uint8_t *buffer, uint32_t buffer_len, uint32_t length,
                                const std::atomic<uint8_t> *stop);

// One raw receive: the memory read request on the control channel (the slot's send time-out),
// then at most `words` 32-bit words from the data channel into `buffer` within `timeout_ms`,
// both under the transfer mutex, so that it never takes a chunk of a frame that a
// single-frame read holding the mutex is receiving. Answers what the card's receive answers
// (the words received); 0 for a handle without a card, a null buffer or no words (the
// request is still sent for a null buffer or no words).
int32_t QPCIERequestAndRecv(void *handle, void *buffer, int32_t words, unsigned long timeout_ms);

// The clean packets, each under the transfer mutex on the control channel.
void PCIEClean_f(void *handle);
void PCIEClean_b(void *handle);
void PCIEClean(void *handle);  // two packets, 10 ms apart
