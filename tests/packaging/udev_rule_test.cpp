// The udev rule (udev/60-kavrin.rules) against the IDs the SDK opens: the device table's camera
// and boot-loader IDs and every ID the firmware download takes for a waiting boot loader. A row
// added to either table without its line in the rule leaves that camera unopenable for a user
// who is not root; a line the SDK does not need opens someone else's device to that user.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "discovery/kavrin_devices.h"
#include "discovery/kavrin_firmware.h"

namespace {

// The rule's file name: udev reads the rules of all its folders in the order of their names.
const std::string kRuleFile = std::filesystem::path(KAVRIN_UDEV_RULE).filename();

struct UsbId {
  uint16_t vid;
  uint16_t pid;
  auto operator<=>(const UsbId &) const = default;
};

std::string Hex(UsbId id) {
  char text[16];
  std::snprintf(text, sizeof text, "%04x:%04x", id.vid, id.pid);
  return text;
}

// What the rule grants, read the way udev matches it: sysfs gives idVendor and idProduct as four
// lower-case hex digits, so any other spelling never matches and counts as malformed.
struct Rule {
  std::set<uint16_t> vendors;  // every product of the vendor
  std::set<UsbId> products;
  std::vector<std::string> malformed;  // lines that name an ID but cannot match it
  std::string access;                  // the assignments after LABEL="kavrin_access"

  bool Grants(UsbId id) const { return vendors.count(id.vid) != 0 || products.count(id) != 0; }
};

Rule ReadRule(const std::string &text) {
  static const std::regex vendor_line(R"re(ATTR\{idVendor\}=="([0-9a-f]{4})", GOTO="kavrin_access")re");
  static const std::regex product_line(
      R"re(ATTR\{idVendor\}=="([0-9a-f]{4})", ATTR\{idProduct\}=="([0-9a-f]{4})", GOTO="kavrin_access")re");
  Rule rule;
  std::istringstream in(text);
  std::string line;
  bool access_next = false;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (access_next) {
      rule.access = line;
      access_next = false;
      continue;
    }
    if (line == R"(LABEL="kavrin_access")") {
      access_next = true;
      continue;
    }
    if (line.find("idVendor") == std::string::npos && line.find("idProduct") == std::string::npos) continue;
    std::smatch m;
    auto number = [](const std::ssub_match &hex) { return static_cast<uint16_t>(std::stoul(hex.str(), nullptr, 16)); };
    if (std::regex_match(line, m, vendor_line)) {
      rule.vendors.insert(number(m[1]));
    } else if (std::regex_match(line, m, product_line)) {
      rule.products.insert({number(m[1]), number(m[2])});
    } else {
      rule.malformed.push_back(line);
    }
  }
  return rule;
}

Rule InstalledRule() {
  std::ifstream file(KAVRIN_UDEV_RULE);
  EXPECT_TRUE(file.is_open()) << KAVRIN_UDEV_RULE;
  std::stringstream text;
  text << file.rdbuf();
  return ReadRule(text.str());
}

// Every camera and boot-loader ID of the device table (its rows past the last model are zero).
std::set<UsbId> DeviceTableIds() {
  std::set<UsbId> ids;
  for (const kavdisc::DeviceRow &row : kavdisc::kDeviceTable) {
    if (row.vid == 0) continue;
    ids.insert({row.vid, row.pid});
    ids.insert({row.vid, row.loader_pid});
  }
  return ids;
}

// Every ID the firmware download gives an image to, asked of the download's own look-up for
// every vendor ID: rows that accept more than one vendor are covered whatever vendors they take.
std::set<UsbId> FirmwareDownloadIds() {
  std::set<uint16_t> pids;
  for (const kavdisc::BootLoaderRow &row : kavdisc::BootLoaderRows()) pids.insert(row.pid);
  std::set<UsbId> ids;
  for (uint16_t pid : pids) {
    for (uint32_t vid = 0; vid <= 0xFFFF; ++vid) {
      if (kavdisc::FindBootLoader(static_cast<uint16_t>(vid), pid) != nullptr) {
        ids.insert({static_cast<uint16_t>(vid), pid});
      }
    }
  }
  return ids;
}

TEST(UdevRule, ReadsEachLineAsUdevWouldMatchIt) {
  // Catches a check that passes lines udev never matches: upper-case digits, short numbers, a
  // product without its vendor, a line that does not lead to the access assignments.
  struct Case {
    const char *line;
    int vendors, products, malformed;
  };
  const Case cases[] = {
      {R"(ATTR{idVendor}=="1618", GOTO="kavrin_access")", 1, 0, 0},
      {R"(ATTR{idVendor}=="16c0", ATTR{idProduct}=="296d", GOTO="kavrin_access")", 0, 1, 0},
      {R"(ATTR{idVendor}=="16C0", ATTR{idProduct}=="296d", GOTO="kavrin_access")", 0, 0, 1},
      {R"(ATTR{idVendor}=="16c0", ATTR{idProduct}=="296D", GOTO="kavrin_access")", 0, 0, 1},
      {R"(ATTR{idVendor}=="618", GOTO="kavrin_access")", 0, 0, 1},
      {R"(ATTR{idProduct}=="296d", GOTO="kavrin_access")", 0, 0, 1},
      {R"(ATTR{idVendor}=="1618", GOTO="kavrin_end")", 0, 0, 1},
      {R"(ATTRS{idVendor}=="1618", GOTO="kavrin_access")", 0, 0, 1},
      {R"(# ATTR{idVendor}=="1618" in a comment)", 0, 0, 0},
  };
  for (const Case &c : cases) {
    const Rule rule = ReadRule(c.line);
    EXPECT_EQ(static_cast<int>(rule.vendors.size()), c.vendors) << c.line;
    EXPECT_EQ(static_cast<int>(rule.products.size()), c.products) << c.line;
    EXPECT_EQ(static_cast<int>(rule.malformed.size()), c.malformed) << c.line;
  }
  const Rule rule = ReadRule(R"(ATTR{idVendor}=="16c0", ATTR{idProduct}=="296d", GOTO="kavrin_access")");
  EXPECT_TRUE(rule.Grants({0x16C0, 0x296D}));
  EXPECT_FALSE(rule.Grants({0x16C0, 0x296C}));
  EXPECT_FALSE(rule.Grants({0x1618, 0x296D}));
}

TEST(UdevRule, GrantsEveryIdTheSdkOpens) {
  // Catches a camera or boot-loader row added to the device table or to the firmware
  // download without its line in the rule.
  const Rule rule = InstalledRule();
  EXPECT_EQ(rule.malformed, std::vector<std::string>{});
  const std::set<UsbId> table = DeviceTableIds();
  const std::set<UsbId> download = FirmwareDownloadIds();
  ASSERT_FALSE(table.empty());
  ASSERT_FALSE(download.empty());
  for (const UsbId &id : table) EXPECT_TRUE(rule.Grants(id)) << "device table ID " << Hex(id) << " not in " << kRuleFile;
  for (const UsbId &id : download) {
    EXPECT_TRUE(rule.Grants(id)) << "firmware download ID " << Hex(id) << " not in " << kRuleFile;
  }
}

TEST(UdevRule, GrantsNothingTheSdkDoesNotOpen) {
  // Catches a mistyped or stale line: it opens a device of another maker to the user and
  // leaves the intended one out.
  const Rule rule = InstalledRule();
  std::set<UsbId> opened = DeviceTableIds();
  opened.merge(FirmwareDownloadIds());
  std::set<uint16_t> vendors;
  for (const UsbId &id : opened) vendors.insert(id.vid);
  for (uint16_t vid : rule.vendors) {
    EXPECT_TRUE(vendors.count(vid)) << "vendor " << Hex({vid, 0}).substr(0, 4) << " has no row in the SDK";
  }
  for (const UsbId &id : rule.products) EXPECT_TRUE(opened.count(id)) << Hex(id) << " is not opened by the SDK";
}

TEST(UdevRule, GivesTheSeatUserAndPlugdevAccess) {
  // Catches assignments that grant nothing, and a file name that sorts after the rules that
  // turn the uaccess tag into the seat user's access (73-seat-late.rules).
  const Rule rule = InstalledRule();
  EXPECT_NE(rule.access.find(R"(TAG+="uaccess")"), std::string::npos) << rule.access;
  EXPECT_NE(rule.access.find(R"(GROUP="plugdev")"), std::string::npos) << rule.access;
  EXPECT_NE(rule.access.find(R"(MODE="0660")"), std::string::npos) << rule.access;
  EXPECT_LT(kRuleFile, std::string("73-seat-late.rules"));
}

}  // namespace
