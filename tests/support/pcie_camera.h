// PCIe cameras on the simulated card, for the tests of the PCIe scan and data path: a test
// camera class registered under a PCIe type code, a camera model on a channel pair that
// answers the identification reads and serves its frame memory, and the chunks in which the
// camera firmware lays out a frame.
//
//   kavtest::PcieCard card = kavtest::InstallPcieCard(3, 5);   // card id 3, five channels
//   kavtest::AddPcieTestType(0x4043);                          // code 0x66184043
//   auto model = kavtest::PlugPcieCamera(3, 1, {0x6618, 0x4043}); // on the pair 1/2
//   InitKAVRINResource();                                       // finds "KAVPCIET-..."
//
// PcieChannel: one camera on channel pair 1/2 of a simulated card, opened, with the camera
// channel object the library uses as the camera's handle.
//
//   kavtest::PcieChannel ch(3);            // card id 3; ch.ok() once the card opened
//   ... ch.model->reg1_writes() ...        // what the camera received
//   SomeCall(&ch.pcie);
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/kavslotaccess.h"
#include "camera/kavbase.h"
#include "discovery/kavrin_classes.h"
#include "sim/pcie/fpga_sim.h"
#include "support/frames.h"
#include "support/spy_cameras.h"
#include "transport/kavpciedevice.h"
#include "transport/kavpciehandle.h"
#include "transport/pcieio.h"

namespace kavtest {

constexpr uint16_t kPcieVid = 0x6618;
constexpr const char *kPcieTestPrefix = "KAVPCIET-";

// What the library asked of the PCIe test cameras (all of them).
struct PcieCalls {
  std::atomic<int> recv{0};
  std::atomic<int> ddr{0};
  std::atomic<int> cancels{0};
  std::atomic<int> built{0};
  static PcieCalls &Get() {
    static PcieCalls calls;
    return calls;
  }
};

// A camera class behind the card: it answers the two PCIe camera operations of the API with
// fixed values and counts the calls.
class PcieTestCamera : public KAVBASE {
 public:
  PcieTestCamera() {
    ccdimagew = 200;
    ccdimageh = 100;
    ++PcieCalls::Get().built;
  }
  uint32_t PcieRecv(void *, uint8_t *buf, int32_t words, uint64_t) override {
    ++PcieCalls::Get().recv;
    if (buf != nullptr && words > 0) std::fill(buf, buf + 4 * size_t(words), uint8_t{0x5C});
    return static_cast<uint32_t>(words);
  }
  uint32_t PcieGetDDRNum(void *) override {
    ++PcieCalls::Get().ddr;
    return 0x1234;
  }
  uint32_t CancelExposingAndReadout(void *) override {
    ++PcieCalls::Get().cancels;
    return 0;
  }
  static KAVBASE *Make(const kavdisc::CameraArgs &) { return new PcieTestCamera(); }
};

// The card's receive and memory count asked of the camera of `handle`, which is not behind the
// card: both refused with the last error that says so, the caller's buffer untouched.
inline void ExpectCardCallsRefused(void *handle) {
  uint32_t words[4] = {1, 2, 3, 4};
  PutLastErrorInfo("before");
  EXPECT_EQ(KAVRINPcieRecv(handle, words, 4, 100), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "can only work under fiber connection");
  EXPECT_EQ(std::vector<uint32_t>(words, words + 4), (std::vector<uint32_t>{1, 2, 3, 4}));
  PutLastErrorInfo("before");
  EXPECT_EQ(GetKAVRINPcieDDRNum(handle), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "can only work under fiber connection");
}

// Registers the test camera class under the PCIe type code (0x6618 << 16) | pid, or `code`.
inline void AddPcieTestType(uint16_t pid, const char *prefix = kPcieTestPrefix, uint32_t code = 0) {
  if (code == 0) code = uint32_t{kPcieVid} << 16 | pid;
  kavdisc::AddCameraType({kPcieVid, pid, static_cast<int32_t>(code), prefix, &PcieTestCamera::Make});
}

// A card on the simulated bus with the given firmware version (year, month).
inline std::shared_ptr<fpgasim::CardModel> InstallPcieCard(int id, int channels, uint8_t year = 22,
                                                             uint8_t month = 11) {
  fpgasim::set_cards({{id, channels, "KAVFIBRE", 0x10EE, 0x7024}});
  auto card = fpgasim::card(id);
  card->set_versions(year, month, 1, 1);
  return card;
}

// What a PCIe camera reports about itself.
struct PcieIdentity {
  uint16_t vid = kPcieVid;
  uint16_t pid = 0x4043;
  uint8_t mode = 0;   // the mode byte
  uint8_t color = 0;  // 1: colour sensor
  std::array<uint8_t, 16> camid = {0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8,
                                   0x9, 0xA, 0xB, 0xC, 0xD, 0xE, 0xF, 0x0};
};

// Attaches a camera to the pair starting at `data_ch` of card `card`.
inline std::shared_ptr<fpgasim::CameraModel> PlugPcieCamera(int card, int data_ch, const PcieIdentity &who) {
  auto model = std::make_shared<fpgasim::CameraModel>();
  model->set_reply(0xD5, 4,
                   {uint8_t(who.vid >> 8), uint8_t(who.vid), uint8_t(who.pid >> 8), uint8_t(who.pid), who.color});
  fpgasim::Bytes status(80, 0);
  status[46] = who.mode;
  model->set_reply(0xD2, 0, status);
  model->set_reply(0xD5, 9, fpgasim::Bytes(who.camid.begin(), who.camid.end()));
  fpgasim::attach_camera(card, data_ch, model);
  return model;
}

// The identifier the scan gives a camera: the prefix and the first hex digit of camid bytes
// 0..14 followed by all of byte 15.
inline std::string PcieId(const PcieIdentity &who, const char *prefix = kPcieTestPrefix) {
  std::string id = std::string(prefix).substr(0, 16);
  char hex[4];
  for (size_t i = 0; i < 15; ++i) {
    snprintf(hex, sizeof hex, "%x", who.camid[i]);
    id += hex[0];
  }
  snprintf(hex, sizeof hex, "%x", who.camid[15]);
  return id + hex;
}

// The chunks of one frame as the camera lays it out in its memory: the 16-byte head block
// (head marker first), the frame, the tail marker, zero padding to whole chunks.
inline std::vector<fpgasim::Bytes> FrameChunks(const fpgasim::Bytes &frame, size_t chunk) {
  const size_t used = kPcieHeadBlock + frame.size() + kPcieMarkerLen;
  fpgasim::Bytes stream((used + chunk - 1) / chunk * chunk, 0);
  std::copy(std::begin(kPcieHeadMarker), std::end(kPcieHeadMarker), stream.begin());
  std::copy(frame.begin(), frame.end(), stream.begin() + kPcieHeadBlock);
  std::copy(std::begin(kPcieTailMarker), std::end(kPcieTailMarker), stream.begin() + long(kPcieHeadBlock + frame.size()));
  std::vector<fpgasim::Bytes> out;
  for (size_t at = 0; at < stream.size(); at += chunk)
    out.emplace_back(stream.begin() + long(at), stream.begin() + long(at + chunk));
  return out;
}

inline fpgasim::Bytes SeqFrame(uint32_t length, uint32_t seq) {
  fpgasim::Bytes f(length);
  FillSeqFrame(f.data(), length, seq);
  return f;
}

// An endless stream of self-checking frames (frame i carries sequence number i), chunk by chunk.
struct FrameStream {
  uint32_t frameLen;
  size_t chunk;
  fpgasim::Bytes operator()(uint64_t n) const {
    const size_t perFrame = FrameChunks(fpgasim::Bytes(frameLen), chunk).size();
    const uint32_t seq = static_cast<uint32_t>(n / perFrame);
    return FrameChunks(SeqFrame(frameLen, seq), chunk)[n % perFrame];
  }
};

// Holds the live receive thread of channel `data_ch` of card `card_id` in the middle of a
// chunk: the card still takes in the chunk the thread waits for. Call it with live mode begun;
// it returns once the thread waits there (a fatal failure if it never does).
inline void HoldReceiverInAChunk(int card_id, int data_ch) {
  fpgasim::hold_recv(card_id, data_ch, true);
  fpgasim::card(card_id)->set_memory_fill(1 << 25);  // more than one chunk of the card
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (fpgasim::held_recvs(card_id, data_ch) == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(fpgasim::held_recvs(card_id, data_ch), 1);
}

// The chunk taken in and nothing more to receive: the held thread leaves its frame.
inline void ReleaseReceiver(int card_id, int data_ch) {
  fpgasim::card(card_id)->set_memory_fill(0);
  fpgasim::hold_recv(card_id, data_ch, false);
}

struct PcieChannel {
  explicit PcieChannel(int card_id) {
    fpgasim::reset();
    fpgasim::set_cards({{card_id, 5, "fibre", 0x10EE, 0x7024}});
    fpgasim::attach_camera(card_id, 1, model);
    opened = card.Open(card_id) != nullptr;
    EXPECT_TRUE(opened) << "the simulated card did not open";
    pcie.card = &card;
    pcie.data_ch = 1;
    pcie.ctrl_ch = 2;
  }
  PcieChannel(const PcieChannel &) = delete;
  PcieChannel &operator=(const PcieChannel &) = delete;
  bool ok() const { return opened; }
  // `cam` as the open camera of slot `index` behind this channel: its frame buffers made, a
  // read-out time-out of 5 s, the card's send and receive time-outs 500 ms. The slot.
  CyDev &Place(uint32_t index, const std::shared_ptr<KAVBASE> &cam, const char *id) {
    cam->usbtype = KAVCAM::PCIE;
    cam->InitRawRoiArray(index);
    cam->timeOut = 5000;
    CyDev &slot = PlaceCamera(index, cam, id, &pcie, true);
    slot.usbtype = KAVCAM::PCIE;
    slot.pcieRecvTimeout = 500;
    slot.pcieSendTimeout = 500;
    return slot;
  }
  // The slot emptied again.
  static void Unplace(uint32_t index) {
    cydev[index].handle = nullptr;
    PlaceCamera(index, nullptr, "");
  }

  std::shared_ptr<fpgasim::CameraModel> model = std::make_shared<fpgasim::CameraModel>();
  KAVPCIEDEVICE card;
  KAVPCIEHANDLE pcie;
  bool opened = false;
};

}  // namespace kavtest
