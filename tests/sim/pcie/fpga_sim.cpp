/*
 * Keeps an in-memory set of cards behind one global lock, so that the six C calls at the end work
 * on the same state that the control functions above them set up and read back. A send is
 * recorded, cut down by an armed fault and passed to the channel's model, whose replies land in
 * per-channel queues; a receive takes from the front of those queues. Cards must be installed with
 * set_cards before a handle can be opened, and both set_cards and reset invalidate the open
 * handles. Held receives wait on a separate lock, so that the rest of the simulator keeps running
 * meanwhile.
 */
#include "sim/pcie/fpga_sim.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>

// An opened card. The sim never reads a handle it did not find in its open set, so a
// stale or foreign pointer is caught without being touched.
struct fpga_handle {
  int id;
};

namespace fpgasim {
namespace {

// An armed fault: the word limit it imposes and how many more calls it affects. With times at 0 it
// is disarmed, whatever words says.
struct Fault {
  int words = 0;
  int times = 0;
};

struct Channel {
  std::shared_ptr<ChannelModel> model;
  std::deque<Bytes> queue;
  Fault short_recv, drop_recv, short_send;
};

struct Card {
  CardInfo info;
  // Kept beside channel 0's model, so card() still returns this one after attach has put another
  // model on channel 0.
  std::shared_ptr<CardModel> card_model;
  std::map<int, Channel> channels;
  std::vector<SendRecord> sends;
  std::vector<RecvRecord> recvs;
  bool fail_open = false;
  int opens = 0, closes = 0, resets = 0;
};

class HandlerModel final : public ChannelModel {
 public:
  explicit HandlerModel(Handler h) : h_(std::move(h)) {}
  void on_send(int channel, const Bytes &bytes, Outbox &out) override { h_(channel, bytes, out); }

 private:
  Handler h_;
};

struct State {
  // Recursive: a handler may call the control functions (for example queue_recv).
  std::recursive_mutex m;
  std::vector<Card> cards;  // in list order
  int listed_count = -1;    // -1: the number of cards
  bool fail_list = false;
  // Handles come and go together with the cards: wherever the card list is emptied, this set is
  // cleared first, so a handle found here belongs to an installed card.
  std::set<fpga_handle *> open;
  int misuses = 0;
  int handle_misuses = 0;  // of them, the calls on unknown or closed handles

  Card *find(int id) {
    for (auto &c : cards)
      if (c.info.id == id) return &c;
    return nullptr;
  }
  // For the control functions: an unknown id is an error in the test and throws, whereas the C
  // calls use find and answer with a null or a 0.
  Card &get(int id) {
    Card *c = find(id);
    if (c == nullptr) throw std::invalid_argument("fpgasim: no card with id " + std::to_string(id));
    return *c;
  }
  // The card of an open handle, or null (counted as a misuse).
  Card *card_of(fpga_handle *h) {
    // Membership is tested by pointer value before h->id is read, which is what keeps a closed
    // handle from being dereferenced.
    if (h == nullptr || open.count(h) == 0) {
      ++misuses;
      ++handle_misuses;
      return nullptr;
    }
    return find(h->id);
  }
};

State &state() {
  // Never destroyed: SDK threads may still call in while the process ends.
  static State *s = new State;
  return *s;
}

class CardOutbox final : public Outbox {
 public:
  explicit CardOutbox(Card &card) : card_(card) {}
  void push(int channel, Bytes bytes) override {
    // Rounds up to whole 4-byte words with zeros, as receives count in words: 5 bytes become (5 +
    // 3) / 4 * 4 = 8, and 8 stay 8.
    bytes.resize((bytes.size() + 3) / 4 * 4, 0);
    card_.channels[channel].queue.push_back(std::move(bytes));
  }

 private:
  Card &card_;
};

// Takes one armed fault: its word limit, or -1 when none is armed.
int take(Fault &f) {
  // -1 rather than 0 means no fault, because a limit of 0 words is a valid fault; callers
  // therefore test for >= 0.
  if (f.times <= 0) return -1;
  --f.times;
  return f.words;
}

void clear_handles(State &s) {
  for (auto *h : s.open) delete h;
  s.open.clear();
}

}  // namespace

namespace {

// The held receive channels (hold_recv), apart from the state's lock: a held receive waits
// without holding it.
struct Holds {
  std::mutex m;
  std::condition_variable changed;
  std::set<std::pair<int, int>> held;
  std::map<std::pair<int, int>, int> waiting;
};

Holds &holds() {
  static Holds h;
  return h;
}

void WaitWhileHeld(int id, int channel) {
  Holds &h = holds();
  std::unique_lock lock(h.m);
  const std::pair<int, int> key{id, channel};
  if (h.held.count(key) == 0) return;
  ++h.waiting[key];
  h.changed.notify_all();
  // One condition variable serves all channels, so a wake-up may concern another one; the
  // predicate sends the thread back to sleep until its own key is released.
  h.changed.wait(lock, [&] { return h.held.count(key) == 0; });
  --h.waiting[key];
  h.changed.notify_all();
}

}  // namespace

// Holds are a set, not a count: holding a channel twice is the same as once, and one release lets
// all its waiting receives go.
void hold_recv(int id, int channel, bool hold) {
  Holds &h = holds();
  {
    std::lock_guard lock(h.m);
    if (hold)
      h.held.insert({id, channel});
    else
      h.held.erase({id, channel});
  }
  h.changed.notify_all();
}

int held_recvs(int id, int channel) {
  Holds &h = holds();
  std::lock_guard lock(h.m);
  const auto it = h.waiting.find({id, channel});
  return it == h.waiting.end() ? 0 : it->second;
}

// Releases the held receives before taking the state's lock, and the two locks are never nested
// here. A receive that wakes after the handles are cleared no longer finds its own in the open set
// and answers 0.
void reset() {
  {
    Holds &h = holds();
    std::lock_guard lock(h.m);
    h.held.clear();
  }
  holds().changed.notify_all();
  State &s = state();
  std::lock_guard lock(s.m);
  clear_handles(s);
  s.cards.clear();
  s.listed_count = -1;
  s.fail_list = false;
  s.misuses = 0;
  s.handle_misuses = 0;
}

// Both checks run before anything changes, so a throw leaves the old cards and handles in place.
// The listed count, the list failure and the misuse counters survive this call; only reset clears
// them.
void set_cards(const std::vector<CardInfo> &cards) {
  if (cards.size() > FPGA_MAX_CARDS) throw std::invalid_argument("fpgasim: at most 5 cards");
  for (size_t i = 0; i < cards.size(); ++i)
    for (size_t j = i + 1; j < cards.size(); ++j)
      if (cards[i].id == cards[j].id) throw std::invalid_argument("fpgasim: card ids must differ");
  State &s = state();
  std::lock_guard lock(s.m);
  clear_handles(s);
  s.cards.clear();
  for (const auto &info : cards) {
    Card c;
    c.info = info;
    c.card_model = std::make_shared<CardModel>();
    c.channels[0].model = c.card_model;
    s.cards.push_back(std::move(c));
  }
}

void set_listed_count(int count) {
  State &s = state();
  std::lock_guard lock(s.m);
  s.listed_count = count;
}

void fail_list(bool fail) {
  State &s = state();
  std::lock_guard lock(s.m);
  s.fail_list = fail;
}

void fail_open(int id, bool fail) {
  State &s = state();
  std::lock_guard lock(s.m);
  s.get(id).fail_open = fail;
}

std::shared_ptr<CardModel> card(int id) {
  State &s = state();
  std::lock_guard lock(s.m);
  return s.get(id).card_model;
}

void attach(int id, int channel, std::shared_ptr<ChannelModel> model) {
  State &s = state();
  std::lock_guard lock(s.m);
  s.get(id).channels[channel].model = std::move(model);
}

void attach_camera(int id, int data_channel, std::shared_ptr<CameraModel> camera) {
  attach(id, data_channel + 1, std::move(camera));
}

void set_handler(int id, int channel, Handler handler) {
  attach(id, channel, std::make_shared<HandlerModel>(std::move(handler)));
}

void queue_recv(int id, int channel, Bytes bytes) {
  State &s = state();
  std::lock_guard lock(s.m);
  CardOutbox(s.get(id)).push(channel, std::move(bytes));
}

size_t pending(int id, int channel) {
  State &s = state();
  std::lock_guard lock(s.m);
  Card &c = s.get(id);
  auto it = c.channels.find(channel);
  // Uses find instead of operator[], so that asking about an unused channel does not create an
  // entry for it.
  return it == c.channels.end() ? 0 : it->second.queue.size();
}

void short_recv(int id, int channel, int words, int times) {
  State &s = state();
  std::lock_guard lock(s.m);
  // Overwrites what was armed before instead of adding to it; times = 0 disarms the fault.
  s.get(id).channels[channel].short_recv = {words, times};
}

void drop_recv(int id, int channel, int times) {
  State &s = state();
  std::lock_guard lock(s.m);
  s.get(id).channels[channel].drop_recv = {0, times};
}

void short_send(int id, int channel, int words, int times) {
  State &s = state();
  std::lock_guard lock(s.m);
  s.get(id).channels[channel].short_send = {words, times};
}

template <class R>
static std::vector<R> filter(const std::vector<R> &all, int channel) {
  if (channel < 0) return all;
  std::vector<R> out;
  std::copy_if(all.begin(), all.end(), std::back_inserter(out), [&](const R &r) { return r.channel == channel; });
  return out;
}

std::vector<SendRecord> sends(int id, int channel) {
  State &s = state();
  std::lock_guard lock(s.m);
  return filter(s.get(id).sends, channel);
}

std::vector<RecvRecord> recvs(int id, int channel) {
  State &s = state();
  std::lock_guard lock(s.m);
  return filter(s.get(id).recvs, channel);
}

int opens(int id) {
  State &s = state();
  std::lock_guard lock(s.m);
  return s.get(id).opens;
}

int closes(int id) {
  State &s = state();
  std::lock_guard lock(s.m);
  return s.get(id).closes;
}

int resets(int id) {
  State &s = state();
  std::lock_guard lock(s.m);
  return s.get(id).resets;
}

int misuses() {
  State &s = state();
  std::lock_guard lock(s.m);
  return s.misuses;
}

int take_handle_misuses() {
  State &s = state();
  std::lock_guard lock(s.m);
  // Takes the handle misuses out of the total as well: with 5 misuses, 2 of them on handles, this
  // returns 2 and leaves 3.
  s.misuses -= s.handle_misuses;
  return std::exchange(s.handle_misuses, 0);
}

}  // namespace fpgasim

// ---------------------------------------------------------------------------
// The six calls
// ---------------------------------------------------------------------------

using fpgasim::Card;
using fpgasim::state;

extern "C" {

int fpga_list(fpga_info_list *list) {
  auto &s = state();
  std::lock_guard lock(s.m);
  if (list == nullptr || s.fail_list) return -1;
  fpga_info_list out{};
  // Only the reported count is overridden; the entries below still describe the installed cards,
  // and the others stay zero.
  out.num_fpgas = s.listed_count >= 0 ? s.listed_count : int(s.cards.size());
  for (size_t i = 0; i < s.cards.size(); ++i) {
    const auto &c = s.cards[i].info;
    out.id[i] = c.id;
    out.channels[i] = c.channels;
    out.vid[i] = c.vid;
    out.did[i] = c.did;
    // Longer names are cut to leave room for the terminating zero.
    size_t n = std::min(c.name.size(), sizeof out.name[i] - 1);
    std::memcpy(out.name[i], c.name.data(), n);
    out.name[i][n] = '\0';
  }
  *list = out;
  return 0;
}

fpga_handle *fpga_open(int id) {
  auto &s = state();
  std::lock_guard lock(s.m);
  Card *c = s.find(id);
  if (c == nullptr || c->fail_open) return nullptr;
  auto *h = new fpga_handle{id};
  s.open.insert(h);
  ++c->opens;
  return h;
}

void fpga_close(fpga_handle *fpga) {
  if (fpga == nullptr) return;
  auto &s = state();
  std::lock_guard lock(s.m);
  // Closing a handle a second time is caught here and counted as a misuse, before the erase and
  // delete are reached.
  Card *c = s.card_of(fpga);
  if (c == nullptr) return;
  ++c->closes;
  s.open.erase(fpga);
  delete fpga;
}

int fpga_send(fpga_handle *fpga, int channel, const void *data, int words, int destoff, int last,
              long timeout_ms) {
  auto &s = state();
  std::lock_guard lock(s.m);
  Card *c = s.card_of(fpga);
  if (c == nullptr) return 0;
  // Recorded with 0 words taken and no data at first, so a rejected call still shows up in sends()
  // with what it asked for.
  fpgasim::SendRecord r{channel, words, 0, destoff, last, timeout_ms, {}};
  if (channel < 0 || channel >= c->info.channels || words < 0 || (words > 0 && data == nullptr)) {
    ++s.misuses;
    c->sends.push_back(std::move(r));
    return 0;
  }
  const auto *p = static_cast<const uint8_t *>(data);
  r.data.assign(p, p + size_t(words) * 4);
  auto &ch = c->channels[channel];
  int taken = words;
  if (int limit = fpgasim::take(ch.short_send); limit >= 0) taken = std::min(taken, limit);
  r.words_taken = taken;
  fpgasim::Bytes bytes(r.data.begin(), r.data.begin() + long(taken) * 4);
  // Recorded before the model runs, so a handler that calls sends() already sees this send. The
  // record keeps all the words asked for, while the model gets only those taken.
  c->sends.push_back(std::move(r));
  // The model is held while it runs, in case a handler replaces it.
  if (auto model = ch.model; model && taken > 0) {
    fpgasim::CardOutbox out(*c);
    model->on_send(channel, bytes, out);
  }
  return taken;
}

int fpga_recv(fpga_handle *fpga, int channel, void *buffer, int words, long timeout_ms) {
  auto &s = state();
  int held_id = -1;
  {
    // This first look only finds the card id to wait on and counts no misuse. The lock is dropped
    // before waiting, since other threads need it to send, queue replies or reset.
    std::lock_guard lock(s.m);
    if (fpga != nullptr && s.open.count(fpga) != 0) held_id = fpga->id;
  }
  if (held_id >= 0) fpgasim::WaitWhileHeld(held_id, channel);
  std::lock_guard lock(s.m);
  // The handle is looked up again because it may have been closed or reset during the wait; an
  // invalid one is counted here, once.
  Card *c = s.card_of(fpga);
  if (c == nullptr) return 0;
  fpgasim::RecvRecord r{channel, words, 0, timeout_ms};
  if (channel < 0 || channel >= c->info.channels || words < 0 || (words > 0 && buffer == nullptr)) {
    ++s.misuses;
    c->recvs.push_back(r);
    return 0;
  }
  auto &ch = c->channels[channel];
  // A drop is used up even when the queue is empty, and it returns before the short-receive fault
  // is taken, which stays armed for a later call.
  if (fpgasim::take(ch.drop_recv) >= 0) {
    if (!ch.queue.empty()) ch.queue.pop_front();
    c->recvs.push_back(r);
    return 0;
  }
  // Taken before the empty check, so a receive that finds nothing queued also uses up one armed
  // short receive.
  int limit = fpgasim::take(ch.short_recv);
  if (ch.queue.empty() || words == 0) {
    c->recvs.push_back(r);
    return 0;
  }
  auto &msg = ch.queue.front();
  int given = std::min(words, int(msg.size() / 4));
  if (limit >= 0) given = std::min(given, limit);
  std::memcpy(buffer, msg.data(), size_t(given) * 4);
  // For a queued message of 4 words, a receive of 3 without a fault leaves 1 word at the front for
  // the next call. With a limit of 2 it gives 2 words and the other 2 are lost with the message.
  if (limit >= 0 || size_t(given) * 4 == msg.size())
    ch.queue.pop_front();
  else
    msg.erase(msg.begin(), msg.begin() + long(given) * 4);
  r.words_given = given;
  c->recvs.push_back(r);
  return given;
}

void fpga_reset(fpga_handle *fpga) {
  if (fpga == nullptr) return;
  auto &s = state();
  std::lock_guard lock(s.m);
  if (Card *c = s.card_of(fpga)) ++c->resets;
}

}  // extern "C"
