// The text a recording test camera keeps for one operation call: "Name arg arg ...", with
// byte and bool arguments as numbers and null texts as "null".
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

namespace kavtest {

namespace op_text_detail {
inline void Show(std::ostringstream &out, const char *s) { out << ' ' << (s ? s : "null"); }
inline void Show(std::ostringstream &out, char *s) { Show(out, static_cast<const char *>(s)); }
inline void Show(std::ostringstream &out, uint8_t v) { out << ' ' << int{v}; }
inline void Show(std::ostringstream &out, bool v) { out << ' ' << int{v}; }
template <class T>
void Show(std::ostringstream &out, T v) {
  out << ' ' << v;
}
}  // namespace op_text_detail

template <class... A>
std::string OpText(const char *op, A... args) {
  std::ostringstream out;
  out << op;
  (op_text_detail::Show(out, args), ...);
  return out.str();
}

}  // namespace kavtest
