// The README's list of cameras, made from the SDK's own tables: the device table (vendor and
// product IDs, boot-loader IDs), the type-code match (which models a product ID stands for),
// the factory (the class and identifier prefix of each model, and which go through the PCIe
// card) and the firmware download (the file a waiting boot loader gets). The camera objects
// are built once each to find the models whose device protocol the SDK does not carry.
//
//     readme_camera_table README.md           answers 0 when the README's list is the tables'
//     readme_camera_table --write README.md   puts the tables' list into the README
//
// The list lies between the two marker lines below; everything else of the README stays.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "cameras/placeholder/kavplaceholderbase.h"
#include "core/kavlog.h"
#include "discovery/kavrin_classes.h"
#include "discovery/kavrin_devices.h"
#include "discovery/kavrin_factory_table.h"
#include "discovery/kavrin_firmware.h"
#include "discovery/kavrin_match.h"

namespace {

using namespace kavdisc;

const std::string kBegin =
    "<!-- camera list: made from the SDK's tables by tests/readme/camera_table.cpp "
    "(readme_camera_table --write README.md); edit the tables, not the list -->";
const std::string kEnd = "<!-- end of the camera list -->";

std::string Hex4(uint32_t v) {
  char text[8];
  snprintf(text, sizeof text, "%04X", v & 0xFFFF);
  return text;
}
std::string UsbId(uint16_t vid, uint16_t pid) { return "`" + Hex4(vid) + ":" + Hex4(pid) + "`"; }

// The model a user sees: the identifier prefix up to its last '-' (what GetKAVRINModel
// answers); an array member's number stands as <n>.
std::string ModelName(const FactoryRow &row) {
  std::string prefix = row.prefix;
  if (!prefix.empty() && prefix.back() == '-') prefix.pop_back();
  if (const size_t n = prefix.find("%d"); n != std::string::npos) prefix.replace(n, 2, "<n>");
  return prefix;
}

// Whether the model's class carries no device protocol (each class built once to ask).
bool ListedOnly(const FactoryRow &row) {
  static std::map<std::string, bool> known;
  auto [it, added] = known.try_emplace(row.cls, false);
  if (added) {
    const CameraClass *cls = FindCameraClass(row.cls);
    std::unique_ptr<KAVBASE> camera(cls->make(row.args));
    it->second = dynamic_cast<KAVPLACEHOLDERBASE *>(camera.get()) != nullptr;
  }
  return it->second;
}

// The models one type code stands for, each with its family; codes without a class, and the
// generic camera of an unrecognised record, are left out.
struct Model {
  Family family;
  std::string text;
};

std::vector<Model> ModelsOfCode(int32_t code, bool with_colour) {
  std::vector<Model> out;
  for (const FactoryRow &row : kFactoryRows) {
    if (row.code != static_cast<uint32_t>(code)) continue;
    const CameraClass *cls = FindCameraClass(row.cls);
    if (cls == nullptr || cls->make == nullptr) continue;
    std::string text = ModelName(row);
    if (with_colour && row.choice.pcie_colour >= 0) text += row.choice.pcie_colour ? " (colour)" : " (monochrome)";
    if (row.choice.array != ArrayKind::kStandAlone) text += " (array member)";
    if (ListedOnly(row)) text += " (no protocol)";
    bool seen = false;
    for (const Model &m : out) seen = seen || m.text == text;
    if (!seen) out.push_back({row.family, text});
  }
  return out;
}

std::vector<int32_t> CodesOfProduct(const PidMatch &match) {
  std::vector<int32_t> codes;
  switch (match.kind) {
    case MatchKind::kFixed:
      codes.push_back(match.value);
      break;
    case MatchKind::kSeries:
      for (const RecordRule &rule : kRecordRules)
        if (rule.series == match.value && rule.result.outcome == Outcome::kCode) codes.push_back(rule.result.code);
      break;
    case MatchKind::kUsb2First:
      for (const Usb2Rule &rule : kFirstUsb2Rules) codes.push_back(rule.code);
      break;
    case MatchKind::kUsb2Second:
      for (const Usb2Rule &rule : kSecondUsb2Rules) codes.push_back(rule.code);
      break;
  }
  return codes;
}

std::string FirmwareText(const BootLoaderRow &row) {
  std::string text = "`" + std::string(row.image) + "`";
  if (row.then_image != nullptr) text += ", then `" + std::string(row.then_image) + "`";
  if (row.loader == FirmwareLoader::Fx2TwoStage) text += " (with `Vend_Ax.hex`)";
  return text;
}

std::string Join(const std::vector<std::string> &items) {
  std::string out;
  for (const std::string &s : items) out += (out.empty() ? "" : ", ") + s;
  return out;
}

struct UsbRow {
  std::vector<std::string> models;
  std::string loader = "—";
  std::string firmware = "—";
};

std::string List() {
  // USB cameras by family, then by vendor and product ID.
  std::map<Family, std::map<std::pair<uint16_t, uint16_t>, UsbRow>> usb;
  for (const DeviceRow &dev : kDeviceTable) {
    if (dev.vid == 0 && dev.pid == 0) continue;
    for (const PidMatch &match : kPidMatches) {
      if (match.pid != dev.pid || (match.only_vid != 0 && match.only_vid != dev.vid)) continue;
      for (int32_t code : CodesOfProduct(match)) {
        for (const Model &m : ModelsOfCode(code, false)) {
          UsbRow &row = usb[m.family][{dev.vid, dev.pid}];
          bool seen = false;
          for (const std::string &s : row.models) seen = seen || s == m.text;
          if (!seen) row.models.push_back(m.text);
          if (dev.loader_pid != dev.pid) {
            row.loader = UsbId(dev.vid, dev.loader_pid);
            if (const BootLoaderRow *boot = FindBootLoader(dev.vid, dev.loader_pid)) row.firmware = FirmwareText(*boot);
          }
        }
      }
    }
  }

  std::ostringstream out;
  const std::tuple<Family, const char *> usb_families[] = {
      {Family::kUsb3, "USB 3 cameras"},
      {Family::kUsb2Cmos, "USB 2 CMOS cameras"},
      {Family::kLegacy, "Older CCD cameras and other early models"},
  };
  for (const auto &[family, title] : usb_families) {
    out << "\n### " << title << "\n\n";
    out << "| Model | USB ID | Boot loader ID | Firmware for the boot loader |\n|---|---|---|---|\n";
    for (const auto &[ids, row] : usb[family])
      out << "| " << Join(row.models) << " | " << UsbId(ids.first, ids.second) << " | " << row.loader << " | "
          << row.firmware << " |\n";
  }

  // Cameras behind the PCIe card: their code is the vendor and product ID the card reports.
  std::map<uint32_t, std::vector<std::string>> pcie;
  for (const FactoryRow &row : kFactoryRows) {
    if (row.family != Family::kPcie) continue;
    std::vector<std::string> &models = pcie[row.code];
    for (const Model &m : ModelsOfCode(static_cast<int32_t>(row.code), true)) {
      bool seen = false;
      for (const std::string &s : models) seen = seen || s == m.text;
      if (!seen) models.push_back(m.text);
    }
  }
  out << "\n### Cameras behind the PCIe card\n\n";
  out << "| Model | Camera ID the card reports |\n|---|---|\n";
  for (const auto &[code, models] : pcie)
    out << "| " << Join(models) << " | " << UsbId(static_cast<uint16_t>(code >> 16), static_cast<uint16_t>(code))
        << " |\n";
  return out.str();
}

std::string ReadAll(const std::string &path, bool *ok) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  *ok = static_cast<bool>(in) || in.eof();
  return s.str();
}

}  // namespace

int main(int argc, char **argv) {
  const bool write = argc == 3 && std::string(argv[1]) == "--write";
  if (argc != 2 && !write) {
    std::cerr << "usage: " << argv[0] << " [--write] README.md\n";
    return 2;
  }
  const std::string path = argv[argc - 1];
  gl_msgEnable = false;  // the camera objects built to ask log their construction
  bool ok = false;
  const std::string readme = ReadAll(path, &ok);
  const size_t begin = readme.find(kBegin + "\n");
  const size_t end = readme.find(kEnd + "\n");
  if (!ok || begin == std::string::npos || end == std::string::npos || end < begin) {
    std::cerr << path << ": no camera list between the lines\n" << kBegin << "\n" << kEnd << "\n";
    return 1;
  }
  const size_t from = begin + kBegin.size() + 1;
  const std::string want = List() + "\n";
  if (readme.compare(from, end - from, want) == 0) return 0;
  if (!write) {
    std::cerr << path << ": the camera list differs from the SDK's tables. The tables' list:\n"
              << want << "\nRenew it with: " << argv[0] << " --write " << path << "\n";
    return 1;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << readme.substr(0, from) << want << readme.substr(end);
  return out ? 0 : 1;
}
