// Checks of an Intel HEX firmware file for the FX2, apart from any device.
//
// A record is one line: ':' nn aaaa tt <2n data digits> cc, where nn is the data length,
// aaaa the load address, tt the record type and cc the record checksum (the sum of all
// the record's bytes, checksum included, is 0 modulo 256). Digits may be upper or lower
// case. A line may end in "\r" or other blanks; empty lines are passed over. The FX2's
// 64 KiB address space uses only data records (00) and the end record (01): any other
// type is refused, as its payload would otherwise land in RAM as data.
//
// A data record must lie whole in the address space and on one side of the end of the
// internal RAM (kFx2InternalRamTop): the boot loader's request writes the internal RAM only,
// and the download chooses the request by the record's start address.
//
// Everything is checked before a record is handed out, so that a bad file is refused
// before anything reaches the controller. These functions neither log nor touch a device,
// so that the fuzz harness can build them on their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kavdisc {

// The last address of the FX2's internal RAM, which the boot loader itself can write.
inline constexpr uint16_t kFx2InternalRamTop = 0x3FFF;

struct Fx2Record {
  uint16_t address = 0;
  std::vector<uint8_t> data;  // at most 255 bytes
};

// The data records of a file up to its end record (or its last line), in file order.
struct Fx2HexImage {
  std::vector<Fx2Record> records;
};

enum class Fx2Line { Data, End, Blank, Bad };

// Parses one line (a trailing "\n" is allowed). Data: `out` holds the record. Bad: `why`
// names the fault.
Fx2Line fx2_parse_hex_line(std::string_view line, Fx2Record &out, const char **why);

// Adds one line to `image`: its record when it holds data, nothing for a blank line.
// False at the end record (End) or for a bad line (Bad, with `why`); true to go on.
bool fx2_take_hex_line(std::string_view line, Fx2HexImage &image, Fx2Line &stop, const char **why);

struct Fx2HexError {
  size_t line = 0;  // 1-based
  const char *why = "";
};

// Parses a whole file. Lines after the end record are not read (nothing of them is ever
// written). False, with the first bad line in `error`, when any line read is bad.
bool fx2_parse_hex(std::string_view text, Fx2HexImage &out, Fx2HexError &error);

}  // namespace kavdisc
