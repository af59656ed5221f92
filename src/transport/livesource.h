// The source of a slot's live data, as the readout sees it.
//
// The readout (cmosdll.h) prepares, starts, reads and stops a slot's live stream; where the
// data comes from is its source: the USB transfer ring (libusbio.h, UsbLiveSource) or the PCIe
// card's receive path (pcieio.h, PcieLiveSource). The readout calls a source only through
// this interface, and a source hands what it receives to the frame parser (liveparse.h) under
// the slot's ring lock; a source never calls the readout. Which source serves a slot follows
// the slot's connection type (`usbtype`); a slot of another type has a source that moves no
// data.
//
// The calls come in the readout's order, each on the thread and under the locks said below
// (the slot's control lock is the readout's, cmosdll.cpp; the ring lock is LiveRingLock):
//   InitAsyVAdeLive:        Prepare, Settle (while the reader runs)
//   DropEarlierLiveFrames:  Settle
//   BeginAsyVAdeLive:       Failure (a readout that runs), Clear, Start, Abandon (a failed start)
//   the reader thread:      Read
//   StopAsyVAdeLive:        ForgetFailure, Wake, Finish
//   LiveReadoutError:       Failure
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

// The ring lock of slot `index`: the completion handler of the USB ring holds it while it
// decides to resubmit and while it parses, the PCIe reader while it parses, and the readout
// while it changes the slot's live flag, frame layout or parser hooks (see libusbio.h).
std::mutex &LiveRingLock(uint32_t index);

// Waits until the thread that holds `flag` clears it, or `boundMs` have passed (a clock wait
// for another thread); true when it is 0. The stop's bounded wait for a thread's running flag.
bool WaitCleared(const std::atomic<uint8_t> &flag, uint64_t boundMs);

class LiveSource {
 public:
  // InitAsyVAdeLive, under the control lock, before the layout is set: gets ready to receive
  // frames of the slot's layout (PCIe: the receive ring, kept as it is while the readout
  // runs). False when it cannot; the preparation then fails.
  virtual bool Prepare(void *handle);
  // Under the control lock, while the reader may run: lets what the device has sent so far be
  // parsed with the layout in force, waiting at most `boundMs` of real time (the USB ring's
  // SettleLiveTransfers). Never inside a completion handler.
  virtual void Settle(uint32_t index, uint64_t boundMs);
  // The libusb_transfer_status that ended the slot's readout by itself, 0 while it runs and
  // after its stop; `first` as LiveReadoutError says.
  virtual int32_t Failure(uint32_t index, bool *first);
  // BeginAsyVAdeLive, under the control lock, before `Live` is set: empties what a readout
  // whose stop gave up on its threads left behind. False when it cannot; the start fails with
  // nothing changed.
  virtual bool Clear(void *handle);
  // BeginAsyVAdeLive, under the control lock, with `Live` set and the reader's running flag
  // claimed, before the reader thread is created: starts the flow of data. False when it
  // cannot; the readout then abandons the start.
  virtual bool Start(uint32_t index, void *handle) = 0;
  // Undoes a Start, whether it succeeded or not, when the start fails after it: `Live` is
  // cleared already, no reader runs. Under the control lock.
  virtual void Abandon(uint32_t index) = 0;
  // The reader thread: moves data to the parser while `Live` is set, and returns once it is
  // cleared or the source ended the readout by itself (Failure); lets go of what Start took.
  virtual void Read(uint32_t index) = 0;
  // The stop, under the ring lock, where it clears `Live`: forgets how the readout ended.
  virtual void ForgetFailure(uint32_t index);
  // The stop, next: ends what is in flight and wakes a reader that waits.
  virtual void Wake(uint32_t index);
  // The stop, once it waited for the reader (`readerEnded`: it has ended): waits (bounded)
  // for the source's own threads and frees its buffers once nothing uses them. True when all
  // ended and nothing is kept.
  virtual bool Finish(uint32_t index, bool readerEnded);

 protected:
  ~LiveSource() = default;
};

// The source of the slots whose connection type streams nothing: it starts nothing and its
// reader ends at once.
LiveSource &NoLiveSource();
