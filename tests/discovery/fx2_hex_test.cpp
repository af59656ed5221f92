// The checks of Intel HEX firmware text, apart from any device.
#include "discovery/fx2_hex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/firmware_files.h"

namespace {

using namespace kavdisc;
using kavtest::HexRecord;
using kavtest::kHexEnd;
using kavtest::Lines;

// Checks the Intel HEX reader at two levels: one line parsed into a record, then a whole text
// parsed into a list of records. The line tests cover accepted forms, refusals with their exact
// reasons, and records that end right at a memory boundary. The file tests cover where reading
// stops and which line an error names. Most input comes from HexRecord, which computes the
// checksum unless a test supplies one.
TEST(HexLine, FieldsOfADataRecord) {
  Fx2Record r;
  // Three data bytes at 0x0030, type 00. The bytes 03, 00, 30, 00, 02, 33 and 7A add up to 0xE2,
  // and the checksum 0x1E brings that to 0x100.
  ASSERT_EQ(fx2_parse_hex_line(":0300300002337A1E", r, nullptr), Fx2Line::Data);
  EXPECT_EQ(r.address, 0x0030);
  EXPECT_EQ(r.data, (std::vector<uint8_t>{0x02, 0x33, 0x7A}));
}

TEST(HexLine, LowerCaseDigitsReadLikeUpperCase) {
  std::string line = HexRecord(0xABCD, {0xEF, 0xA0, 0x5B});
  Fx2Record upper, lower;
  ASSERT_EQ(fx2_parse_hex_line(line, upper, nullptr), Fx2Line::Data);
  // The line becomes ":03abcd00efa05b9b", so lower-case letters occur in the address, the data and
  // the checksum alike.
  for (char &c : line) c = char(tolower(c));
  ASSERT_EQ(fx2_parse_hex_line(line, lower, nullptr), Fx2Line::Data);
  EXPECT_EQ(lower.address, 0xABCD);
  EXPECT_EQ(lower.data, upper.data);
}

// Trailing spaces and line ends are ignored, and a line holding nothing else is Blank, not Bad. A
// space before the colon is refused, as the table of bad records shows.
TEST(HexLine, LineEndsAndBlankLines) {
  Fx2Record r;
  EXPECT_EQ(fx2_parse_hex_line(":0300300002337A1E\r\n", r, nullptr), Fx2Line::Data);
  EXPECT_EQ(fx2_parse_hex_line(":0300300002337A1E  ", r, nullptr), Fx2Line::Data);
  EXPECT_EQ(fx2_parse_hex_line("", r, nullptr), Fx2Line::Blank);
  EXPECT_EQ(fx2_parse_hex_line("\r\n", r, nullptr), Fx2Line::Blank);
  EXPECT_EQ(fx2_parse_hex_line(kHexEnd, r, nullptr), Fx2Line::End);
}

TEST(HexLine, LongestRecord) {
  // 255 is the largest count the two-digit length field can express.
  const std::vector<uint8_t> data(255, 0x5A);
  Fx2Record r;
  ASSERT_EQ(fx2_parse_hex_line(HexRecord(0x1000, data), r, nullptr), Fx2Line::Data);
  EXPECT_EQ(r.data, data);
}

// Each of these would have sent bytes that the file does not hold.
TEST(HexLine, BadRecordsAreRefusedWithTheirReason) {
  const std::string good = HexRecord(0x4000, {1, 2, 3});  // ":03400000010203B4"
  // Rows carry the expected reason, so a line refused by the wrong check still fails the test. The
  // boundary rows overshoot by one byte: 0xFFFE + 3 and 0xFF02 + 255 both give 0x10001, while
  // 0x3FFE + 3 and 0x3F02 + 255 both give 0x4001.
  const struct {
    std::string line;
    std::string why;
  } cases[] = {
      {good.substr(1), "record does not start with ':'"},
      {" " + good, "record does not start with ':'"},
      {":", "record too short"},
      {":0340000001", "record shorter than its data length"},
      {good.substr(0, good.size() - 2), "record shorter than its data length"},
      {good.substr(0, good.size() - 1), "record shorter than its data length"},
      {good + "00", "characters after the record checksum"},
      {":0G400000010203B4", "not a hex digit"},
      {":034000000102X3B4", "not a hex digit"},
      {":03400000010203B", "record shorter than its data length"},
      {":03400000010203BZ", "not a hex digit"},
      {HexRecord(0x4000, {1, 2, 3}, 0x00, 0xB5), "record checksum mismatch"},
      {HexRecord(0x0000, {0x00, 0x00}, 0x04), "unsupported record type"},
      {HexRecord(0x0000, {0x10, 0x00}, 0x02), "unsupported record type"},
      {HexRecord(0x0000, {0, 0, 0, 0}, 0x03), "unsupported record type"},
      {HexRecord(0x0000, {}, 0x11), "unsupported record type"},
      // Bytes past 0xFFFF have no address; a record that starts in the internal RAM and
      // ends above it would go whole with the internal-RAM request.
      {HexRecord(0xFFFE, {1, 2, 3}), "record runs past the end of the 64 KiB address space"},
      {HexRecord(0xFF02, std::vector<uint8_t>(255, 7)), "record runs past the end of the 64 KiB address space"},
      {HexRecord(0x3FFE, {1, 2, 3}), "record spans the end of the internal RAM at 0x3FFF"},
      {HexRecord(0x3F02, std::vector<uint8_t>(255, 7)), "record spans the end of the internal RAM at 0x3FFF"},
  };
  for (const auto &c : cases) {
    Fx2Record r;
    const char *why = nullptr;
    EXPECT_EQ(fx2_parse_hex_line(c.line, r, &why), Fx2Line::Bad) << c.line;
    // If no reason was set, the comparison sees an empty string; building a std::string from a
    // null pointer would be undefined.
    EXPECT_EQ(std::string(why ? why : ""), c.why) << c.line;
  }
}

// Records that end exactly at the end of their RAM are whole records.
TEST(HexLine, RecordsReachingTheEndOfTheirRam) {
  Fx2Record r;
  // 0x3FFD + 3 is 0x4000, so the last byte lies at 0x3FFF, still inside the internal RAM.
  EXPECT_EQ(fx2_parse_hex_line(HexRecord(0x3FFD, {1, 2, 3}), r, nullptr), Fx2Line::Data);
  EXPECT_EQ(fx2_parse_hex_line(HexRecord(0x4000, {1, 2, 3}), r, nullptr), Fx2Line::Data);
  EXPECT_EQ(fx2_parse_hex_line(HexRecord(0xFFFD, {1, 2, 3}), r, nullptr), Fx2Line::Data);
  // Without data the record occupies no address, so even the last one is a valid start.
  EXPECT_EQ(fx2_parse_hex_line(HexRecord(0xFFFF, {}), r, nullptr), Fx2Line::Data);
  EXPECT_EQ(fx2_parse_hex_line(HexRecord(0xFF01, std::vector<uint8_t>(255, 7)), r, nullptr), Fx2Line::Data);
  EXPECT_EQ(fx2_parse_hex_line(HexRecord(0x3F01, std::vector<uint8_t>(255, 7)), r, nullptr), Fx2Line::Data);
}

TEST(HexFile, RecordsUpToTheEndRecord) {
  // The blank line adds no record, hence two in the image. The closing text has no colon and would
  // be refused if it were parsed, so success shows that reading stopped at the end record.
  const std::string text = Lines({HexRecord(0x0000, {1}), "", HexRecord(0x4000, {2, 3}), kHexEnd,
                                  "whatever follows the end record is never read"});
  Fx2HexImage image;
  Fx2HexError error;
  ASSERT_TRUE(fx2_parse_hex(text, image, error));
  ASSERT_EQ(image.records.size(), 2u);
  EXPECT_EQ(image.records[1].address, 0x4000);
  EXPECT_EQ(image.records[1].data, (std::vector<uint8_t>{2, 3}));
}

TEST(HexFile, WithoutEndRecordEndsAtTheLastLine) {
  Fx2HexImage image;
  Fx2HexError error;
  // The last line also lacks a newline, and must still be read.
  ASSERT_TRUE(fx2_parse_hex(HexRecord(0x10, {1}) + "\r\n" + HexRecord(0x20, {2}), image, error));
  EXPECT_EQ(image.records.size(), 2u);
}

TEST(HexFile, FirstBadLineIsNamed) {
  const std::string text =
      Lines({HexRecord(0x0000, {1}), HexRecord(0x0001, {2}, 0x00, 0x00), HexRecord(0x0002, {3}).substr(0, 9)});
  Fx2HexImage image;
  Fx2HexError error;
  // Lines two and three are both bad: the second carries checksum 00 where FC is right, the third
  // is cut off before its data. The error must name the earlier one, counting from 1.
  ASSERT_FALSE(fx2_parse_hex(text, image, error));
  EXPECT_EQ(error.line, 2u);
  EXPECT_STREQ(error.why, "record checksum mismatch");
}

}  // namespace
