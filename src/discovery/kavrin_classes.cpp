#include "discovery/kavrin_classes.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "cameras/kavold/kavne.h"
#include "cameras/kavold/kavvu.h"
#include "cameras/kavold/kavzi.h"
#include "cameras/kavgrivdizc/kavgrivdizc.h"
#include "cameras/placeholder/placeholder_models.h"
#include "cameras/duvkepe/duvkepe.h"
#include "cameras/kavdor/kavdor.h"

namespace kavdisc {

namespace {

// Grouped by camera family; each family's classes get their constructors here.
// clang-format off
constexpr CameraClass kCameraClasses[] = {
    // USB3 camera base: the generic camera for an unrecognised USB3 record.
    {"KAVGRIVCOMMON", nullptr},

    // First-generation USB3 cameras.
    {"KAVGRIVFEVM", nullptr},
    {"KAVGRIVGOMC", nullptr},
    {"KAVGRIVGKARM", nullptr},
    {"KAVFEVM", nullptr},
    {"KAVGRIVPIRC", nullptr},
    {"KAVGRIVGULC", nullptr},
    {"KAVGRIVFEVC", nullptr},
    {"KAVFEVC", nullptr},
    {"KAVRADM", nullptr},
    {"KAVRADC", nullptr},
    {"KAVGOMC", nullptr},
    {"KAVGULC", nullptr},
    {"KAVGRIVGULM", nullptr},
    {"KAVGULM", nullptr},
    {"KAVMABC", nullptr},
    {"KAVMABM", nullptr},
    {"KAVNAPC", nullptr},
    {"KAVGRIVRADBASE", nullptr},  // (bool)
    {"KAVLODC", nullptr},
    {"KAVKEMC", nullptr},
    {"KAVKEM", nullptr},
    {"KAVTAVC", nullptr},
    {"VESPANOGF", nullptr},
    {"KAVGOSC", nullptr},
    {"KAVFEMC", nullptr},

    // FPGA-command USB3 cameras.
    {"KAVGRIVBOZC", nullptr},
    {"KAVGRIVZOZ", nullptr},
    {"KAVKEMA", nullptr},      // (bool)
    {"KAVGRIVTAZ", nullptr},   // (bool)
    {"KAVGRIVZIK", nullptr},
    {"KAVTOVA", nullptr},
    {"KAVGRIVPEM", nullptr},
    {"KAVGRIVVOP", nullptr},   // (bool)
    {"KAVGRIVKIT", nullptr},   // (bool)
    {"KAVGRIVMUK", nullptr},   // (bool, bool)
    {"KAVGRIVLEK", nullptr},   // (bool)
    {"KAVVESPANOZ", nullptr},  // (bool)

    // Cooled CMOS cameras.
    {"KAVSISE", nullptr},
    {"KAVTAMU", nullptr},
    {"KAVBOS", nullptr},
    {"KAVNIVC", nullptr},    // (bool, bool)
    {"KAVVOFC", nullptr},
    {"KAVNOV", nullptr},
    {"KAVFUB", nullptr},
    {"KAVGIDC", nullptr},    // (bool)
    {"KAVFEGM", nullptr},
    {"KAVFEGMT", nullptr},
    {"KAVGRIVLAZ", nullptr},
    {"KAVNADPRO", nullptr},  // (bool, bool)
    {"KAVFIM", nullptr},
    {"KAVZON", nullptr},     // (bool, bool)
    {"KAVKUT", nullptr},
    {"KAVKEV", nullptr},
    {"KAVVOP", nullptr},     // (bool)

    // Cooled scientific cameras with GPS and trigger.
    {"KAVLIFU", nullptr},
    {"KAVZOS", nullptr},
    {"KAVMOVU", nullptr},
    {"KAVPOFA", nullptr},  // (bool)
    {"KAVPOV", nullptr},
    {"KAVFUBPRO", nullptr},
    {"KAVBULIL", nullptr},
    {"KAVGOLT", nullptr},
    {"KAVTUB", nullptr},

    // Large-format and full-frame scientific cameras.
    {"KAVKUPRO", nullptr},
    {"KAVMOMU", nullptr},      // (bool)
    {"KAVFUP", nullptr},
    {"KAVNENC", nullptr},
    {"KAVNENM", nullptr},      // (int, int)
    {"KAVFUPCODRA", nullptr},  // (int, int)
    {"KAVFUPMODRA", nullptr},  // (int, int)
    {"KAVSISEPRO", nullptr},
    {"KAVMOGM", nullptr},
    {"KAVMOGC", nullptr},

    // USB2 CMOS cameras.
    {"KAVFENK_C", nullptr},
    {"KAVDOR", [](const CameraArgs &) -> KAVBASE * { return new KAVDOR(); }},
    {"KAVFENK_M", nullptr},
    {"KAVBOSK", nullptr},
    {"KAVMIRT_C", nullptr},
    {"VESPANOTS_M", nullptr},
    {"VESPANOTS_C", nullptr},
    {"KAVNUSM_C", nullptr},
    {"VESPANOTF_M", nullptr},
    {"KAVMIRT_M", nullptr},
    {"KAVDOVK_C", nullptr},
    {"VORENTALIS", nullptr},
    {"DUVKEPE", [](const CameraArgs &) -> KAVBASE * { return new DUVKEPE(); }},

    // Legacy CCD and other camera models.
    {"ZORPEL", nullptr},
    {"KAVZI", [](const CameraArgs &) -> KAVBASE * { return new KAVZI(); }},
    {"KAVNE", [](const CameraArgs &) -> KAVBASE * { return new KAVNE(); }},
    {"KAVZL", nullptr},
    {"KAVLI", nullptr},
    {"KAVKA", nullptr},
    {"KAVNS", nullptr},
    {"KAVZPRO", nullptr},
    {"KAVDA", nullptr},
    {"KAVVU", [](const CameraArgs &) -> KAVBASE * { return new KAVVU(); }},
    {"DUVAP", nullptr},
    {"KAVG", nullptr},
    {"KAVZ", nullptr},
    {"BRUNDAVEX", [](const CameraArgs &) -> KAVBASE * { return new BRUNDAVEX(); }},
    {"KAVDEMAS", nullptr},
    {"KAVT", nullptr},
    {"KAVL", nullptr},
    {"KAVSPRO", nullptr},
    {"DUVOH", nullptr},
    {"KAVRA", nullptr},
    {"KAVFA", nullptr},
    {"KAVPIA", nullptr},
    {"KAVPONUMA", nullptr},
    {"KAVSO", nullptr},
    {"KAVNT", nullptr},
    {"KAVSI", nullptr},
    {"BRUNDAKOL", [](const CameraArgs &) -> KAVBASE * { return new BRUNDAKOL(); }},
    {"KAVREPABG", [](const CameraArgs &) -> KAVBASE * { return new KAVREPABG(); }},
    {"KAVDEMASG", [](const CameraArgs &) -> KAVBASE * { return new KAVDEMASG(); }},
    {"KAVGRIVDIZC", [](const CameraArgs &) -> KAVBASE * { return new KAVGRIVDIZC(); }},
    {"KAVNOLA", nullptr},
    {"KAVLANULA", nullptr},
    {"KAVROMOLAAD", nullptr},
    {"KAVVI", nullptr},
    {"KAVMEVG", [](const CameraArgs &) -> KAVBASE * { return new KAVMEVG(); }},
    {"KAVFEGX", [](const CameraArgs &) -> KAVBASE * { return new KAVFEGX(); }},
    {"KAVSAGX", [](const CameraArgs &) -> KAVBASE * { return new KAVSAGX(); }},
    {"KAVMEVA", nullptr},
    {"KAVFIVETA", nullptr},
};
// clang-format on

}  // namespace

std::span<const CameraClass> CameraClasses() { return kCameraClasses; }

const CameraClass *FindCameraClass(std::string_view name) {
  for (const CameraClass &cls : kCameraClasses) {
    if (name == cls.name) return &cls;
  }
  return nullptr;
}

namespace {

// Read by the scans (also on the hot-plug thread), written by whoever adds a type.
std::mutex added_mutex;
std::vector<AddedCameraType> &Added() {
  static std::vector<AddedCameraType> added;
  return added;
}

template <class Match>
std::optional<AddedCameraType> FindAdded(Match match) {
  std::lock_guard<std::mutex> lock(added_mutex);
  auto it = std::find_if(Added().begin(), Added().end(), match);
  if (it == Added().end()) return std::nullopt;
  return *it;
}

}  // namespace

void AddCameraType(const AddedCameraType &type) {
  std::lock_guard<std::mutex> lock(added_mutex);
  std::erase_if(Added(), [&](const AddedCameraType &t) {
    return (t.vid == type.vid && t.pid == type.pid) || t.code == type.code;
  });
  Added().push_back(type);
}

void ClearAddedCameraTypes() {
  std::lock_guard<std::mutex> lock(added_mutex);
  Added().clear();
}

std::optional<AddedCameraType> FindAddedCameraType(uint16_t vid, uint16_t pid) {
  return FindAdded([&](const AddedCameraType &t) { return t.vid == vid && t.pid == pid; });
}

std::optional<AddedCameraType> FindAddedCameraCode(uint32_t code) {
  return FindAdded([&](const AddedCameraType &t) { return static_cast<uint32_t>(t.code) == code; });
}

}  // namespace kavdisc
