/*
 * Maps camera class names to functions that construct them, and keeps a second, changeable list of
 * camera types registered while the process runs. The factory gets a class name from its own rows
 * and looks it up here, but a registered type with the same code takes the place of that result.
 * The name table is constant and can be read from several threads without a lock. The registered
 * list is shared between threads, so the functions that search or change it hold one mutex, and
 * lookups hand out copies rather than pointers into the list.
 */
#include "discovery/kavrin_classes.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "cameras/kavabase/kavabase_models.h"
#include "cameras/kavold/duvap.h"
#include "cameras/kavold/kavg.h"
#include "cameras/kavold/kavl.h"
#include "cameras/kavold/kavne.h"
#include "cameras/kavold/kavspro.h"
#include "cameras/kavold/kavda.h"
#include "cameras/kavold/kavka.h"
#include "cameras/kavold/kavli.h"
#include "cameras/kavold/kavns.h"
#include "cameras/kavold/kavnt.h"
#include "cameras/kavold/kavra.h"
#include "cameras/kavold/kavvi.h"
#include "cameras/kavold/duvoh.h"
#include "cameras/kavold/kavt.h"
#include "cameras/kavold/kavvu.h"
#include "cameras/kavold/kavz.h"
#include "cameras/kavold/kavzi.h"
#include "cameras/kavold/kavzl.h"
#include "cameras/kavold/kavzpro.h"
#include "cameras/gkar/kavgrivgkarm.h"
#include "cameras/gom/kavgomc.h"
#include "cameras/gom/kavgrivgomc.h"
#include "cameras/dizc/kavgrivdizc.h"
#include "cameras/gul/kavgrivgul_models.h"
#include "cameras/bozc/kavgrivbozc_models.h"
#include "cameras/bozc/kavkema.h"
#include "cameras/bos/kavbos.h"
#include "cameras/bos/kavfim.h"
#include "cameras/kut/kavkev.h"
#include "cameras/kut/kavkut.h"
#include "cameras/bos/kavzon.h"
#include "cameras/fup/kavfup.h"
#include "cameras/kupro/kavkupro.h"
#include "cameras/momu/kavmomu.h"
#include "cameras/sise/kavsise.h"
#include "cameras/pov/kavpov.h"
#include "cameras/zos/kavmovu.h"
#include "cameras/zos/kavzos.h"
#include "cameras/sise/kavtamu.h"
#include "cameras/sisepro/kavsisepro.h"
#include "cameras/pem/kavgrivkit.h"
#include "cameras/pem/kavgrivmuk.h"
#include "cameras/pem/kavgrivvop.h"
#include "cameras/pem/kavtova.h"
#include "cameras/pem/vespanoz.h"
#include "cameras/pem/kavgrivpem.h"
#include "cameras/fem/kavgrivfembase.h"
#include "cameras/gos/kavgosc.h"
#include "cameras/mab/kavmab.h"
#include "cameras/tav/kavtavc.h"
#include "cameras/nap/kavnapc.h"
#include "cameras/kem/kavkem.h"
#include "cameras/nen/kavgolt.h"
#include "cameras/mog/kavmogc.h"
#include "cameras/mog/kavmogm.h"
#include "cameras/nen/kavnenc.h"
#include "cameras/nen/kavnenm.h"
#include "cameras/fupodra/kavfupcodra.h"
#include "cameras/fupodra/kavfupmodra.h"
#include "cameras/nivc/kavfegm.h"
#include "cameras/nivc/kavfub.h"
#include "cameras/nivc/kavgidc.h"
#include "cameras/nadpro/kavnadpro.h"
#include "cameras/lifu/kavlifu.h"
#include "cameras/nivc/kavgrivlaz.h"
#include "cameras/nivc/kavnivc.h"
#include "cameras/nivc/kavnov.h"
#include "cameras/nivc/kavvofc.h"
#include "cameras/vop/kavvop.h"
#include "cameras/lod/kavlodc.h"
#include "cameras/pir/kavgrivpirc.h"
#include "cameras/pofa/kavpofa.h"
#include "cameras/rad/kavgrivradbase.h"
#include "cameras/rad/kavgrivradcoolbase.h"
#include "cameras/regwrite/kavdemas.h"
#include "cameras/regwrite/kavromolaad.h"
#include "cameras/placeholder/placeholder_models.h"
#include "cameras/duvkepe/duvkepe.h"
#include "cameras/kavdor/kavbosk.h"
#include "cameras/kavdor/kavdor.h"
#include "cameras/fev/kavfev_models.h"
#include "cameras/kavfenk/kavfenk_m.h"
#include "cameras/kavfenk/kavfenkc.h"
#include "cameras/kavfenk/vorentalis.h"
#include "cameras/vespanot/vespanot_models.h"
#include "cameras/vespanot/vespanots_c.h"
#include "cameras/kavdor/kavdovkc.h"
#include "cameras/kavdor/kavmirt_c.h"
#include "cameras/kavdor/kavmirt_m.h"
#include "cameras/kavdor/kavnusm_c.h"
#include "usb3/kavgrivcommon.h"

namespace kavdisc {

namespace {

// Grouped by camera family; each family's classes get their constructors here.
// clang-format off
constexpr CameraClass kCameraClasses[] = {
    // USB3 camera base: the generic camera for an unrecognised USB3 record.
    {"KAVGRIVCOMMON", [](const CameraArgs &) -> KAVBASE * { return new KAVGRIVCOMMON(); }},

    // First-generation USB3 cameras.
    {"KAVGRIVFEVM", [](const CameraArgs &) -> KAVBASE * { return new KAVGRIVFEVM(); }},
    {"KAVGRIVGOMC", [](const CameraArgs &) -> KAVBASE * { return new KAVGRIVGOMC(); }},
    {"KAVGRIVGKARM", [](const CameraArgs &) -> KAVBASE * { return new KAVGRIVGKARM(); }},
    {"KAVFEVM", [](const CameraArgs &) -> KAVBASE * { return new KAVFEVM(); }},
    {"KAVGRIVPIRC", [](const CameraArgs &) -> KAVBASE * { return new KAVGRIVPIRC(); }},
    {"KAVGRIVGULC", [](const CameraArgs &) -> KAVBASE * { return new KAVGRIVGULC(); }},
    {"KAVGRIVFEVC", [](const CameraArgs &) -> KAVBASE * { return new KAVGRIVFEVC(); }},
    {"KAVFEVC", [](const CameraArgs &) -> KAVBASE * { return new KAVFEVC(); }},
    {"KAVRADM", [](const CameraArgs &) -> KAVBASE * { return new KAVRADM(); }},
    {"KAVRADC", [](const CameraArgs &) -> KAVBASE * { return new KAVRADC(); }},
    {"KAVGOMC", [](const CameraArgs &) -> KAVBASE * { return new KAVGOMC(); }},
    {"KAVGULC", [](const CameraArgs &) -> KAVBASE * { return new KAVGULC(); }},
    {"KAVGRIVGULM", [](const CameraArgs &) -> KAVBASE * { return new KAVGRIVGULM(); }},
    {"KAVGULM", [](const CameraArgs &) -> KAVBASE * { return new KAVGULM(); }},
    {"KAVMABC", [](const CameraArgs &) -> KAVBASE * { return new KAVMABC(); }},
    {"KAVMABM", [](const CameraArgs &) -> KAVBASE * { return new KAVMABM(); }},
    {"KAVNAPC", [](const CameraArgs &) -> KAVBASE * { return new KAVNAPC(); }},
    {"KAVGRIVRADBASE", [](const CameraArgs &a) -> KAVBASE * { return new KAVGRIVRADBASE(a.a != 0); }},
    {"KAVLODC", [](const CameraArgs &) -> KAVBASE * { return new KAVLODC(); }},
    {"KAVKEMC", [](const CameraArgs &) -> KAVBASE * { return new KAVKEMC(); }},
    {"KAVKEM", [](const CameraArgs &) -> KAVBASE * { return new KAVKEM(); }},
    {"KAVTAVC", [](const CameraArgs &) -> KAVBASE * { return new KAVTAVC(); }},
    {"VESPANOGF", [](const CameraArgs &) -> KAVBASE * { return new VESPANOGF(); }},
    {"KAVGOSC", [](const CameraArgs &) -> KAVBASE * { return new KAVGOSC(); }},
    {"KAVFEMC", [](const CameraArgs &) -> KAVBASE * { return new KAVFEMC(); }},

    // FPGA-command USB3 cameras.
    {"KAVGRIVBOZC", [](const CameraArgs &) -> KAVBASE * { return new KAVGRIVBOZC(); }},
    {"KAVGRIVZOZ", [](const CameraArgs &) -> KAVBASE * { return new KAVGRIVZOZ(); }},
    {"KAVKEMA", [](const CameraArgs &a) -> KAVBASE * { return new KAVKEMA(a.a != 0); }},
    {"KAVGRIVTAZ", [](const CameraArgs &a) -> KAVBASE * { return new KAVGRIVTAZ(a.a != 0); }},
    {"KAVGRIVZIK", [](const CameraArgs &) -> KAVBASE * { return new KAVGRIVZIK(); }},
    {"KAVTOVA", [](const CameraArgs &) -> KAVBASE * { return new KAVTOVA(); }},
    {"KAVGRIVPEM", [](const CameraArgs &) -> KAVBASE * { return new KAVGRIVPEM(); }},
    {"KAVGRIVVOP", [](const CameraArgs &a) -> KAVBASE * { return new KAVGRIVVOP(a.a != 0); }},
    {"KAVGRIVKIT", [](const CameraArgs &a) -> KAVBASE * { return new KAVGRIVKIT(a.a != 0); }},
    {"KAVGRIVMUK", [](const CameraArgs &a) -> KAVBASE * { return new KAVGRIVMUK(a.a != 0, a.b != 0); }},
    {"KAVGRIVLEK", [](const CameraArgs &a) -> KAVBASE * { return new KAVGRIVLEK(a.a != 0); }},
    {"KAVVESPANOZ", [](const CameraArgs &a) -> KAVBASE * { return new KAVVESPANOZ(a.a != 0); }},

    // Cooled CMOS cameras.
    {"KAVSISE", [](const CameraArgs &) -> KAVBASE * { return new KAVSISE(); }},
    {"KAVTAMU", [](const CameraArgs &) -> KAVBASE * { return new KAVTAMU(); }},
    {"KAVBOS", [](const CameraArgs &) -> KAVBASE * { return new KAVBOS(); }},
    {"KAVNIVC", [](const CameraArgs &a) -> KAVBASE * { return new KAVNIVC(a.a != 0, a.b != 0); }},
    {"KAVVOFC", [](const CameraArgs &) -> KAVBASE * { return new KAVVOFC(); }},
    {"KAVNOV", [](const CameraArgs &) -> KAVBASE * { return new KAVNOV(); }},
    {"KAVFUB", [](const CameraArgs &) -> KAVBASE * { return new KAVFUB(); }},
    {"KAVGIDC", [](const CameraArgs &a) -> KAVBASE * { return new KAVGIDC(a.a != 0); }},
    {"KAVFEGM", [](const CameraArgs &) -> KAVBASE * { return new KAVFEGM(); }},
    {"KAVFEGMT", [](const CameraArgs &) -> KAVBASE * { return new KAVFEGMT(); }},
    {"KAVGRIVLAZ", [](const CameraArgs &) -> KAVBASE * { return new KAVGRIVLAZ(); }},
    {"KAVNADPRO", [](const CameraArgs &a) -> KAVBASE * { return new KAVNADPRO(a.a != 0, a.b != 0); }},
    {"KAVFIM", [](const CameraArgs &) -> KAVBASE * { return new KAVFIM(); }},
    {"KAVZON", [](const CameraArgs &a) -> KAVBASE * { return new KAVZON(a.a != 0, a.b != 0); }},
    {"KAVKUT", [](const CameraArgs &) -> KAVBASE * { return new KAVKUT(); }},
    {"KAVKEV", [](const CameraArgs &) -> KAVBASE * { return new KAVKEV(); }},
    {"KAVVOP", [](const CameraArgs &a) -> KAVBASE * { return new KAVVOP(a.a != 0); }},

    // Cooled scientific cameras with GPS and trigger.
    {"KAVLIFU", [](const CameraArgs &) -> KAVBASE * { return new KAVLIFU(); }},
    {"KAVZOS", [](const CameraArgs &) -> KAVBASE * { return new KAVZOS(); }},
    {"KAVMOVU", [](const CameraArgs &) -> KAVBASE * { return new KAVMOVU(); }},
    {"KAVPOFA", [](const CameraArgs &a) -> KAVBASE * { return new KAVPOFA(a.a != 0); }},
    {"KAVPOV", [](const CameraArgs &) -> KAVBASE * { return new KAVPOV(); }},
    {"KAVFUBPRO", [](const CameraArgs &) -> KAVBASE * { return new KAVFUBPRO(); }},
    {"KAVBULIL", [](const CameraArgs &) -> KAVBASE * { return new KAVBULIL(); }},
    {"KAVGOLT", [](const CameraArgs &) -> KAVBASE * { return new KAVGOLT(); }},
    {"KAVTUB", [](const CameraArgs &) -> KAVBASE * { return new KAVTUB(); }},

    // Large-format and full-frame scientific cameras.
    {"KAVKUPRO", [](const CameraArgs &) -> KAVBASE * { return new KAVKUPRO(); }},
    {"KAVMOMU", [](const CameraArgs &a) -> KAVBASE * { return new KAVMOMU(a.a != 0); }},
    {"KAVFUP", [](const CameraArgs &) -> KAVBASE * { return new KAVFUP(); }},
    {"KAVNENC", [](const CameraArgs &) -> KAVBASE * { return new KAVNENC(); }},
    {"KAVNENM", [](const CameraArgs &a) -> KAVBASE * { return new KAVNENM(a.a, a.b); }},
    {"KAVFUPCODRA", [](const CameraArgs &a) -> KAVBASE * { return new KAVFUPCODRA(a.a, a.b); }},
    {"KAVFUPMODRA", [](const CameraArgs &a) -> KAVBASE * { return new KAVFUPMODRA(a.a, a.b); }},
    {"KAVSISEPRO", [](const CameraArgs &) -> KAVBASE * { return new KAVSISEPRO(); }},
    {"KAVMOGM", [](const CameraArgs &) -> KAVBASE * { return new KAVMOGM(); }},
    {"KAVMOGC", [](const CameraArgs &) -> KAVBASE * { return new KAVMOGC(); }},

    // USB2 CMOS cameras.
    {"KAVFENK_C", [](const CameraArgs &) -> KAVBASE * { return new KAVFENK_C(); }},
    {"KAVDOR", [](const CameraArgs &) -> KAVBASE * { return new KAVDOR(); }},
    {"KAVFENK_M", [](const CameraArgs &) -> KAVBASE * { return new KAVFENK_M(); }},
    {"KAVBOSK", [](const CameraArgs &) -> KAVBASE * { return new KAVBOSK(); }},
    {"KAVMIRT_C", [](const CameraArgs &) -> KAVBASE * { return new KAVMIRT_C(); }},
    {"VESPANOTS_M", [](const CameraArgs &) -> KAVBASE * { return new VESPANOTS_M(); }},
    {"VESPANOTS_C", [](const CameraArgs &) -> KAVBASE * { return new VESPANOTS_C(); }},
    {"KAVNUSM_C", [](const CameraArgs &) -> KAVBASE * { return new KAVNUSM_C(); }},
    {"VESPANOTF_M", [](const CameraArgs &) -> KAVBASE * { return new VESPANOTF_M(); }},
    {"KAVMIRT_M", [](const CameraArgs &) -> KAVBASE * { return new KAVMIRT_M(); }},
    {"KAVDOVK_C", [](const CameraArgs &) -> KAVBASE * { return new KAVDOVK_C(); }},
    {"VORENTALIS", [](const CameraArgs &) -> KAVBASE * { return new VORENTALIS(); }},
    {"DUVKEPE", [](const CameraArgs &) -> KAVBASE * { return new DUVKEPE(); }},

    // Legacy CCD and other camera models.
    {"ZORPEL", [](const CameraArgs &) -> KAVBASE * { return new ZORPEL(); }},
    {"KAVZI", [](const CameraArgs &) -> KAVBASE * { return new KAVZI(); }},
    {"KAVNE", [](const CameraArgs &) -> KAVBASE * { return new KAVNE(); }},
    {"KAVZL", [](const CameraArgs &) -> KAVBASE * { return new KAVZL(); }},
    {"KAVLI", [](const CameraArgs &) -> KAVBASE * { return new KAVLI(); }},
    {"KAVKA", [](const CameraArgs &) -> KAVBASE * { return new KAVKA(); }},
    {"KAVNS", [](const CameraArgs &) -> KAVBASE * { return new KAVNS(); }},
    {"KAVZPRO", [](const CameraArgs &) -> KAVBASE * { return new KAVZPRO(); }},
    {"KAVDA", [](const CameraArgs &) -> KAVBASE * { return new KAVDA(); }},
    {"KAVVU", [](const CameraArgs &) -> KAVBASE * { return new KAVVU(); }},
    {"DUVAP", [](const CameraArgs &) -> KAVBASE * { return new DUVAP(); }},
    {"KAVG", [](const CameraArgs &) -> KAVBASE * { return new KAVG(); }},
    {"KAVZ", [](const CameraArgs &) -> KAVBASE * { return new KAVZ(); }},
    {"BRUNDAVEX", [](const CameraArgs &) -> KAVBASE * { return new BRUNDAVEX(); }},
    {"KAVDEMAS", [](const CameraArgs &) -> KAVBASE * { return new KAVDEMAS(); }},
    {"KAVT", [](const CameraArgs &) -> KAVBASE * { return new KAVT(); }},
    {"KAVL", [](const CameraArgs &) -> KAVBASE * { return new KAVL(); }},
    {"KAVSPRO", [](const CameraArgs &) -> KAVBASE * { return new KAVSPRO(); }},
    {"DUVOH", [](const CameraArgs &) -> KAVBASE * { return new DUVOH(); }},
    {"KAVRA", [](const CameraArgs &) -> KAVBASE * { return new KAVRA(); }},
    {"KAVFA", [](const CameraArgs &) -> KAVBASE * { return new KAVFA(); }},
    {"KAVPIA", [](const CameraArgs &) -> KAVBASE * { return new KAVPIA(); }},
    {"KAVPONUMA", [](const CameraArgs &) -> KAVBASE * { return new KAVPONUMA(); }},
    {"KAVSO", [](const CameraArgs &) -> KAVBASE * { return new KAVSO(); }},
    {"KAVNT", [](const CameraArgs &) -> KAVBASE * { return new KAVNT(); }},
    {"KAVSI", [](const CameraArgs &) -> KAVBASE * { return new KAVSI(); }},
    {"BRUNDAKOL", [](const CameraArgs &) -> KAVBASE * { return new BRUNDAKOL(); }},
    {"KAVREPABG", [](const CameraArgs &) -> KAVBASE * { return new KAVREPABG(); }},
    {"KAVDEMASG", [](const CameraArgs &) -> KAVBASE * { return new KAVDEMASG(); }},
    {"KAVGRIVDIZC", [](const CameraArgs &) -> KAVBASE * { return new KAVGRIVDIZC(); }},
    {"KAVNOLA", [](const CameraArgs &) -> KAVBASE * { return new KAVNOLA(); }},
    {"KAVLANULA", [](const CameraArgs &) -> KAVBASE * { return new KAVLANULA(); }},
    {"KAVROMOLAAD", [](const CameraArgs &) -> KAVBASE * { return new KAVROMOLAAD(); }},
    {"KAVVI", [](const CameraArgs &) -> KAVBASE * { return new KAVVI(); }},
    {"KAVMEVG", [](const CameraArgs &) -> KAVBASE * { return new KAVMEVG(); }},
    {"KAVFEGX", [](const CameraArgs &) -> KAVBASE * { return new KAVFEGX(); }},
    {"KAVSAGX", [](const CameraArgs &) -> KAVBASE * { return new KAVSAGX(); }},
    {"KAVMEVA", [](const CameraArgs &) -> KAVBASE * { return new KAVMEVA(); }},
    {"KAVFIVETA", [](const CameraArgs &) -> KAVBASE * { return new KAVFIVETA(); }},
};
// clang-format on

}  // namespace

// The span covers a constexpr array with static storage, so it stays valid for the whole run and
// nobody has to free it. Types registered with AddCameraType are not part of it. Walking the span
// constructs nothing: a camera comes into being when a row's `make` is called, which does a `new`
// and leaves the object to its caller.
std::span<const CameraClass> CameraClasses() { return kCameraClasses; }

// Finds a row by its exact class name: KAVFENK_C and KAVFENK_M are different rows, and KAVFENK
// alone finds neither. The first hit ends the search, so a second row with the same name would
// never be reached. The answer points into the constant table, so it may be kept and must not be
// deleted. A hit says that the name has a row; a null `make` is for the caller to deal with.
const CameraClass *FindCameraClass(std::string_view name) {
  for (const CameraClass &cls : kCameraClasses) {
    // Comparing a string_view with the row's C string compares the characters, not the addresses,
    // so a name built at run time matches as well as a literal. The row's name must not be null,
    // because its length is taken here.
    if (name == cls.name) return &cls;
  }
  // Build in the factory treats null as a type code without a class and answers -1, unless a
  // registered type has that code.
  return nullptr;
}

namespace {

// Read by the scans (also on the hot-plug thread), written by whoever adds a type.
std::mutex added_mutex;
// Never destroyed: a scan (the hot-plug listener's, or a program's own destructor's) may search
// it while the process ends.
std::vector<AddedCameraType> &Added() {
  // The static is a pointer, and the end of a pointer's life does nothing to what it points at, so
  // the vector on the heap outlives the static destructors. The language runs this initialiser
  // once, even when two threads arrive together. That does not guard the vector's contents, which
  // is what added_mutex is for.
  static std::vector<AddedCameraType> *const added = new std::vector<AddedCameraType>;
  // The reference leads to the live vector, so a caller must hold added_mutex while using it and
  // must not keep it, or an iterator from it, after unlocking: another thread's push_back may move
  // the elements.
  return *added;
}

// Shared search behind both lookups: `match` tests one entry, and the answer is a copy of the
// first that passes, or nullopt. A pointer would dangle once a replacement erased the entry or the
// vector grew. `match` runs with the mutex held, so it must not call a function that locks it
// again; std::mutex is not recursive.
template <class Match>
std::optional<AddedCameraType> FindAdded(Match match) {
  std::lock_guard<std::mutex> lock(added_mutex);
  // Goes through the list in order of registration. AddCameraType keeps ID pairs and codes unique,
  // so for either lookup at most one entry can match and the order does not affect the answer.
  auto it = std::find_if(Added().begin(), Added().end(), match);
  if (it == Added().end()) return std::nullopt;
  return *it;
}

}  // namespace

// Registers a type so that it can be found by its IDs and by its code, and drops whatever already
// uses either. With entries (vid 1, pid 2, code 10) and (vid 3, pid 4, code 20), adding (1, 2, 20)
// removes both, the first for its IDs and the second for its code, and leaves one entry. Nothing
// is compared with the fixed tables: a code that has a factory row may be registered, and Build
// then prefers the registered type.
void AddCameraType(const AddedCameraType &type) {
  // One lock spans the erase and the push, so a lookup on another thread cannot fall into the gap
  // where the old entry is gone and the new one is not yet there.
  std::lock_guard<std::mutex> lock(added_mutex);
  std::erase_if(Added(), [&](const AddedCameraType &t) {
    // Both IDs must agree for a match by device, whereas the code alone is enough. An entry that
    // shares just the vid, as another camera of the same maker would, stays.
    return (t.vid == type.vid && t.pid == type.pid) || t.code == type.code;
  });
  // Comes after the erase, whose test would also match the new entry. The struct is copied, so the
  // caller's object may go away, but the text behind `prefix` may not, because just its pointer is
  // copied.
  Added().push_back(type);
}

// Empties the registered list and leaves the constant class table as it is. Afterwards a
// registered code falls back to its factory row, if it has one. A scan on another thread that has
// already taken its copy carries on with it, so that copy's `make` and `prefix` must stay usable
// until the scan is through.
void ClearAddedCameraTypes() {
  std::lock_guard<std::mutex> lock(added_mutex);
  Added().clear();
}

// Looks a type up by its device's IDs. The parameters are 16 bits wide, so a caller with wider
// values has to check the range before narrowing them, as IsCameraPair does: 0x10001 cut to 16
// bits would be 1 and could hit the wrong type.
std::optional<AddedCameraType> FindAddedCameraType(uint16_t vid, uint16_t pid) {
  return FindAdded([&](const AddedCameraType &t) { return t.vid == vid && t.pid == pid; });
}

// Looks a type up by its type code, the key the factory has in hand. Build asks here after
// searching its own rows and lets a hit override them.
std::optional<AddedCameraType> FindAddedCameraCode(uint32_t code) {
  // Codes are stored signed but passed unsigned. The cast keeps all 32 bits, so a code with the
  // top bit set still matches: 0x80000000 is stored as -2147483648 and turns back into 0x80000000
  // here.
  return FindAdded([&](const AddedCameraType &t) { return static_cast<uint32_t>(t.code) == code; });
}

}  // namespace kavdisc
