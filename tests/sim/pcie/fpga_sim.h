// The simulated PCIe fibre cards: the six fpga_* calls of transport/fpga.h for the
// test binaries, and the control a test has over them.
//
// A test installs a card list, attaches models to the channels of a card (channel 0
// gets a CardModel when the card is installed; cameras are attached with
// attach_camera), scripts receive data, arms faults and reads back what was sent and
// received. The models (fpga_card_model.h) decide what a card answers; this adapter
// only carries the bytes:
//
// - fpga_send records the send, takes the words (all of them unless a short send is
//   armed) and hands the bytes taken to the model of that channel, which may queue
//   replies on any channel of the card.
// - fpga_recv hands out the queued messages of a channel in order. A receive takes at
//   most the words asked for from the first message; the rest of it stays queued for
//   the next receive. Nothing queued: 0 words, at once (the sim never waits; the
//   time-out asked for is recorded).
// - fpga_reset counts; queued data stays, so that replies scripted before a sequence
//   that resets the card are still there.
// - A call on a handle that is not open, on a channel outside the card, or with a
//   negative length moves nothing and answers 0 (such uses are counted in misuses()).
//
// All control functions may be called while SDK threads use the cards. Models are
// called under the simulator's lock; a model or handler queues replies through the
// Outbox it is given.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/pcie/fpga_card_model.h"
#include "transport/fpga.h"

namespace fpgasim {

struct CardInfo {
  int id = 0;
  int channels = 0;
  std::string name;
  int vid = 0;
  int did = 0;
};

struct SendRecord {
  int channel = 0;
  int words = 0;        // asked for
  int words_taken = 0;  // answered
  int destoff = 0;
  int last = 0;
  long timeout_ms = 0;
  Bytes data;  // the words asked for, words * 4 bytes
};

struct RecvRecord {
  int channel = 0;
  int words = 0;        // asked for
  int words_given = 0;  // answered
  long timeout_ms = 0;
};

// Forgets every card, model, queue, fault and record; handles still open become invalid.
void reset();

// Installs the card list (at most 5 cards, distinct ids; std::invalid_argument
// otherwise). Each card gets a fresh CardModel on channel 0 and empty queues.
void set_cards(const std::vector<CardInfo> &cards);
// Makes fpga_list report this count instead of the number of cards (e.g. more than 5).
void set_listed_count(int count);
// fpga_list answers -1 and leaves the list untouched: no driver.
void fail_list(bool fail);
// fpga_open of this card id answers null while set.
void fail_open(int id, bool fail);

// The channel-0 model of a card.
std::shared_ptr<CardModel> card(int id);
// Attaches a model to one channel of a card, replacing what was there.
void attach(int id, int channel, std::shared_ptr<ChannelModel> model);
// Attaches a camera to the control channel of the pair that starts at data_channel.
void attach_camera(int id, int data_channel, std::shared_ptr<CameraModel> camera);
// Attaches a handler function to one channel of a card.
using Handler = std::function<void(int channel, const Bytes &bytes, Outbox &out)>;
void set_handler(int id, int channel, Handler handler);

// Queues bytes (zero-padded to whole words) for fpga_recv on a channel.
void queue_recv(int id, int channel, Bytes bytes);
// Messages waiting on a channel.
size_t pending(int id, int channel);

// Faults on demand, for the next `times` calls on that channel.
void short_recv(int id, int channel, int words, int times = 1);  // at most `words`, the rest of the message is lost
void drop_recv(int id, int channel, int times = 1);              // nothing received, the message is lost
void short_send(int id, int channel, int words, int times = 1);  // at most `words` taken
// A card still taking in the chunk a receive waits for: while held, fpga_recv on that channel
// waits (in real time) until hold_recv(..., false) or reset(). How many receives wait now.
void hold_recv(int id, int channel, bool hold);
int held_recvs(int id, int channel);

// Records. A channel of -1 means every channel of the card.
std::vector<SendRecord> sends(int id, int channel = -1);
std::vector<RecvRecord> recvs(int id, int channel = -1);
int opens(int id);   // successful fpga_open calls
int closes(int id);
int resets(int id);
int misuses();  // calls on unknown or closed handles, out-of-range channels, negative lengths
// Of those, the calls on unknown or closed handles (a use after free on the real library);
// they are no longer counted afterwards.
int take_handle_misuses();

}  // namespace fpgasim
