#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sablepage {

// Appends to `out` what the escape of a literal string stands for, `escaped` being the
// character after its backslash and `pos` the place after that in `data`: \n \r \t \b \f,
// a line continuation (a line end after the backslash, nothing), up to three octal digits
// (the byte they give, modulo 256), or any other character itself (\( \) \\ among them).
inline void append_string_escape(std::string_view data, std::size_t& pos, char escaped, std::string& out) {
  const std::size_t n = data.size();
  switch (escaped) {
    case 'n': out.push_back('\n'); break;
    case 'r': out.push_back('\r'); break;
    case 't': out.push_back('\t'); break;
    case 'b': out.push_back('\b'); break;
    case 'f': out.push_back('\f'); break;
    case '\n': break;
    case '\r':
      if (pos < n && data[pos] == '\n') ++pos;
      break;
    default:
      if (escaped >= '0' && escaped <= '7') {
        int code = escaped - '0';
        for (int k = 0; k < 2 && pos < n && data[pos] >= '0' && data[pos] <= '7'; ++k) {
          code = code * 8 + (data[pos++] - '0');
        }
        out.push_back(static_cast<char>(code & 0xFF));
      } else {
        out.push_back(escaped);
      }
  }
}

}  // namespace sablepage
