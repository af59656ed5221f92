// FX3 boot image download into a simulated boot loader.
#include "discovery/download_fx3.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "discovery/boot_loader_sim.h"
#include "discovery/firmware_files.h"
#include "discovery/fx3_image.h"
#include "support/logs.h"

namespace {

using namespace kavdisc;
using kavtest::Fx3Bytes;
using kavtest::Fx3File;
using kavtest::Out;
using kavtest::Sent;
using kavtest::WriteFile;

// Every word of one result differs, because the step is odd and the unsigned sum wraps at 2^32. A
// piece sent twice, shifted or swapped therefore can't compare equal by chance. The seed gives
// each section its own start value.
std::vector<uint32_t> Words(size_t n, uint32_t seed) {
  std::vector<uint32_t> w(n);
  for (size_t i = 0; i < n; ++i) w[i] = seed * 0x9E3779B9u + uint32_t(i) * 0x01000193u;
  return w;
}

// `from + n` must not exceed the size of `v`: the iterators are not checked.
std::vector<uint8_t> Slice(const std::vector<uint8_t> &v, size_t from, size_t n) {
  return {v.begin() + long(from), v.begin() + long(from + n)};
}

class Fx3Download : public kavtest::BootLoaderTest {
 protected:
  // The base SetUp must come first, since it resets the bus and creates the libusb context that
  // Open searches. Open also clears the request log, so Requests() begins with the first transfer
  // a test causes.
  void SetUp() override {
    BootLoaderTest::SetUp();
    id_ = Plug(0x1618, 0x0174);
    ASSERT_NE(Open(id_), nullptr);
  }
  std::vector<Sent> Requests() const { return kavtest::ControlsOf(id_); }
  int id_ = 0;
};

// 1000 words go in two pieces (2048 and 1952 bytes), the second at the address + 2048;
// every address is split into value (low half) and index (high half); then the jump.
TEST_F(Fx3Download, SectionsInPiecesThenTheJump) {
  const auto big = Words(1000, 1);
  const auto small = Words(3, 2);
  // The second section's address 0x10000 has a low half of zero, so it goes out as value 0x0000,
  // index 0x0001; a lost high half would show. The entry 0x40003004 differs from both section
  // addresses, which tells the jump apart from a write.
  WriteFile("fw.img", Fx3File({{0x40003000, big}, {0x10000, small}}, 0x40003004));
  ASSERT_EQ(fx3_usbboot_download(handle_, "fw.img"), 0);
  const auto bytes = Fx3Bytes(big);
  EXPECT_EQ(Requests(), (std::vector<Sent>{
                        Out(0xA0, 0x3000, 0x4000, Slice(bytes, 0, 2048)),
                        Out(0xA0, 0x3800, 0x4000, Slice(bytes, 2048, 1952)),
                        Out(0xA0, 0x0000, 0x0001, Fx3Bytes(small)),
                        Out(0xA0, 0x3004, 0x4000, {}),
                    }));
}

// The controller starts the firmware and leaves the bus; the jump may fail, the download not.
TEST_F(Fx3Download, FailedJumpIsOnlyLogged) {
  // The answer is tied to the jump's setup, value 0x0100 and index 0 for entry 0x100. The section
  // at 0x200 has another value and is still taken whole.
  Model(id_)->answer({0x40, 0xA0, 0x0100, 0x0000}, sim::Answer::fail(LIBUSB_ERROR_NO_DEVICE));
  WriteFile("fw.img", Fx3File({{0x200, {1, 2}}}, 0x100));
  kavtest::LogCapture log;
  EXPECT_EQ(fx3_usbboot_download(handle_, "fw.img"), 0);
  // -4 is LIBUSB_ERROR_NO_DEVICE, passed through to the log line.
  EXPECT_TRUE(log.contains("KAVRIN|DOWNLOAD_FX3|fx3_usbboot_download|Info: Ignored error in control transfer: -4\n"))
      << testing::PrintToString(log.lines());
  // The section and the jump: the bus logs the jump although it fails.
  EXPECT_EQ(Requests().size(), 2u);
}

TEST_F(Fx3Download, SuccessfulJumpLogsNothing) {
  // Without sections the jump is the only request, and the model takes it by default.
  WriteFile("fw.img", Fx3File({}, 0x100));
  kavtest::LogCapture log;
  EXPECT_EQ(fx3_usbboot_download(handle_, "fw.img"), 0);
  EXPECT_TRUE(log.lines().empty());
}

// A short piece ends the download: what went before stays written, nothing follows.
TEST_F(Fx3Download, ShortRamWriteEndsWithMinus3) {
  // Value 0x3800 is the second piece of the first section, 0x40003000 + 2048. The device takes 100
  // of its 1952 bytes.
  Model(id_)->answer({0x40, 0xA0, 0x3800, 0x4000}, sim::Answer::take(100));
  WriteFile("fw.img", Fx3File({{0x40003000, Words(1000, 3)}, {0x10000, {1}}}, 0x100));
  testing::internal::CaptureStderr();
  EXPECT_EQ(fx3_usbboot_download(handle_, "fw.img"), -3);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Error: Vendor write to FX3 RAM failed\nError: Failed to download data to FX3 RAM\n"),
            std::string::npos)
      << err;
  // Both are pieces of the first section; neither the section at 0x10000 nor the jump follows.
  EXPECT_EQ(Requests().size(), 2u);
}

// Refused before the first write: a wrong checksum or an image whose lengths run past
// the end of the file (the walk would otherwise send bytes the file does not hold).
TEST_F(Fx3Download, BadImagesWriteNothing) {
  // In bytes: 4 of header, then for each section 8 of length and address and 40 of data, so the
  // second section starts at 52 and its data at 60. The end section and the checksum word follow.
  const auto sound = Fx3File({{0x100, Words(10, 4)}, {0x200, Words(10, 5)}}, 0x100);
  auto oversized_section = sound;
  // Offset 52 is the low byte of the second section's length. With 11 words the section swallows
  // the end section's zero length, and the entry address 0x100 is then read as a length of 256
  // words, far past the end of the file.
  oversized_section[4 + 8 + 40] = 11;  // the second section claims 11 words
  const struct {
    const char *what;
    std::vector<uint8_t> image;
    int expected;
    const char *text;
  } cases[] = {
      {"wrong checksum", Fx3File({{0x100, Words(10, 4)}}, 0x100, 1234), -4,
       "Error: Checksum error in firmware binary\n"},
      {"cut inside a section", Slice(sound, 0, 60), -2, "Error: Firmware image is truncated or has no end section\n"},
      {"cut before the checksum word", Slice(sound, 0, sound.size() - 4), -2,
       "Error: Firmware image is truncated or has no end section\n"},
      {"section longer than the file", oversized_section, -2,
       "Error: Firmware image is truncated or has no end section\n"},
  };
  for (const auto &c : cases) {
    // Each case must be judged on its own requests, so one that sends something does not fail
    // those after it.
    sim::bus().clear_log();
    WriteFile("fw.img", c.image);
    testing::internal::CaptureStderr();
    EXPECT_EQ(fx3_usbboot_download(handle_, "fw.img"), c.expected) << c.what;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.text), std::string::npos) << c.what << ": " << err;
    EXPECT_TRUE(Requests().empty()) << c.what;
  }
}

// The reader's codes and texts; the download answers -2 for each and sends nothing.
TEST_F(Fx3Download, FileChecks) {
  mkdir("a_folder", 0755);
  // One byte over the limit, with an otherwise valid header, so that only the size can be the
  // ground for refusal.
  std::vector<uint8_t> too_large(kFx3MaxImageSize + 1, 0);
  too_large[0] = 'C';
  too_large[1] = 'Y';
  too_large[3] = 0xB0;
  const struct {
    const char *file;
    std::vector<uint8_t> bytes;  // empty: not written
    int code;
    std::string text;
  } cases[] = {
      {"missing.img", {}, -1, "Error: Failed to stat file missing.img\n"},
      {"large.img", too_large, -2, "Error: File size exceeds maximum firmware image size\n"},
      {"a_folder", {}, -3, "Error: Failed to read file a_folder\n"},
      {"nocy.img", {'C', 'X', 0, 0xB0}, -4, "Error: Image does not have 'CY' at start.\n"},
      {"short.img", {'C'}, -4, "Error: Image does not have 'CY' at start.\n"},
      {"data.img", {'C', 'Y', 0x01, 0xB0}, -5, "Error: Image does not contain executable code\n"},
      {"type.img", {'C', 'Y', 0x00, 0xB2}, -6, "Error: Not a normal FW binary with checksum\n"},
  };
  // The reader is given no capacity, only the pointer, so the buffer has to hold the largest image
  // it accepts.
  std::vector<uint8_t> buffer(kFx3MaxImageSize);
  for (const auto &c : cases) {
    if (!c.bytes.empty()) WriteFile(c.file, c.bytes);
    // A value no image can have: it shows below that a refused file leaves the caller's size
    // untouched.
    int size = -1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(fx3_load_image(c.file, buffer.data(), &size), c.code) << c.file;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.text);
    EXPECT_EQ(size, -1) << c.file;

    // The same file through the download: the reader's own code is folded into -2, while its text
    // stays and is followed directly by the download's line.
    testing::internal::CaptureStderr();
    EXPECT_EQ(fx3_usbboot_download(handle_, c.file), -2) << c.file;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.text + "Error: Failed to read firmware file " + c.file + "\n"), std::string::npos) << err;
  }
  EXPECT_TRUE(Requests().empty());
}

// Only bit 0 of the flags byte means "no code"; the other bits are not looked at.
TEST_F(Fx3Download, LargestImageAndOtherFlagBitsAreAccepted) {
  // Flags 0x0E sets bits 1 to 3 and leaves bit 0 clear.
  auto image = Fx3File({{0x100, {7}}}, 0x100, {}, 0x0E);
  // The file is now exactly at the limit, the largest size still accepted. The walk stops at the
  // end section, so the zeros behind the checksum are not taken for more sections.
  image.resize(kFx3MaxImageSize, 0);  // padding after the checksum word
  WriteFile("fw.img", image);
  std::vector<uint8_t> buffer(kFx3MaxImageSize);
  int size = 0;
  EXPECT_EQ(fx3_load_image("fw.img", buffer.data(), &size), 0);
  // The size counts the padding too, as it is the file's length and not that of the walked part.
  EXPECT_EQ(size, int(kFx3MaxImageSize));
  EXPECT_EQ(fx3_usbboot_download(handle_, "fw.img"), 0);
  // One section and the jump; the padding adds no request.
  EXPECT_EQ(Requests().size(), 2u);
}

TEST_F(Fx3Download, FromMemory) {
  const auto image = Fx3File({{0x40003000, Words(600, 6)}}, 0x40003000);
  kavtest::LogCapture log;
  // The entry equals the section's address, so the first piece and the jump have the same setup.
  // The two answers are used up in the order they are scripted: the first piece is taken whole,
  // then the jump fails. Swapped, the download would end at its first write.
  Model(id_)->answer({0x40, 0xA0, 0x3000, 0x4000}, sim::Answer::take(2048));
  Model(id_)->answer({0x40, 0xA0, 0x3000, 0x4000}, sim::Answer::fail(LIBUSB_ERROR_PIPE));  // the jump
  EXPECT_EQ(fx3_usbboot_download_Array(handle_, image.data(), int(image.size())), 0);
  EXPECT_TRUE(log.contains("KAVRIN|DOWNLOAD_FX3|fx3_usbboot_download_Array|Info: Ignored error in control transfer: -9\n"));
  const auto bytes = Fx3Bytes(Words(600, 6));
  // 600 words are 2400 bytes, hence 2048 and 352.
  EXPECT_EQ(Requests(), (std::vector<Sent>{Out(0xA0, 0x3000, 0x4000, Slice(bytes, 0, 2048)),
                                                Out(0xA0, 0x3800, 0x4000, Slice(bytes, 2048, 352)),
                                                Out(0xA0, 0x3000, 0x4000, {})}));
}

// Unlike the file download, this one returns the header checks' own codes. -4 stands for both a
// missing 'CY' and a wrong checksum: the data words 1 and 2 add up to 3, so the stated 4 is
// refused. A negative length counts as a bad size, -2.
TEST_F(Fx3Download, FromMemoryChecks) {
  const auto sound = Fx3File({{0x100, {1, 2}}}, 0x100);
  std::vector<uint8_t> too_large(kFx3MaxImageSize + 1, 0);
  too_large[0] = 'C';
  too_large[1] = 'Y';
  too_large[3] = 0xB0;
  const struct {
    std::vector<uint8_t> image;
    int length;
    int expected;
  } cases[] = {
      {too_large, int(too_large.size()), -2},
      {{'C', 'Y', 0x00, 0xB0}, -1, -2},
      {sound, int(sound.size()) - 1, -2},  // the checksum word is cut
      {{'X', 'Y', 0x00, 0xB0}, 4, -4},
      {Fx3File({{0x100, {1, 2}}}, 0x100, 4), int(sound.size()), -4},
      {{'C', 'Y', 0x01, 0xB0}, 4, -5},
      {{'C', 'Y', 0x00, 0x00}, 4, -6},
  };
  // The capture only keeps the expected error lines out of the test's output; the text is dropped.
  testing::internal::CaptureStderr();
  for (const auto &c : cases) EXPECT_EQ(fx3_usbboot_download_Array(handle_, c.image.data(), c.length), c.expected);
  testing::internal::GetCapturedStderr();
  // One look after the loop is enough, since no case may send anything.
  EXPECT_TRUE(Requests().empty());
}

}  // namespace
