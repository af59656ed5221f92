// The on-camera storage of the USB3 camera base: a camera behind the simulated PCIe card
// whose FPGA carries the EMMC controller (sim/pcie/fpga_storage_model.h), on the manual clock, and
// a USB camera that must refuse every storage operation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "api/kavslotaccess.h"
#include "api/kavslotrelease.h"
#include "core/kavlog.h"
#include "core/kavtime.h"
#include "kavrin.h"
#include "sim/pcie/fpga_sim.h"
#include "sim/pcie/fpga_storage_model.h"
#include "support/logs.h"
#include "support/spy_cameras.h"
#include "support/test_env.h"
#include "support/usb3_camera.h"
#include "transport/kavpciedevice.h"
#include "transport/kavpciehandle.h"
#include "usb3/kavgrivbase.h"

namespace {

using fpgasim::StorageModel;
using Texts = std::vector<std::string>;

constexpr int kCard = 6;
constexpr uint8_t kSentinel = 0xA5;
constexpr const char *kMarker = "earlier error";

std::string LastError() { return GetKAVRINLastError(); }

// The events from the first one equal to `first` on, `n` of them (fewer when the list ends).
Texts From(const Texts &all, const std::string &first, size_t n) {
  auto it = std::find(all.begin(), all.end(), first);
  Texts out;
  for (; it != all.end() && out.size() < n; ++it) out.push_back(*it);
  return out;
}

// Milliseconds between the first event `a` and the first event `b` after it.
uint64_t MsBetween(const std::vector<StorageModel::Event> &events, const std::string &a, const std::string &b) {
  auto ia = std::find_if(events.begin(), events.end(), [&](const auto &e) { return e.text == a; });
  auto ib = std::find_if(ia, events.end(), [&](const auto &e) { return e.text == b; });
  if (ia == events.end() || ib == events.end()) return UINT64_MAX;
  return (ib->at_us - ia->at_us) / 1000;
}

size_t Count(const std::vector<std::string> &lines, const std::string &prefix) {
  return std::count_if(lines.begin(), lines.end(), [&](const std::string &l) { return l.rfind(prefix, 0) == 0; });
}

// A KAVGRIVBASE camera on the channel pair 1/2 of the simulated card, in slot 0, open.
class EmmcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gl_msgEnable = false;
    fpgasim::reset();
    fpgasim::set_cards({{kCard, 5, "fibre", 0x10EE, 0x7024}});
    storage = StorageModel::attach(kCard, 1);
    storage->use_clock([] { return kavtime::steady_us(); });
    ASSERT_NE(card.Open(kCard), nullptr);
    pcie.card = &card;
    pcie.data_ch = 1;
    pcie.ctrl_ch = 2;
    cam = std::make_shared<KAVGRIVBASE>();
    cam->usbtype = KAVCAM::PCIE;
    kavtest::PlaceCamera(0, cam, "KAVFIBRE-00c0ffee", &pcie, true);
    PutLastErrorInfo(kMarker);
  }
  void TearDown() override {
    ResetDeviceSlot(0);
    kavtest::PlaceCamera(0, nullptr, "");
    card.Close();  // before the reset forgets the handle; the destructor would close it on no card
    fpgasim::reset();
  }

  void *handle() { return &pcie; }
  std::vector<fpgasim::Upload> Uploads() const { return storage->camera()->uploads(); }
  bool BlockRequested() const {
    const Texts t = storage->texts();
    return std::find(t.begin(), t.end(), "cam 13=255") != t.end();
  }

  kavtest::UseClock<kavtest::ManualClock> clock;
  kavtest::LogCapture log;
  std::shared_ptr<StorageModel> storage;
  KAVPCIEDEVICE card;
  KAVPCIEHANDLE pcie;
  std::shared_ptr<KAVGRIVBASE> cam;
};

// Each storage operation once, with its answer (0 for the operations without one).
struct Operation {
  const char *name;
  bool has_result;
  bool refuses;  // stores and logs the refusal; the others stay silent
  std::function<uint32_t(KAVGRIVBASE &, void *)> call;
};

const std::vector<Operation> &Operations() {
  static uint8_t buffer[1024];
  static uint32_t words[4];
  static const std::vector<Operation> ops = {
      {"ResetEMMC", false, false, [](KAVGRIVBASE &c, void *h) { return c.ResetEMMC(h, true), 0u; }},
      {"EnableEMMC", false, false, [](KAVGRIVBASE &c, void *h) { return c.EnableEMMC(h, true), 0u; }},
      {"ReadEMMCState", true, true, [](KAVGRIVBASE &c, void *h) { return c.ReadEMMCState(h); }},
      {"ReadEMMCAddress", true, true, [](KAVGRIVBASE &c, void *h) { return c.ReadEMMCAddress(h); }},
      {"ReadEMMCFPGAData", true, true, [](KAVGRIVBASE &c, void *h) { return c.ReadEMMCFPGAData(h, words); }},
      {"OpenEMMCMode", true, true, [](KAVGRIVBASE &c, void *h) { return c.OpenEMMCMode(h, true); }},
      {"SetEMMCAddress", false, true, [](KAVGRIVBASE &c, void *h) { return c.SetEMMCAddress(h, 5), 0u; }},
      {"SetEMMCLength", false, false, [](KAVGRIVBASE &c, void *h) { return c.SetEMMCLength(h, 5), 0u; }},
      {"SetEMMCWrite", false, false, [](KAVGRIVBASE &c, void *h) { return c.SetEMMCWrite(h, true), 0u; }},
      {"StartEMMCTransfer", false, false, [](KAVGRIVBASE &c, void *h) { return c.StartEMMCTransfer(h), 0u; }},
      {"ReadEMMC", true, true, [](KAVGRIVBASE &c, void *h) { return c.ReadEMMC(h, 0, sizeof buffer, buffer); }},
      {"WriteEMMC", true, true,
       [](KAVGRIVBASE &c, void *h) { return c.WriteEMMC(h, 0, sizeof buffer, 0x11223344, buffer); }},
  };
  return ops;
}

// Catches a storage operation that talks to a USB camera, answers it anything but the error
// code, or refuses without (or, for the silent ones, with) the refusal text.
using UsbEmmcTest = kavtest::Usb3CameraTest<KAVGRIVBASE>;
TEST_F(UsbEmmcTest, EveryOperationRefusesAUsbCameraAndSendsNothing) {
  for (const Operation &op : Operations()) {
    SCOPED_TRACE(op.name);
    PutLastErrorInfo(kMarker);
    const uint32_t ret = op.call(*cam, handle);
    if (op.has_result) {
      EXPECT_EQ(ret, KAVRIN_ERROR);
    }
    EXPECT_EQ(LastError(), op.refuses ? "can only work under fiber connection" : kMarker);
  }
  EXPECT_EQ(model->trace(), Texts{});
}

// Catches an operation that uses a handle no slot holds (as the card handle it is not)
// instead of refusing it with "handle to index error".
TEST_F(EmmcTest, AnUnknownHandleIsRefusedAndNothingIsSent) {
  KAVPCIEHANDLE stranger;
  stranger.card = &card;
  stranger.data_ch = 1;
  stranger.ctrl_ch = 2;
  const size_t sends = fpgasim::sends(kCard).size();
  for (const Operation &op : Operations()) {
    SCOPED_TRACE(op.name);
    PutLastErrorInfo(kMarker);
    const uint32_t ret = op.call(*cam, &stranger);
    if (op.has_result) {
      EXPECT_EQ(ret, KAVRIN_ERROR);
    }
    EXPECT_EQ(LastError(), op.refuses ? "handle to index error" : kMarker);
  }
  EXPECT_EQ(fpgasim::sends(kCard).size(), sends);
}

// Catches a controller register written at the wrong extended index, with too few index or
// value bytes, or with the wrong value (reset is active low).
TEST_F(EmmcTest, RegisterOperationsProgramTheControllerRegisters) {
  const struct {
    const char *name;
    std::function<void(KAVGRIVBASE &, void *)> call;
    Texts events;
  } rows[] = {
      {"reset", [](KAVGRIVBASE &c, void *h) { c.ResetEMMC(h, true); }, {"ext 260=0x0"}},
      {"release", [](KAVGRIVBASE &c, void *h) { c.ResetEMMC(h, false); }, {"ext 260=0x1"}},
      {"address", [](KAVGRIVBASE &c, void *h) { c.SetEMMCAddress(h, 0x12345678); }, {"ext 262=0x12345678"}},
      {"length", [](KAVGRIVBASE &c, void *h) { c.SetEMMCLength(h, 0x10203); }, {"ext 263=0x10203"}},
      {"write", [](KAVGRIVBASE &c, void *h) { c.SetEMMCWrite(h, true); }, {"ext 264=0x1"}},
      {"read", [](KAVGRIVBASE &c, void *h) { c.SetEMMCWrite(h, false); }, {"ext 264=0x0"}},
      {"start", [](KAVGRIVBASE &c, void *h) { c.StartEMMCTransfer(h); }, {"ext 265=0x0", "ext 265=0x1", "ext 265=0x0"}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    storage->clear_events();
    row.call(*cam, handle());
    EXPECT_EQ(storage->texts(), row.events);
  }

  storage->set_extended(267, 0x89ABCDEF);
  for (uint32_t i = 0; i < 4; ++i) storage->set_extended(268 + i, 0x01020304u * (i + 1));
  storage->clear_events();
  EXPECT_EQ(cam->ReadEMMCState(handle()), 3u);
  EXPECT_EQ(cam->ReadEMMCAddress(handle()), 0x89ABCDEFu);
  uint32_t data[4] = {};
  EXPECT_EQ(cam->ReadEMMCFPGAData(handle(), data), KAVRIN_SUCCESS);
  EXPECT_EQ(std::vector<uint32_t>(data, data + 4),
            (std::vector<uint32_t>{0x01020304, 0x02040608, 0x0306090C, 0x04080C10}));
  EXPECT_EQ(storage->texts(), (Texts{"read 266", "read 267", "read 268", "read 269", "read 270", "read 271"}));
  EXPECT_TRUE(log.contains("KAVRIN | KAVGRIVBASE.CPP | ReadEMMCFPGAData | data = 16909060 33818120 50727180 67636240"));
}

// Catches a diagnostics read that callers are told fills one word: it fills four, no more, and
// the declaration's comment in the header says so and names each word's register.
TEST_F(EmmcTest, TheDiagnosticsReadFillsFourWordsAndTheHeaderSaysSo) {
  for (uint32_t i = 0; i < 4; ++i) storage->set_extended(268 + i, 0x10 + i);
  uint32_t words[6] = {0xEEEEEEEE, 0, 0, 0, 0, 0xEEEEEEEE};
  ASSERT_EQ(KAVRINReadEMMCFPGAData(handle(), words + 1), KAVRIN_SUCCESS);
  EXPECT_EQ(std::vector<uint32_t>(words, words + 6),
            (std::vector<uint32_t>{0xEEEEEEEE, 0x10, 0x11, 0x12, 0x13, 0xEEEEEEEE}));

  std::ifstream file(std::filesystem::path(__FILE__).parent_path() / "../../include/kavrin.h");
  ASSERT_TRUE(file.is_open());
  const std::string header((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const size_t declaration = header.find("KAVRIN_API uint32_t KAVRINReadEMMCFPGAData(");
  ASSERT_NE(declaration, std::string::npos);
  const size_t start = header.rfind("/*", declaration);
  ASSERT_NE(start, std::string::npos);
  // The comment right above the declaration, its lines joined.
  const std::string comment =
      std::regex_replace(header.substr(start, declaration - start), std::regex(R"(\s*\n\s*\*?\s*)"), " ");
  EXPECT_EQ(comment.substr(comment.size() - 3), "*/ ") << comment;
  EXPECT_TRUE(std::regex_search(comment, std::regex("FOUR uint32_t"))) << comment;
  for (int i = 0; i < 4; ++i) {
    const std::string word = "data\\[" + std::to_string(i) + "\\]";
    const std::regex names(word + " (is )?(controller )?register " + std::to_string(268 + i));
    EXPECT_TRUE(std::regex_search(comment, names)) << i << ": " << comment;
  }
}

// The camera start-up sequence after the enable register, with its pauses.
const Texts kStartup = {"init 00 01 00", "init 00 00 00", "cam 11=0", "cam 11=1", "cam 12=1", "cam 12=0", "cam 13=0",
                        "cam 14=2",      "cam 14=0",      "cam 10=1", "cam 10=0", "cam 11=0", "cam 11=1"};

// Catches a start-up sequence in the wrong order, with a step missing, without its pauses,
// or run only for one direction of the enable.
TEST_F(EmmcTest, EnableAndDisableRunTheCameraStartUpSequence) {
  for (bool enable : {true, false}) {
    SCOPED_TRACE(enable);
    storage->clear_events();
    const uint64_t start = clock->steady_us();
    cam->EnableEMMC(handle(), enable);
    const std::string reg = enable ? "ext 272=0x1" : "ext 272=0x0";
    Texts expected = {reg};
    expected.insert(expected.end(), kStartup.begin(), kStartup.end());
    EXPECT_EQ(storage->texts(), expected);
    const auto events = storage->events();
    EXPECT_EQ(MsBetween(events, reg, "init 00 01 00"), 10u);
    EXPECT_EQ(MsBetween(events, "init 00 00 00", "cam 11=0"), 10u);
    EXPECT_EQ(MsBetween(events, "cam 11=1", "cam 12=1"), 1u);
    EXPECT_EQ(MsBetween(events, "cam 12=0", "cam 13=0"), 1u);
    EXPECT_EQ(MsBetween(events, "cam 13=0", "cam 14=2"), 1u);
    EXPECT_EQ(MsBetween(events, "cam 14=0", "cam 10=1"), 1u);
    EXPECT_EQ(MsBetween(events, "cam 10=0", "cam 11=0"), 1u);
    EXPECT_EQ((clock->steady_us() - start) / 1000, 10u + 10 + 5 + 10);
  }
}

// Catches an open that skips the reset, the pause or the enable, does not check the state,
// or answers success for a controller that is not ready; and a close that depends on it.
TEST_F(EmmcTest, OpeningStorageModeResetsEnablesAndChecksTheState) {
  EXPECT_EQ(cam->OpenEMMCMode(handle(), true), KAVRIN_SUCCESS);
  const Texts t = storage->texts();
  EXPECT_EQ(From(t, "ext 260=0x0", 3), (Texts{"ext 260=0x0", "ext 260=0x1", "ext 272=0x1"}));
  EXPECT_EQ(t.back(), "read 266");
  EXPECT_EQ(From(t, "ext 272=0x1", kStartup.size() + 2).back(), "read 266");
  const auto events = storage->events();
  EXPECT_EQ(MsBetween(events, "ext 260=0x1", "ext 272=0x1"), 100u);
  // The last pause of the start-up sequence, then 1 ms before the state is read.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ((events.back().at_us - events[events.size() - 2].at_us) / 1000, 11u);

  storage->set_never_ready(true);
  EXPECT_EQ(cam->OpenEMMCMode(handle(), true), KAVRIN_ERROR);
  EXPECT_EQ(LastError(), "read emmc state error");
  EXPECT_TRUE(log.contains("KAVRINERROR | kavgrivbase.cpp | OpenEMMCMode | read emmc state error"));

  storage->clear_events();
  const uint64_t start = clock->steady_us();
  EXPECT_EQ(cam->OpenEMMCMode(handle(), false), KAVRIN_SUCCESS);
  const auto closing = storage->events();
  ASSERT_FALSE(closing.empty());
  EXPECT_EQ(closing.front().text, "ext 272=0x0");
  EXPECT_EQ(closing.front().at_us - start, 100'000u);
  EXPECT_EQ(storage->state_reads(), 2u);  // only the two opens asked
}

// Catches a read that programs the wrong address, block count or direction, tells the card
// another length (0x1020 as 0x20, 0x10, 0, 0), receives the wrong word count on the wrong
// channel, does not wait for the card's memory to fill, or delivers other data.
TEST_F(EmmcTest, ReadProgramsTheBlockWaitsForTheMemoryAndDeliversTheData) {
  storage->set_fill_time_ms(1500);
  std::vector<uint8_t> buffer(4096, kSentinel);
  const uint64_t start = clock->steady_us();
  EXPECT_EQ(cam->ReadEMMC(handle(), 7, 4096, buffer.data()), KAVRIN_SUCCESS);

  EXPECT_EQ(buffer, storage->stored(7, 8));
  const Texts t = storage->texts();
  EXPECT_EQ(From(t, "cam 10=1", 3), (Texts{"cam 10=1", "cam 10=0", "ext 272=0x1"}));
  EXPECT_EQ(From(t, "ext 262=0x7", 6),
            (Texts{"ext 262=0x7", "ext 263=0x8", "ext 264=0x0", "ext 265=0x0", "ext 265=0x1", "ext 265=0x0"}));
  EXPECT_EQ(From(t, "cam 13=255", 2), (Texts{"cam 13=255", "block 4128"}));
  EXPECT_EQ(fpgasim::card(kCard)->register_writes(),
            (std::vector<std::pair<int, int>>{{0, 0x20}, {1, 0x10}, {2, 0}, {3, 0}}));
  const auto recvs = fpgasim::recvs(kCard, 1);
  ASSERT_EQ(recvs.size(), 1u);
  EXPECT_EQ(recvs[0].words, 1032);
  EXPECT_EQ(recvs[0].timeout_ms, 25000);

  // The memory count rose over 1.5 s, polled every 100 ms.
  const auto lines = log.lines();
  EXPECT_GT(Count(lines, "KAVRIN | KAVGRIVBASE.CPP | ReadEMMC | while cur_length = "), 10u);
  EXPECT_TRUE(log.contains("KAVRIN | KAVGRIVBASE.CPP | ReadEMMC | while cur_length = 4128 r_length = 4128"));
  EXPECT_GE((clock->steady_us() - start) / 1000, 1500u);
  EXPECT_TRUE(kavtest::InOrder(lines, {"KAVRIN | KAVGRIVBASE.CPP | ReadEMMC | START",
                                       "KAVRIN | KAVGRIVBASE.CPP | ReadEMMC | r_length = 4128 32 16 0 0",
                                       "KAVRIN | KAVGRIVBASE.CPP | ReadEMMC | vendRXD_PCIE_REG 4128 32 16 0 0",
                                       "KAVRIN | KAVGRIVBASE.CPP | ReadEMMC | Read EMMC Success",
                                       "KAVRIN | KAVGRIVBASE.CPP | ReadEMMC | END | ret = 0"}));
  EXPECT_EQ(LastError(), kMarker);
}

// Catches a copy that reaches past the whole blocks received (the caller's buffer is exactly
// `length` bytes, so ASan sees any overrun), or that writes the bytes it did not read.
TEST_F(EmmcTest, ShortAndUnalignedReadsCopyOnlyTheWholeBlocks) {
  const struct {
    uint32_t length;
    const char *blocks;
    int words;
    size_t copied;
  } rows[] = {{1000, "ext 263=0x1", 136, 512}, {100, "ext 263=0x0", 8, 0}, {1536, "ext 263=0x3", 392, 1536}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.length);
    storage->clear_events();
    auto buffer = std::make_unique<uint8_t[]>(row.length);
    std::memset(buffer.get(), kSentinel, row.length);
    EXPECT_EQ(cam->ReadEMMC(handle(), 3, row.length, buffer.get()), KAVRIN_SUCCESS);
    const Texts t = storage->texts();
    EXPECT_NE(std::find(t.begin(), t.end(), row.blocks), t.end());
    EXPECT_EQ(fpgasim::recvs(kCard, 1).back().words, row.words);
    const std::vector<uint8_t> data = storage->stored(3, row.copied / 512);
    EXPECT_EQ(std::vector<uint8_t>(buffer.get(), buffer.get() + row.copied), data);
    EXPECT_TRUE(std::all_of(buffer.get() + row.copied, buffer.get() + row.length,
                            [](uint8_t b) { return b == kSentinel; }));
  }
}

// Catches a read that answers success for a block with a wrong head or tail marker or for a
// failed receive, copies any of it into the caller's buffer, or stores a last error for it.
TEST_F(EmmcTest, ABadOrMissingBlockFailsAndLeavesTheBufferAlone) {
  const struct {
    StorageModel::BlockFault fault;
    std::vector<std::string> lines;
  } rows[] = {
      {StorageModel::BlockFault::BadHead,
       {"KAVRIN | KAVGRIVBASE.CPP | ReadEMMC | Error EMMC Start",
        "KAVRIN | KAVGRIVBASE.CPP | ReadEMMC | 44 44 55 aa 22 dd 11 ee"}},
      {StorageModel::BlockFault::BadTail,
       {"KAVRIN | KAVGRIVBASE.CPP | ReadEMMC | Error EMMC End",
        "KAVRIN | KAVGRIVBASE.CPP | ReadEMMC | 22 dd 11 ee 77 77 66 99"}},
      {StorageModel::BlockFault::Lost,
       {"KAVRIN | KAVGRIVBASE.CPP | ReadEMMC | Recv ret = 0",
        "KAVRIN | KAVGRIVBASE.CPP | ReadEMMC | Recv short 0 of 264 words"}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.lines[0]);
    log.clear();
    storage->set_block_fault(row.fault);
    std::vector<uint8_t> buffer(1024, kSentinel);
    EXPECT_EQ(cam->ReadEMMC(handle(), 0, 1024, buffer.data()), KAVRIN_ERROR);
    EXPECT_EQ(buffer, std::vector<uint8_t>(1024, kSentinel));
    std::vector<std::string> expected = row.lines;
    expected.push_back("KAVRIN | KAVGRIVBASE.CPP | ReadEMMC | END | ret = -1");
    EXPECT_TRUE(kavtest::InOrder(log.lines(), expected));
    EXPECT_EQ(LastError(), kMarker);
  }

  // A receive cut short fails too, whatever the bytes that came.
  storage->set_block_fault(StorageModel::BlockFault::None);
  fpgasim::short_recv(kCard, 1, 200);
  std::vector<uint8_t> buffer(1024, kSentinel);
  EXPECT_EQ(cam->ReadEMMC(handle(), 0, 1024, buffer.data()), KAVRIN_ERROR);
  EXPECT_EQ(buffer, std::vector<uint8_t>(1024, kSentinel));
}

// Catches a read that goes on when the card announces another length, or when the
// controller is not ready, and a buffer touched by either.
TEST_F(EmmcTest, ReadRefusesAnotherAnnouncedLengthAndAControllerNotReady) {
  std::vector<uint8_t> buffer(1024, kSentinel);
  storage->set_announced_length(1000);
  EXPECT_EQ(cam->ReadEMMC(handle(), 0, 1024, buffer.data()), KAVRIN_ERROR);
  EXPECT_EQ(LastError(), "read emmc actual length error");
  EXPECT_TRUE(log.contains("KAVRIN | KAVGRIVBASE.CPP | ReadEMMC | vendRXD_PCIE_REG 1000 232 3 0 0"));
  EXPECT_FALSE(BlockRequested());

  storage->set_announced_length(std::nullopt);
  storage->set_never_ready(true);
  storage->clear_events();
  EXPECT_EQ(cam->ReadEMMC(handle(), 0, 1024, buffer.data()), KAVRIN_ERROR);
  EXPECT_EQ(LastError(), "read emmc state error");
  EXPECT_EQ(storage->texts(), Texts{"read 266"});
  EXPECT_EQ(buffer, std::vector<uint8_t>(1024, kSentinel));
}

// Catches a block length computed in 32 bits (a length near 4 GiB would announce a tiny
// block), a fill wait without its 400 x 100 ms bound, and a block requested after the wait
// gave up.
TEST_F(EmmcTest, ALengthNear4GiBKeepsItsBlockAndTheMemoryWaitEnds) {
  storage->set_fill_limit(4096);
  std::vector<uint8_t> buffer(16, kSentinel);  // never written: the read fails first
  EXPECT_EQ(cam->ReadEMMC(handle(), 0, 0xFFFFFFFFu, buffer.data()), KAVRIN_ERROR);
  EXPECT_EQ(LastError(), "read ddr number wait for enough length timeout");
  const Texts t = storage->texts();
  EXPECT_NE(std::find(t.begin(), t.end(), "ext 263=0x7fffff"), t.end());
  EXPECT_EQ(fpgasim::card(kCard)->register_writes(),
            (std::vector<std::pair<int, int>>{{0, 0x20}, {1, 0xFE}, {2, 0xFF}, {3, 0xFF}}));
  const auto lines = log.lines();
  EXPECT_EQ(Count(lines, "KAVRIN | KAVGRIVBASE.CPP | ReadEMMC | while cur_length = 4096 r_length = 4294966816"),
            401u);
  EXPECT_GE(clock->slept_us(), 40'000'000u);
  EXPECT_LT(clock->slept_us(), 41'000'000u);
  EXPECT_FALSE(BlockRequested());
}

// Catches a write that tells the controller another block count (a whole number of blocks
// gets one zero block more), programs the registers in another order, uploads another
// length or head word, or stores other data.
TEST_F(EmmcTest, WriteProgramsItsBlocksUploadsAndWaitsForReady) {
  const struct {
    uint32_t length;
    const char *blocks;
  } rows[] = {{1000, "ext 263=0x2"}, {1024, "ext 263=0x3"}, {511, "ext 263=0x1"}, {0, "ext 263=0x1"},
              {7000, "ext 263=0xe"}};
  uint32_t address = 40;
  for (const auto &row : rows) {
    SCOPED_TRACE(row.length);
    storage->clear_events();
    std::vector<uint8_t> data(row.length);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + row.length);
    storage->set_write_busy_polls(3);
    const uint64_t slept = clock->slept_us();
    EXPECT_EQ(cam->WriteEMMC(handle(), address, row.length, 0x11223344, data.data()), KAVRIN_SUCCESS);

    const Texts t = storage->texts();
    char at[32];
    std::snprintf(at, sizeof at, "ext 262=0x%x", address);
    EXPECT_EQ(From(t, row.blocks, 6),
              (Texts{row.blocks, "ext 264=0x1", at, "ext 265=0x0", "ext 265=0x1", "ext 265=0x0"}));
    ASSERT_FALSE(Uploads().empty());
    const fpgasim::Upload upload = Uploads().back();
    EXPECT_EQ(upload.head_word, 0x11223344u);
    EXPECT_EQ(upload.buffer.size(), (row.length + 2080u) / 4 * 4);  // whole words
    // Whole blocks of data, then zeros up to the blocks the controller was told.
    const uint64_t blocks = row.length / 512 + 1;
    std::vector<uint8_t> expected = data;
    expected.resize(blocks * 512, 0);
    EXPECT_EQ(storage->stored(address, blocks), expected);
    EXPECT_GE(clock->slept_us() - slept, 300'000u);  // three busy answers, 100 ms each
    address += 20;
  }
  EXPECT_TRUE(log.contains("KAVRIN | KAVGRIVBASE.CPP | WriteEMMC | length = 1000 w_length = 1024"));
  EXPECT_TRUE(log.contains("KAVRIN | KAVGRIVBASE.CPP | WriteEMMC | wait for EMMC state 0x03 timeoutcnt = 3"));
}

// Catches a write that answers success, or waits for the controller, after an upload the card
// took only in part.
TEST_F(EmmcTest, AShortUploadFailsTheWrite) {
  std::vector<uint8_t> data(10000, 0x3C);  // two pieces: 8192 bytes, then the rest
  storage->set_short_upload(100);
  EXPECT_EQ(cam->WriteEMMC(handle(), 0, 10000, 0x11223344, data.data()), KAVRIN_ERROR);
  EXPECT_EQ(LastError(), "vendTXD_EMMCDDR return value error");
  EXPECT_TRUE(log.contains("KAVRIN | KAVGRIVBASE.CPP | WriteEMMC | vendTXD_EMMCDDR ret = 2148"));
  EXPECT_EQ(Uploads().size(), 0u);
  EXPECT_EQ(storage->state_reads(), 1u);  // the check before the transfer only
}

// Catches a completion wait without its bound, a wait that reports failure for a controller
// that showed ready at the last read, and a write started on a controller that is not ready.
TEST_F(EmmcTest, WriteWaitsAtMost400PollsForTheControllerAndNeedsItReadyFirst) {
  const struct {
    uint64_t busy;
    uint32_t ret;
    uint64_t waits;
  } rows[] = {{400, KAVRIN_SUCCESS, 400}, {StorageModel::kNever, KAVRIN_ERROR, 400}};
  std::vector<uint8_t> data(512, 1);
  for (const auto &row : rows) {
    SCOPED_TRACE(row.busy);
    log.clear();
    PutLastErrorInfo(kMarker);
    storage->set_write_busy_polls(row.busy);
    const uint64_t reads = storage->state_reads();
    const uint64_t slept = clock->slept_us();
    EXPECT_EQ(cam->WriteEMMC(handle(), 0, 512, 0x11223344, data.data()), row.ret);
    EXPECT_EQ(storage->state_reads() - reads, 1 + row.waits + 1);
    EXPECT_EQ(Count(log.lines(), "KAVRIN | KAVGRIVBASE.CPP | WriteEMMC | wait for EMMC state 0x03 timeoutcnt = "),
              row.waits);
    EXPECT_GE(clock->slept_us() - slept, row.waits * 100'000);
    EXPECT_EQ(LastError(), row.ret == KAVRIN_SUCCESS ? kMarker : "read emmc state wait for EMMC state 0x03 timeout");
  }

  storage->set_never_ready(true);
  storage->clear_events();
  EXPECT_EQ(cam->WriteEMMC(handle(), 0, 512, 0x11223344, data.data()), KAVRIN_ERROR);
  EXPECT_EQ(LastError(), "read emmc state error");
  EXPECT_EQ(storage->texts(), Texts{"read 266"});
}

// Catches an operation that reads or writes through a missing buffer instead of refusing it
// before anything is sent.
TEST_F(EmmcTest, MissingBuffersAreRefusedBeforeAnythingIsSent) {
  const size_t sends = fpgasim::sends(kCard).size();
  EXPECT_EQ(cam->ReadEMMC(handle(), 0, 512, nullptr), KAVRIN_ERROR);
  EXPECT_EQ(cam->WriteEMMC(handle(), 0, 512, 0x11223344, nullptr), KAVRIN_ERROR);
  EXPECT_EQ(cam->ReadEMMCFPGAData(handle(), nullptr), KAVRIN_ERROR);
  EXPECT_EQ(LastError(), "emmc data buffer is null");
  EXPECT_EQ(fpgasim::sends(kCard).size(), sends);
}

// Catches the API's storage calls not reaching the fibre camera's operations: data written
// through KAVRINWriteEMMC (with the API's head word) comes back through KAVRINReadEMMC.
TEST_F(EmmcTest, TheApiCallsWriteAndReadBackThroughTheCard) {
  std::vector<uint8_t> data(2048);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 5 + 1);
  EXPECT_EQ(KAVRINOpenEMMCMode(handle(), true), KAVRIN_SUCCESS);
  EXPECT_EQ(KAVRINReadEMMCState(handle()), 3u);
  EXPECT_EQ(KAVRINWriteEMMC(handle(), 100, 2048, data.data()), KAVRIN_SUCCESS);
  EXPECT_EQ(Uploads().back().head_word, 0x11223344u);
  std::vector<uint8_t> back(2048, kSentinel);
  EXPECT_EQ(KAVRINReadEMMC(handle(), 100, 2048, back.data()), KAVRIN_SUCCESS);
  EXPECT_EQ(back, data);
  EXPECT_EQ(KAVRINOpenEMMCMode(handle(), false), KAVRIN_SUCCESS);
}

}  // namespace
