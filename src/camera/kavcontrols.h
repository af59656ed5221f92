// What a camera offers and the ranges of its controls kept as data: the control sets and
// their named groups the families write their capabilities with, and what
// IsChipHasFunction and GetControlMinMaxStepValue answer from them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <span>

#include "core/kavlog.h"
#include "kavrin.h"

namespace kavcontrols {

struct Range {
  CONTROL_ID id;
  double min, max, step;
};

// 0 when `id` is in the list, else KAVRIN_ERROR.
inline uint32_t Has(std::span<const CONTROL_ID> list, CONTROL_ID id) {
  return std::find(list.begin(), list.end(), id) != list.end() ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

// What IsChipHasFunction answers for a class with a fixed list: CAM_COLOR the Bayer pattern
// code `debayerformat`, a listed control 0; any other control is logged
// ("KAVRIN|<file>|IsChipHasFunction|IsChipHasFunction") and answers KAVRIN_ERROR.
inline uint32_t HasOrColour(uint32_t debayerformat, std::span<const CONTROL_ID> list, CONTROL_ID id,
                            const char *file) {
  if (id == CAM_COLOR) return debayerformat;
  if (Has(list, id) == KAVRIN_SUCCESS) return KAVRIN_SUCCESS;
  OutputDebugPrintf(4, "KAVRIN|%s|IsChipHasFunction|IsChipHasFunction", file);
  return KAVRIN_ERROR;
}

// A set of controls, written once at compile time from the controls and the named groups
// below: `kCmos | kCooler | ControlSet{CONTROL_DDR}`. Which controls a camera has is all it
// says (nothing lists a camera's controls in order). It holds the controls of the interface
// (below 128, and 1024 to 1087); any other value is in no set.
class ControlSet {
 public:
  constexpr ControlSet() = default;
  // A control the set cannot hold stops the compilation.
  consteval ControlSet(std::initializer_list<CONTROL_ID> ids) {
    for (CONTROL_ID id : ids) {
      const int bit = Bit(id);
      if (bit < 0) throw "a control beyond the interface";
      words_[bit / 64] |= uint64_t{1} << (bit % 64);
    }
  }

  constexpr bool has(CONTROL_ID id) const {
    const int bit = Bit(id);
    return bit >= 0 && (words_[bit / 64] >> (bit % 64) & 1) != 0;
  }
  constexpr bool empty() const { return (words_[0] | words_[1] | words_[2]) == 0; }
  constexpr ControlSet operator|(ControlSet o) const {
    return ControlSet(words_[0] | o.words_[0], words_[1] | o.words_[1], words_[2] | o.words_[2]);
  }
  // The set without the controls of `o`.
  constexpr ControlSet operator-(ControlSet o) const {
    return ControlSet(words_[0] & ~o.words_[0], words_[1] & ~o.words_[1], words_[2] & ~o.words_[2]);
  }
  constexpr bool operator==(const ControlSet &) const = default;

 private:
  constexpr ControlSet(uint64_t w0, uint64_t w1, uint64_t w2) : words_{w0, w1, w2} {}
  // Bits 0..127 the controls 0..127, bits 128..191 the controls 1024..1087; -1 for any other.
  static constexpr int Bit(CONTROL_ID id) {
    const int64_t v = static_cast<int64_t>(id);
    if (v >= 0 && v < 128) return static_cast<int>(v);
    if (v >= 1024 && v < 1088) return static_cast<int>(128 + v - 1024);
    return -1;
  }
  uint64_t words_[3] = {};
};

// ---- The groups cameras share ---------------------------------------------------------------
// What every camera has: gain, exposure, unbinned single frames and the image processing.
inline constexpr ControlSet kEveryCamera{CONTROL_GAIN, CONTROL_EXPOSURE, CAM_BIN1X1MODE, CAM_SINGLEFRAMEMODE,
                                         CONTROL_ImgProc};
inline constexpr ControlSet kPicture{CONTROL_BRIGHTNESS, CONTROL_CONTRAST, CONTROL_GAMMA};
inline constexpr ControlSet kWhiteBalance{CONTROL_WBR, CONTROL_WBB, CONTROL_WBG};
// What a colour model has beyond its mono sibling: the white balance, the colour flag, and
// the colour query (which answers the Bayer pattern).
inline constexpr ControlSet kColourModel = kWhiteBalance | ControlSet{CAM_IS_COLOR, CAM_COLOR};
// The transfer depth control with both depths.
inline constexpr ControlSet kBitDepths{CONTROL_TRANSFERBIT, CAM_8BITS, CAM_16BITS};
inline constexpr ControlSet kCooler{CONTROL_CURTEMP, CONTROL_CURPWM, CONTROL_MANULPWM, CONTROL_COOLER};
inline constexpr ControlSet kFilterWheel{CONTROL_CFWPORT, CONTROL_CFWSLOTSNUM};
inline constexpr ControlSet kGuidePort{CONTROL_ST4PORT};
inline constexpr ControlSet kTrigger{CAM_TRIGER_INTERFACE, CAM_TRIGER_MODE};
inline constexpr ControlSet kDdrBuffer{DDR_BUFFER_CAPACITY, DDR_BUFFER_READ_THRESHOLD};
// A CMOS camera's image: the picture, gain, offset, exposure, depths, traffic, 1 x 1 and
// 2 x 2 binning, single frames and live video.
inline constexpr ControlSet kCmos = kEveryCamera | kPicture | kBitDepths |
                                    ControlSet{CONTROL_OFFSET, CONTROL_USBTRAFFIC, CAM_BIN2X2MODE, CAM_LIVEVIDEOMODE};
// The USB3 CMOS cameras add the camera's supply voltage.
inline constexpr ControlSet kUsb3Cmos = kCmos | ControlSet{CONTROL_VCAM};
// A CCD camera's image: gain, offset, exposure and speed, 16 bits, 1, 2 and 4 x 4 binning.
inline constexpr ControlSet kCcd =
    kEveryCamera | ControlSet{CONTROL_OFFSET, CONTROL_SPEED, CAM_BIN2X2MODE, CAM_BIN4X4MODE, CAM_16BITS};

// Controls only some models of a class have: those whose type code is in `types` (empty:
// every model of the class).
struct Only {
  ControlSet ids;
  std::span<const uint32_t> types = {};
};

// What IsChipHasFunction answers, as data: a control in `every`, or in a group of `only`
// (the first holding it) that holds for the camera's type code, answers 0 (CAM_COLOR: the
// Bayer pattern); a control of a group that does not hold answers KAVRIN_ERROR unlogged; any
// other control KAVRIN_ERROR with the line "KAVRIN|<file>|IsChipHasFunction|<miss>". Where
// `first` is set every query begins with "KAVRIN|<file>|IsChipHasFunction|<first>" (one %d:
// the control); where `answered` is set, every answer but the colour query's ends with
// "KAVRIN|<file>|IsChipHasFunction|<answered>" (one %d: the answer) in place of the miss line.
// A null `file`, or a null `miss`, logs no miss.
struct Offer {
  ControlSet every;
  std::span<const Only> only = {};
  const char *miss = "IsChipHasFunction";
  const char *first = nullptr;
  const char *answered = nullptr;
};

// The names of a trigger input kept as data: its interfaces (SetTrigerInterface takes each;
// GetTrigerInterfaceNumber counts `interface_count` of them), its modes, and the last error of
// a mode it has not. A name or index past a table is "NON-EXIST" and KAVRIN_ERROR, nothing
// stored.
struct TriggerNames {
  std::span<const char *const> interfaces;
  uint32_t interface_count;
  std::span<const char *const> modes;
  const char *no_mode;
};

namespace detail {
// One line "KAVRIN|<file>|IsChipHasFunction|<format>", the format taking one int.
inline void AnswerLine(const char *file, const char *format, int value) {
  if (4 > gl_msgLevel.load()) return;  // dropped before any formatting, as OutputDebugPrintf does
  char text[256];
  std::snprintf(text, sizeof text, format, value);
  OutputDebugPrintf(4, "KAVRIN|%s|IsChipHasFunction|%s", file, text);
}
}  // namespace detail

inline uint32_t Answer(const Offer &offer, const char *file, uint32_t camtype, uint32_t bayer, CONTROL_ID id) {
  if (file != nullptr && offer.first != nullptr) detail::AnswerLine(file, offer.first, static_cast<int>(id));
  enum class Found { Yes, OtherModels, No };
  const Found found = [&] {
    if (offer.every.has(id)) return Found::Yes;
    for (const Only &group : offer.only) {
      if (!group.ids.has(id)) continue;
      const bool holds =
          group.types.empty() || std::find(group.types.begin(), group.types.end(), camtype) != group.types.end();
      return holds ? Found::Yes : Found::OtherModels;
    }
    return Found::No;
  }();
  if (id == CAM_COLOR && found == Found::Yes) return bayer;
  const uint32_t answer = found == Found::Yes ? KAVRIN_SUCCESS : KAVRIN_ERROR;
  if (file == nullptr) return answer;
  if (offer.answered != nullptr) {
    detail::AnswerLine(file, offer.answered, static_cast<int>(answer));
  } else if (offer.miss != nullptr && found == Found::No) {
    OutputDebugPrintf(4, "KAVRIN|%s|IsChipHasFunction|%s", file, offer.miss);
  }
  return answer;
}

// The row of `id` into the outputs and 0; KAVRIN_ERROR with the outputs untouched when the
// table has no row for it or an output is missing.
inline uint32_t Find(std::span<const Range> table, CONTROL_ID id, double *min, double *max, double *step) {
  for (const Range &r : table) {
    if (r.id != id) continue;
    if (min == nullptr || max == nullptr || step == nullptr) return KAVRIN_ERROR;
    *min = r.min;
    *max = r.max;
    *step = r.step;
    return KAVRIN_SUCCESS;
  }
  return KAVRIN_ERROR;
}

}  // namespace kavcontrols
