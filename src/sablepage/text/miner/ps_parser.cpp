/*
 * Reads PostScript-style tokens in one pass: run_ps_parser turns operands into PsObjects, and
 * Machine piles them on the stack of the innermost open bracket, or on the top one outside
 * brackets. A closing bracket folds its stack into one object on the enclosing stack, while other
 * keywords go at once to the caller's function with the current stack. Machine does not empty that
 * stack after the call, so operands pile up unless the callback removes them. Malformed input
 * raises no error: bad tokens are skipped, and one cut off by the end of the data ends the parse.
 */
#include "sablepage/text/miner/internal/ps_parser.h"

#include <charconv>
#include <optional>
#include <string>

namespace sablepage::miner {
namespace {

// Nesting beyond this is hostile; deeper openings are ignored so that neither parsing
// nor destroying the objects can exhaust the stack.
constexpr std::size_t MAX_NESTING = 64;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Needs a character that is_hex accepts, since whatever is no digit or lowercase letter is counted
// from 'A': 'F' gives 70 - 65 + 10 = 15.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
// Characters that end a name or a keyword.
bool ends_word(char c) {
  switch (c) {
    // '#' ends a keyword, but inside a name the tokenizer takes it as a hex escape before asking
    // here.
    case '#': case '/': case '%': case '[': case ']': case '(': case ')':
    case '<': case '>': case '{': case '}':
      return true;
    default:
      return is_space(c);
  }
}

class Machine {
 public:
  explicit Machine(const std::function<void(const QByteArray&, PsStack&)>& on_keyword) : on_keyword_(on_keyword) {}

  void push(PsObject obj) { current().push_back(std::move(obj)); }

  void keyword(const QByteArray& kw) {
    if (kw == "[") return open('a');
    if (kw == "{") return open('p');
    if (kw == "<<") return open('d');
    if (kw == "]") return close('a');
    if (kw == "}") return close('p');
    if (kw == ">>") return close('d');
    // Words inside open braces arrive here too, with the braces' own stack: they are reported as
    // they are read, not stored in the resulting array.
    on_keyword_(kw, current());
  }

 private:
  struct Context {
    char type;
    PsStack stack;
  };

  // The reference holds only until the next open or close, which may move or destroy the contexts,
  // so it is asked for anew at each use.
  PsStack& current() { return contexts_.empty() ? top_ : contexts_.back().stack; }

  void open(char type) {
    if (contexts_.size() >= MAX_NESTING) return;
    contexts_.push_back({type, {}});
  }

  void close(char type) {
    // A closer that does not match the innermost opening is ignored and that opening stays open:
    // in "[ 1 >>" the 1 still waits for "]".
    if (contexts_.empty() || contexts_.back().type != type) return;
    PsObject obj;
    obj.type = type == 'd' ? PsObject::Type::Dict : PsObject::Type::Array;
    // The items move out before pop_back destroys their context, and the push below comes after it
    // so that the object lands in the enclosing stack.
    obj.items = std::move(contexts_.back().stack);
    contexts_.pop_back();
    if (type == 'd' && obj.items.size() % 2 != 0) return;  // a broken dictionary is lost
    push(std::move(obj));
  }

  const std::function<void(const QByteArray&, PsStack&)>& on_keyword_;
  PsStack top_;
  std::vector<Context> contexts_;
};

PsObject make(PsObject::Type type, QByteArray bytes = {}) {
  PsObject obj;
  obj.type = type;
  obj.bytes = std::move(bytes);
  return obj;
}

std::optional<PsObject> parse_number(const std::string& text, bool real) {
  PsObject obj;
  if (real) {
    // Accepts what a decimal float literal accepts: optional sign, digits with one point.
    std::string_view s = text;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
      negative = s[0] == '-';
      s.remove_prefix(1);
    }
    if (s.empty() || s == ".") return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) {
      // "5." is a number here although from_chars may not take it.
      if (s.back() != '.') return std::nullopt;
      auto [end2, ec2] = std::from_chars(s.data(), s.data() + s.size() - 1, value);
      if (ec2 != std::errc() || end2 != s.data() + s.size() - 1) return std::nullopt;
    }
    obj.type = PsObject::Type::Real;
    obj.real = negative ? -value : value;
    return obj;
  }
  std::string_view s = text;
  // from_chars takes a leading minus but no plus, so "+7" is cut to "7" first.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;  // "-" alone, or out of range
  obj.type = PsObject::Type::Int;
  obj.integer = value;
  return obj;
}

}  // namespace

void run_ps_parser(QByteArrayView data, const std::function<void(const QByteArray& keyword, PsStack& stack)>& on_keyword) {
  Machine machine(on_keyword);
  const char* s = data.data();
  const qsizetype n = data.size();
  qsizetype i = 0;
  while (i < n) {
    const char c = s[i];
    if (is_space(c) || c == '\0') {
      ++i;
    } else if (c == '%') {
      while (i < n && s[i] != '\r' && s[i] != '\n') ++i;
    } else if (c == '/') {
      QByteArray name;
      ++i;
      bool complete = false;
      while (i < n) {
        if (s[i] == '#') {
          ++i;
          // At most two hex digits make one byte: "/A#42C" gives the name "ABC". A '#' with no hex
          // digit after it adds nothing.
          int digits = 0, value = 0;
          while (i < n && digits < 2 && is_hex(s[i])) value = value * 16 + hex_value(s[i++]), ++digits;
          if (i >= n) break;
          if (digits) name += char(value);
          continue;
        }
        if (ends_word(s[i])) {
          complete = true;
          break;
        }
        name += s[i++];
      }
      // Here the data ran out inside the name, so this leaves the outer loop and the name is not
      // pushed.
      if (!complete) break;
      machine.push(make(PsObject::Type::Name, name));
    } else if (c == '+' || c == '-' || is_digit(c) || c == '.') {
      std::string text(1, c);
      bool real = c == '.';
      ++i;
      while (i < n && is_digit(s[i])) text += s[i++];
      // Only a first point is taken, and no exponent: "1.2.3" reads as 1.2 and .3, and in "1e5 "
      // the number 1 is followed by the keyword "e5".
      if (!real && i < n && s[i] == '.') {
        real = true;
        text += s[i++];
        while (i < n && is_digit(s[i])) text += s[i++];
      }
      // A number or word touching the end of the data is dropped: "12 34" pushes only 12. A caller
      // that needs the last one must end the data with a separator.
      if (i >= n) break;
      if (auto obj = parse_number(text, real)) machine.push(std::move(*obj));
    } else if (is_alpha(c)) {
      const qsizetype start = i;
      while (i < n && !ends_word(s[i])) ++i;
      if (i >= n) break;
      const QByteArray word(s + start, i - start);
      if (word == "true" || word == "false") {
        PsObject obj;
        obj.type = PsObject::Type::Bool;
        // A Bool keeps its value in the integer field, 1 for true and 0 for false.
        obj.integer = word == "true";
        machine.push(std::move(obj));
      } else {
        machine.keyword(word);
      }
    } else if (c == '(') {
      QByteArray text;
      int depth = 1;
      bool complete = false;
      ++i;
      while (i < n) {
        const char d = s[i];
        if (d == '\\') {
          ++i;
          // At most three octal digits belong to the escape: "\0534" gives the byte 053, a plus
          // sign, and then a plain 4.
          int digits = 0, value = 0;
          while (i < n && digits < 3 && s[i] >= '0' && s[i] <= '7') value = value * 8 + (s[i++] - '0'), ++digits;
          if (i >= n) break;
          if (digits) {
            // Three digits reach up to 0777 = 511, of which the mask keeps the low byte, 255.
            text += char(value & 0xff);
            continue;
          }
          switch (s[i]) {
            case 'b': text += '\b'; break;
            case 't': text += '\t'; break;
            case 'n': text += '\n'; break;
            case 'f': text += '\f'; break;
            case 'r': text += '\r'; break;
            case '(': text += '('; break;
            case ')': text += ')'; break;
            case '\\': text += '\\'; break;
            // A backslash before a line end joins the lines: "\r\n" is skipped as a pair, and a
            // lone "\n" falls to the default below.
            case '\r':
              if (i + 1 < n && s[i + 1] == '\n') ++i;
              break;
            default: break;  // any other escaped character is dropped
          }
          ++i;
        } else if (d == '(') {
          ++depth;
          text += d;
          ++i;
        } else if (d == ')') {
          ++i;
          // Only the parenthesis that brings the depth to 0 is left out of the text: "(a(b)c)"
          // gives "a(b)c".
          if (--depth == 0) {
            complete = true;
            break;
          }
          text += d;
        } else {
          text += d;
          ++i;
        }
      }
      if (!complete) break;
      machine.push(make(PsObject::Type::String, text));
    } else if (c == '<') {
      if (i + 1 >= n) break;
      // Tested before the hex reading, which would take the first "<" of a dictionary for an empty
      // string.
      if (s[i + 1] == '<') {
        machine.keyword("<<");
        i += 2;
        continue;
      }
      ++i;
      QByteArray digits;
      while (i < n && (is_space(s[i]) || is_hex(s[i]))) {
        // White space does not split a pair of digits: "<4 8 65>" gives the bytes 0x48 and 0x65.
        if (!is_space(s[i])) digits += s[i];
        ++i;
      }
      if (i >= n) break;
      QByteArray bytes;
      bytes.reserve(digits.size() / 2 + 1);
      for (qsizetype k = 0; k < digits.size(); k += 2)
        bytes += k + 1 < digits.size() ? char(hex_value(digits[k]) * 16 + hex_value(digits[k + 1])) : char(hex_value(digits[k]));
      machine.push(make(PsObject::Type::String, bytes));
      // The character that ended the digits (normally ">") is read as the next token.
    } else if (c == '>') {
      if (i + 1 < n && s[i + 1] == '>') {
        machine.keyword(">>");
        i += 2;
      } else {
        ++i;
      }
    } else {
      // Brackets and operators that start with no letter, such as a quote, come one character at a
      // time.
      machine.keyword(QByteArray(1, c));
      ++i;
    }
  }
}

}  // namespace sablepage::miner
