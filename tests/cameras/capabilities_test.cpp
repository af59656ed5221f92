// What every camera class the factory builds answers to IsChipHasFunction, for every control
// of the interface and a few values beyond it: the controls answering 0, any other answer
// than 0 or KAVRIN_ERROR (the colour query's Bayer pattern), and the lines the queries log.
// The answers were taken once from the families' own lists; a change to how a family's list
// is written must leave them as they are.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "camera/kavbase.h"
#include "discovery/kavrin_classes.h"
#include "discovery/kavrin_factory_table.h"
#include "kavrin.h"
#include "support/logs.h"

namespace {

// Every control of the interface, and values beside them that no camera has (within the
// values a CONTROL_ID can hold).
std::vector<int> QueriedIds() {
  // The order of this list matters: Ask joins the answers and collects the log lines in the order
  // of the ids, and both are compared exactly, so reordering the ids would fail rows whose camera
  // still answers the same.
  std::vector<int> ids;
  // Both loops count in int because an enum has no ++; Ask casts each value back to CONTROL_ID.
  // The cast is only well defined for values the enum can hold, which limits how far past the last
  // control the loops may go.
  for (int id = 0; id <= CONTROL_MAX_ID + 1; ++id) ids.push_back(id);
  // A second block of ids, also taken with one neighbour on either side. A control numbered beyond
  // the upper bound is not queried until the bound is moved, and the table would not notice its
  // absence.
  for (int id = CONTROL_AUTOWHITEBALANCE - 1; id <= CONTROL_HDR_showKB + 1; ++id) ids.push_back(id);
  return ids;
}

// FNV-1a over the lines, each ended by a newline.
uint64_t Fingerprint(const std::vector<std::string> &lines) {
  // This is the 64-bit offset basis, 0xcbf29ce484222325 in hex. It comes back unchanged for an
  // empty list, so a table row ending in that value says that the queries logged nothing at all.
  uint64_t h = 14695981039346656037ull;
  for (const std::string &line : lines) {
    // The newline keeps the line borders in the hash: "ab","c" is hashed as "ab\nc\n" and "a","bc"
    // as "a\nbc\n", which would be the same bytes without it. The temporary string lives until the
    // loop ends.
    for (char c : line + "\n") {
      // Where char is signed, a byte from 0x80 up would be sign-extended without the cast and flip
      // the upper 56 bits of h too, so the fingerprint would depend on the platform. The 1a
      // variant needs the xor before the multiplication.
      h ^= static_cast<uint8_t>(c);
      // The product overflows on purpose: unsigned arithmetic wraps modulo 2^64, which is what the
      // hash is defined on.
      h *= 1099511628211ull;
    }
  }
  return h;
}

// What one camera answered, in the same text form as a row of kExpected, so the two can be
// compared field by field. An id found in neither string answered KAVRIN_ERROR.
struct Answers {
  std::string has;     // the controls answering 0, as "id,id,..."
  std::string other;   // "id=answer" for an answer other than 0 and KAVRIN_ERROR
  uint64_t lines = 0;  // the fingerprint of the lines the queries logged
  // The lines behind the fingerprint. They are not compared themselves, but a hash cannot be
  // turned back into text, so a mismatch prints these.
  std::vector<std::string> logged;
};

// Builds a fresh camera from the factory row, queries it with each id and returns the collected
// answers. The row's class must be known to FindCameraClass and have a make function, because
// neither pointer is checked here.
Answers Ask(const kavdisc::FactoryRow &row) {
  const kavdisc::CameraClass *cls = kavdisc::FindCameraClass(row.cls);
  // The row's arguments matter as well as its class: KAVGRIVRADBASE answers "20=1" under code 4007
  // and KAVRIN_ERROR for id 20 under 4008. The camera is destroyed on return, so no state passes
  // from one row to the next.
  std::unique_ptr<KAVBASE> cam(cls->make(row.args));
  // Some factory rows are marked as having no second construction step; the test follows that mark
  // so that the camera is queried in the state its row asks for.
  if (!row.notes.no_second_step) cam->InitCameraConstructParam();
  // Set after the construction steps, so the queries see the row's code whatever those steps left
  // in camtype.
  cam->camtype = row.code;
  Answers a;
  // Opened only now, so that lines logged while the camera is built and initialised stay out of
  // the fingerprint. Moving it up would change the recorded values.
  kavtest::LogCapture log;
  for (int id : QueriedIds()) {
    const uint32_t answer = cam->IsChipHasFunction(static_cast<CONTROL_ID>(id));
    // Zero is tested first, so a control whose answer is a value rather than a yes or no also
    // lands here when that value is 0: id 20 stands in the has list of KAVLODC, while KAVKA gives
    // "20=3" in other.
    if (answer == KAVRIN_SUCCESS) {
      // The comma goes before each id but the first, giving "6,8,21" with none at either end. The
      // table strings must be written the same way, since they are compared character by
      // character.
      a.has += (a.has.empty() ? "" : ",") + std::to_string(id);
    } else if (answer != KAVRIN_ERROR) {
      a.other += (a.other.empty() ? "" : ",") + std::to_string(id) + "=" + std::to_string(answer);
    }
  }
  a.logged = log.lines();
  a.lines = Fingerprint(a.logged);
  return a;
}

// One recorded row, identified by code and class together. The strings are plain pointers to
// literals so that the whole table can be constexpr.
struct Expected {
  // The class name alone would not do as a key: KAVNIVC is listed under 4069, 4090 and 0x6618C269,
  // and the first of these has controls the other two lack.
  uint32_t code;
  const char *cls;
  const char *has;
  const char *other;
  uint64_t lines;
};

// clang-format off
constexpr Expected kExpected[] = {
    {16, "KAVVI", "6,7,8,9,10,14,15,16,17,18,21,22,24,25,26,34,35,44,57,70,78", "", 0xcbf29ce484222325ull},
    {60, "KAVG", "6,7,8,9,10,19,21,22,34,35,57,78", "", 0xcbf29ce484222325ull},
    {70, "KAVL", "6,7,8,9,17,18,21,22,24,35,44,57,78", "", 0xcbf29ce484222325ull},
    {220, "DUVAP", "6,7,8,9,10,18,21,22,24,34,35,57,78", "", 0xcbf29ce484222325ull},
    {221, "KAVSPRO", "6,7,8,9,21,22,24,35,57,78", "", 0xcbf29ce484222325ull},
    {361, "KAVDEMAS", "6,8,21,24,57,78", "", 0xcbf29ce484222325ull},
    {400, "KAVZ", "", "", 0xcbf29ce484222325ull},
    {453, "KAVZPRO", "6,7,8,9,10,14,15,16,18,21,22,24,34,35,57,78", "", 0xcbf29ce484222325ull},
    {613, "KAVKA", "6,7,8,9,10,14,15,16,18,21,22,24,34,35,37,57,59,78", "20=3", 0xcbf29ce484222325ull},
    {890, "ZORPEL", "6,7,8,9,10,14,15,16,17,18,21,22,24,25,26,35,37,44,57,70,71,78", "", 0xcbf29ce484222325ull},
    {891, "KAVZL", "6,7,8,9,10,14,15,16,18,21,22,24,34,35,37,57,59,78", "20=1", 0xcbf29ce484222325ull},
    {892, "KAVNS", "6,7,8,9,10,14,15,16,17,18,21,22,23,24,25,34,35,44,57,78", "", 0xcbf29ce484222325ull},
    {893, "KAVLI", "6,7,8,9,10,14,15,16,18,21,22,24,34,35,37,57,59,78", "20=4", 0xcbf29ce484222325ull},
    {894, "KAVDA", "6,7,8,9,10,14,15,16,17,18,21,22,23,24,34,35,37,44,57,78", "", 0xcbf29ce484222325ull},
    {895, "KAVZI", "6,7,8,9,10,14,15,16,17,18,21,22,24,26,34,35,44,57,70,71,78", "", 0xcbf29ce484222325ull},
    {896, "KAVNE", "6,7,8,9,10,14,15,16,17,18,21,22,24,26,34,35,44,57,70,71,78", "", 0xcbf29ce484222325ull},
    {897, "KAVVU", "6,7,8,9,10,14,15,16,17,18,21,22,24,26,34,35,44,57,70,71,78", "", 0xcbf29ce484222325ull},
    {898, "KAVRA", "6,7,8,9,10,14,15,16,17,18,21,22,23,24,34,35,44,57,78", "", 0xcbf29ce484222325ull},
    {899, "KAVFA", "6,7,8,9,10,14,15,16,17,18,21,22,24,25,26,35,37,44,57,70,71,78", "", 0xcbf29ce484222325ull},
    {900, "KAVPIA", "6,7,8,9,10,14,15,16,17,18,21,22,24,25,26,35,37,44,57,70,71,78", "", 0xcbf29ce484222325ull},
    {901, "KAVPONUMA", "6,7,8,9,10,14,15,16,17,18,21,22,24,25,26,35,37,44,57,70,71,78", "", 0xcbf29ce484222325ull},
    {902, "KAVSO", "6,7,8,9,10,14,15,16,17,18,21,22,24,25,26,35,37,44,57,70,71,78", "", 0xcbf29ce484222325ull},
    {903, "KAVMEVA", "6,7,8,9,10,14,15,16,17,18,21,22,24,25,26,35,37,44,57,70,71,78", "", 0xcbf29ce484222325ull},
    {905, "KAVNT", "6,7,8,9,10,14,15,16,17,18,21,22,23,24,34,35,44,57,78", "", 0xcbf29ce484222325ull},
    {906, "KAVFIVETA", "6,7,8,9,10,14,15,16,17,18,21,22,24,25,26,35,37,44,57,70,71,78", "", 0xcbf29ce484222325ull},
    {907, "KAVSI", "6,7,8,9,10,14,15,16,17,18,21,22,24,25,26,35,37,44,57,70,71,78", "", 0xcbf29ce484222325ull},
    {908, "BRUNDAKOL", "6,8,21,57,78", "", 0xcbf29ce484222325ull},
    {916, "KAVNOLA", "6,7,8,9,10,14,15,16,17,18,21,22,24,25,26,35,37,44,57,70,71,78", "", 0xcbf29ce484222325ull},
    {930, "KAVLANULA", "6,7,8,9,10,14,15,16,17,18,21,22,24,25,26,35,37,44,57,70,71,78", "", 0xcbf29ce484222325ull},
    {1001, "DUVOH", "6,8,9,19,21,35,57,58,78", "", 0xcbf29ce484222325ull},
    {1006, "DUVKEPE", "2,3,4,6,7,8,10,21,22,34,42,57,58,59,78", "20=3", 0x7cd0242f24adf522ull},
    {2001, "KAVT", "0,1,5,6,8,19,21,34,57,78", "", 0xcbf29ce484222325ull},
    {9001, "BRUNDAVEX", "6,8,17,18,21,22,24,25,26,44,57,70,78", "", 0xcbf29ce484222325ull},
    {9004, "KAVREPABG", "6,8,14,15,16,18,21,22,24,25,26,57,59,70,78", "20=3", 0xcbf29ce484222325ull},
    {9008, "KAVDEMASG", "6,8,21,22,24,26,57,70,78", "", 0xcbf29ce484222325ull},
    {9009, "KAVROMOLAAD", "6,8,17,21,24,29,57,78", "", 0xcbf29ce484222325ull},
    {9010, "KAVMEVG", "6,8,20,21,22,24,26,57,59,70,78", "", 0xcbf29ce484222325ull},
    {9011, "KAVFEGX", "6,8,14,15,16,18,20,21,22,24,57,59,78", "", 0xcbf29ce484222325ull},
    {9013, "KAVSAGX", "6,8,14,15,16,18,21,22,24,57,78", "", 0xcbf29ce484222325ull},
    {3001, "KAVDOR", "0,1,5,6,8,9,12,13,19,21,22,34,42,57,58,78", "", 0x28d3338fcac930cbull},
    {3002, "KAVFENK_M", "0,1,5,6,7,8,9,10,12,19,21,22,31,32,34,35,42,50,57,58,78", "", 0x8b81bcc1f1efcfa8ull},
    {3003, "KAVFENK_C", "0,1,2,3,4,5,6,7,8,9,10,12,19,21,22,32,34,35,42,50,57,58,59,78,1024", "20=2", 0x5a15de94c0e206c9ull},
    {3008, "KAVBOSK", "0,1,2,3,4,5,6,8,9,10,12,19,21,22,34,35,42,50,57,58,59,78", "20=2", 0xf4e1603f3419c3aull},
    {3009, "VESPANOTS_M", "6,8,9,10,12,14,15,16,17,18,19,21,22,31,34,35,42,44,50,57,58,78", "", 0xb1efbdd70149b735ull},
    {3010, "VESPANOTS_C", "2,3,4,6,8,9,10,12,14,15,16,18,19,21,22,31,34,35,42,50,57,58,59,78", "20=2", 0xb1efbdd70149b735ull},
    {3011, "KAVMIRT_C", "0,1,2,3,4,5,6,8,9,10,12,19,21,22,34,35,42,50,57,58,59,78", "20=4", 0x52b83299140416f8ull},
    {3012, "KAVNUSM_C", "0,1,2,3,4,5,6,7,8,9,10,12,19,21,22,34,35,42,50,57,58,78", "20=2", 0x77a745e0dcd1287eull},
    {3013, "VESPANOTF_M", "6,7,8,9,10,12,14,15,16,17,18,21,22,31,34,35,42,44,57,58,78", "", 0xb1efbdd70149b735ull},
    {3014, "KAVMIRT_M", "0,1,5,6,8,9,10,12,19,21,22,34,35,42,50,57,58,78", "", 0x547642ac4d7450e9ull},
    {3015, "KAVDOVK_C", "0,1,2,3,4,5,6,8,9,12,19,21,22,34,42,57,58,59,78", "20=4", 0x7cfcf386962bcb8cull},
    {3016, "VORENTALIS", "6,8,9,12,19,21,22,34,42,57,58,78", "", 0xb44ea1a95af6541full},
    {4095, "KAVFENK_C", "0,1,2,3,4,5,6,7,8,9,10,12,19,21,22,32,34,35,42,50,57,58,59,78", "20=2", 0xe9a4def8d0a6b8cdull},
    {4096, "KAVFENK_M", "0,1,5,6,7,8,9,10,12,19,21,22,31,32,34,35,42,50,57,58,78", "", 0x166613b58182c70aull},
    {4001, "KAVGRIVFEVM", "0,1,5,6,7,8,10,12,19,21,22,34,35,41,42,57,58,78", "", 0x3b2a7937f86038c1ull},
    {4002, "KAVGRIVFEVC", "0,1,2,3,4,5,6,7,8,10,12,19,21,22,34,35,41,42,57,58,59,78,1024", "20=4", 0x3b2a7937f86038c1ull},
    {4004, "KAVFEVM", "0,1,5,6,7,8,10,12,14,15,16,17,18,19,21,22,34,35,36,41,42,44,57,58,78", "", 0x3b2a7937f86038c1ull},
    {4005, "KAVFEVC", "0,1,2,3,4,5,6,7,8,10,12,14,15,16,17,18,19,21,22,34,35,36,41,42,44,57,58,59,78", "20=4", 0x3b2a7937f86038c1ull},
    {4007, "KAVGRIVRADBASE", "0,1,2,3,4,5,6,7,8,10,12,19,21,22,34,35,41,42,57,58,59,78", "20=1", 0xd28b9069348a0161ull},
    {4008, "KAVGRIVRADBASE", "0,1,5,6,7,8,10,12,19,21,22,34,35,41,42,57,58,78", "", 0xd28b9069348a0161ull},
    {4010, "KAVRADM", "0,1,5,6,7,8,10,12,14,15,16,17,18,19,21,22,34,35,41,42,44,48,49,51,52,57,58,78", "", 0x45143619c30a828full},
    {4011, "KAVRADC", "0,1,2,3,4,5,6,7,8,10,12,14,15,16,17,18,19,21,22,34,35,41,42,44,48,49,51,52,57,58,59,78", "20=1", 0x45143619c30a828full},
    {4013, "KAVGRIVPIRC", "0,1,2,3,4,5,6,7,8,10,12,19,21,22,34,35,41,42,57,58,59,78", "20=4", 0x2eab48037054bcf9ull},
    {4019, "KAVGRIVGOMC", "0,1,2,3,4,5,6,7,8,10,12,19,21,22,34,35,41,42,57,58,59,78,1024", "20=1", 0xebb7b5aeb87581dull},
    {4023, "KAVGOMC", "0,1,2,3,4,5,6,7,8,10,12,14,15,16,17,18,19,21,22,34,35,41,42,44,48,57,58,59,78", "20=1", 0xa4f421e9221409b5ull},
    {4025, "KAVGRIVGULC", "0,1,2,3,4,5,6,7,8,10,12,19,21,22,34,35,41,42,57,58,59,78,1024", "20=1", 0x73eb4348c3b86361ull},
    {4026, "KAVGRIVGULM", "0,1,5,6,7,8,10,12,19,21,22,34,35,41,42,57,58,78", "", 0xb2863fae4606214full},
    {4028, "KAVGULM", "0,1,5,6,7,8,10,12,14,15,16,17,18,19,21,22,34,35,41,42,44,48,57,58,78", "", 0x18613c3c04800adfull},
    {4029, "KAVGULC", "0,1,2,3,4,5,6,7,8,10,12,14,15,16,17,18,19,21,22,34,35,41,42,44,48,57,58,59,78", "20=1", 0x18613c3c04800adfull},
    {4031, "KAVGRIVDIZC", "0,1,5,6,8,10,12,19,21,22,41,42,57,58,59,78", "20=4", 0x15851ab269055695ull},
    {4036, "KAVGRIVGKARM", "0,1,5,6,7,8,9,10,12,14,15,16,18,21,22,34,35,41,42,57,58,78", "", 0xe544b2aa88865aadull},
    {4038, "KAVMABM", "0,1,5,6,7,8,10,12,14,15,16,17,18,19,21,22,26,34,35,36,42,44,48,51,52,57,58,70,78", "", 0xc49f014a90b6446bull},
    {4039, "KAVMABC", "0,1,2,3,4,5,6,7,8,10,12,14,15,16,17,18,19,21,22,26,34,35,36,42,44,48,51,52,57,58,59,70,78", "20=2", 0xc49f014a90b6446bull},
    {4041, "KAVNAPC", "0,1,2,3,4,5,6,7,8,10,12,14,15,16,18,21,22,34,35,37,41,42,48,51,52,57,58,59,78", "20=4", 0x84ef93ac23aa3dd4ull},
    {4043, "KAVLODC", "0,1,2,3,4,5,6,7,8,10,12,14,15,16,18,20,21,22,34,35,37,42,48,51,52,57,58,59,78", "", 0xcaf20e4234c8e49bull},
    {4044, "KAVKEM", "0,1,2,3,4,5,6,7,8,10,12,14,15,16,17,18,19,21,22,23,24,34,35,42,44,48,57,58,78", "", 0x7f0f46c577e37c12ull},
    {4045, "KAVKEMC", "0,1,2,3,4,5,6,7,8,10,12,14,15,16,17,18,19,21,22,34,35,42,44,48,57,58,59,78", "20=4", 0xcda1f31b5564f43full},
    {4046, "KAVGRIVCOMMON", "0,1,5,6,7,8,9,10,12,21,22,34,35,57,58,78", "20=4", 0x3d3c6947ab71e51cull},
    {4048, "KAVTAVC", "0,1,2,3,4,5,6,7,8,10,12,14,15,16,18,21,22,34,35,37,42,48,51,52,57,58,59,78", "20=4", 0xbf0a6836f8a427a7ull},
    {4049, "VESPANOGF", "0,1,5,6,7,8,10,12,14,15,16,17,18,19,21,22,34,35,41,42,44,48,49,57,58,78", "", 0x45143619c30a828full},
    {4051, "KAVGOSC", "0,1,2,3,4,5,6,7,8,10,12,14,15,16,18,21,22,34,35,37,42,48,51,52,57,58,59,78", "20=4", 0x9bb626441e513633ull},
    {4053, "KAVFEMC", "0,1,2,3,4,5,6,7,8,10,12,14,15,16,18,21,22,34,35,37,42,48,51,52,57,58,59,78", "20=4", 0x52d2fac3527e722full},
    {4055, "KAVTAMU", "0,1,5,6,7,8,9,10,14,15,16,18,21,22,34,35,42,48,57,58,60,62,68,72,78", "", 0xd71b727e17513832ull},
    {4056, "KAVSISE", "0,1,5,6,7,8,9,10,14,15,16,18,21,22,23,24,26,34,35,36,42,48,57,58,60,62,63,68,70,71,72,78", "", 0xcc74d4559ce4982dull},
    {4068, "KAVLODC", "0,1,2,3,4,5,6,7,8,10,12,14,15,16,18,20,21,22,34,35,37,42,48,51,52,57,58,59,78", "", 0xcaf20e4234c8e49bull},
    {4074, "KAVFEMC", "0,1,2,3,4,5,6,7,8,10,12,14,15,16,18,21,22,34,35,37,42,48,51,52,57,58,59,78", "20=4", 0x52d2fac3527e722full},
    {4076, "KAVGRIVGULC", "0,1,2,3,4,5,6,7,8,10,12,19,21,22,34,35,41,42,57,58,59,78,1024", "20=1", 0x73eb4348c3b86361ull},
    {4077, "KAVGRIVGULM", "0,1,5,6,7,8,10,12,19,21,22,34,35,41,42,57,58,78", "", 0xb2863fae4606214full},
    {4069, "KAVNIVC", "0,1,2,3,4,5,6,7,8,10,12,14,15,16,17,18,21,22,23,24,26,34,35,36,39,42,44,57,58,59,60,66,67,69,70,71,72,75,76,78,81,1027,1028", "20=4", 0x7e1311bababe5f25ull},
    {4090, "KAVNIVC", "0,1,5,6,7,8,10,12,14,15,16,17,18,21,22,23,24,26,34,35,36,39,42,44,57,58,60,66,67,69,70,71,72,75,76,78,81,1027,1028", "", 0xc37702be710f30d5ull},
    {0x6618C269, "KAVNIVC", "0,1,5,6,7,8,10,12,14,15,16,17,18,21,22,23,24,26,34,35,36,39,42,44,57,58,60,66,67,69,70,71,72,75,76,78,81,1027,1028", "", 0xc37702be710f30d5ull},
    {4094, "KAVGRIVRADBASE", "0,1,2,3,4,5,6,7,8,10,12,14,15,16,18,19,21,22,34,35,41,42,57,58,59,74,78", "20=1", 0x3a23e6b94fc9fda5ull},
    {4101, "KAVGRIVBOZC", "0,1,2,3,4,5,6,7,8,10,12,19,21,22,34,35,42,57,58,59,60,78", "20=1", 0xa35fdac10b01c5c1ull},
    {4102, "KAVGRIVZOZ", "0,1,2,3,4,5,6,7,8,10,12,19,21,22,34,35,42,57,58,59,60,78", "20=4", 0x4c42e6f183e7a320ull},
    {4106, "KAVKEMA", "0,1,5,6,7,8,10,12,14,15,16,17,18,19,21,22,34,35,42,44,57,58,60,72,78", "", 0x26c5ee63f01648e9ull},
    {4107, "KAVKEMA", "0,1,2,3,4,5,6,7,8,10,12,14,15,16,17,18,19,21,22,34,35,42,44,57,58,59,60,72,78", "20=4", 0xd3a08bcaaaa7479dull},
    {4109, "KAVGRIVTAZ", "0,1,5,6,7,8,10,12,19,21,22,23,24,34,35,42,57,58,60,78", "", 0x4c15e47ee69a81b5ull},
    {4110, "KAVGRIVTAZ", "0,1,2,3,4,5,6,7,8,10,12,19,21,22,23,24,34,35,42,57,58,59,60,78", "20=1", 0x20fb6b0391a87e50ull},
    {4113, "KAVGRIVZIK", "0,1,2,3,4,5,6,7,8,10,12,19,21,22,23,34,35,42,57,58,59,60,78", "20=1", 0x947d8c8e1e550bfdull},
    {4121, "KAVGRIVPEM", "0,1,5,6,7,8,10,12,19,21,22,23,34,35,39,42,57,58,60,78", "", 0xf460466fb1975eb5ull},
    {4122, "KAVGRIVVOP", "0,1,2,3,4,5,6,7,8,10,12,19,21,22,23,24,34,35,39,42,57,58,59,60,78,82,88,89,90,91,92,1024,1025,1027,1028,1029,1030,1031,1033", "20=4", 0xce873588de460eadull},
    {4126, "KAVGRIVMUK", "0,1,2,3,4,5,6,7,8,10,12,19,21,22,34,35,39,42,57,58,59,60,78,82,88,89,90,91,92,1024,1025,1027,1028", "20=4", 0xe4abd4b12e618629ull},
    {4127, "KAVGRIVMUK", "0,1,5,6,7,8,10,12,19,21,22,34,35,39,42,57,58,60,78,82,88,89,90,91,92,1025,1027,1028", "", 0x5ae208605fe39ec5ull},
    {4130, "KAVGRIVLEK", "0,1,2,3,4,5,6,7,8,10,12,19,21,22,24,34,35,39,42,57,58,59,60,78,82,88,89,90,91,92,1024,1025,1027,1028", "20=1", 0x780489c2e9d81f51ull},
    {4136, "KAVGRIVKIT", "0,1,5,6,7,8,10,12,19,21,22,34,35,39,42,57,58,60,78,88,89,90,91,92,1025,1026,1027,1028", "", 0x6206a442567d3725ull},
    {4137, "KAVGRIVKIT", "0,1,2,3,4,5,6,7,8,10,12,19,21,22,34,35,39,42,57,58,59,60,78,88,89,90,91,92,1024,1025,1026,1027,1028", "20=4", 0x49ddaca5c44709a5ull},
    {4149, "KAVGRIVVOP", "0,1,5,6,7,8,10,12,19,21,22,23,24,34,35,39,42,57,58,60,78,82,88,89,90,91,92,1025,1027,1028,1029,1030,1031,1033", "", 0x64f22e15fc584941ull},
    {4151, "KAVGRIVMUK", "0,1,2,3,4,5,6,7,8,10,12,14,18,19,21,22,34,35,39,42,57,58,59,60,78,82,88,89,90,91,92,1024,1025,1027,1028", "20=4", 0x93fcdadf3bcdcc75ull},
    {4152, "KAVGRIVMUK", "0,1,5,6,7,8,10,12,14,18,19,21,22,34,35,39,42,57,58,60,78,82,88,89,90,91,92,1025,1027,1028", "", 0xebd66f35644ebd1ull},
};
// clang-format on

TEST(Capabilities, EveryClassAnswersAsItsListSaid) {
  // With this variable set, even to an empty value, the test prints rows in the form of kExpected
  // and compares nothing, so a pass in this mode says nothing about the answers. Codes come out in
  // decimal: 0x6618C269 is printed as 1712898665.
  if (std::getenv("KAVRIN_CAPABILITIES_RECORD") != nullptr) {
    std::set<std::string> seen;
    for (const kavdisc::FactoryRow &row : kavdisc::kFactoryRows) {
      const std::string key = std::to_string(row.code) + row.cls;
      // Classes without a make function cannot be built and are skipped before their key is
      // stored. Of several rows with the same code and class the first is recorded, the same one
      // the comparison below picks.
      if (kavdisc::FindCameraClass(row.cls)->make == nullptr || !seen.insert(key).second) continue;
      const Answers a = Ask(row);
      // uint64_t may be unsigned long, which does not match %llx, hence the cast for printf.
      std::printf("{%u, \"%s\", \"%s\", \"%s\", 0x%llxull},\n", row.code, row.cls, a.has.c_str(), a.other.c_str(),
                  static_cast<unsigned long long>(a.lines));
    }
    return;
  }
  // Keys of the table rows that were found in the factory, in the form "4095KAVFENK_C"; the last
  // loop looks the factory's own rows up in it.
  std::set<std::string> checked;
  for (const Expected &e : kExpected) {
    const kavdisc::FactoryRow *row = nullptr;
    for (const kavdisc::FactoryRow &r : kavdisc::kFactoryRows) {
      // Both names are C strings, and == on them would compare addresses; wrapping one in
      // std::string compares the characters.
      if (r.code == e.code && std::string(r.cls) == e.cls) {
        row = &r;
        break;
      }
    }
    // Fatal, unlike the checks below, because row is dereferenced next. A table row whose code or
    // class has left the factory therefore ends the test here, before the remaining rows are
    // looked at.
    ASSERT_NE(row, nullptr) << e.code << " " << e.cls;
    // Adds the code and class to each failure reported in this pass, as the strings compared below
    // do not name the camera.
    SCOPED_TRACE(std::to_string(e.code) + " " + e.cls);
    checked.insert(std::to_string(e.code) + e.cls);
    const Answers a = Ask(*row);
    EXPECT_EQ(a.has, e.has);
    EXPECT_EQ(a.other, e.other);
    // The streamed lambda runs only when the check fails, so the lines are joined just for the
    // message.
    EXPECT_EQ(a.lines, e.lines) << [&] {
      std::string all;
      for (const std::string &line : a.logged) all += line + "\n";
      return all;
    }();
  }
  // Every class the factory can build, under every code, is in the table.
  for (const kavdisc::FactoryRow &row : kavdisc::kFactoryRows) {
    // The same condition as in the recording branch, so a recorded table covers exactly the rows
    // demanded here.
    if (kavdisc::FindCameraClass(row.cls)->make == nullptr) continue;
    // The reverse of the lookup above: a new factory row fails until kExpected has its own entry,
    // even for a class already listed under another code. Being non-fatal, it reports all missing
    // rows in one run.
    EXPECT_TRUE(checked.count(std::to_string(row.code) + row.cls)) << row.code << " " << row.cls;
  }
}

}  // namespace
