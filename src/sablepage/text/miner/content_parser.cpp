/*
 * Turns the bytes of a content stream into operands and operator codes, one operator per call of
 * next(). lex() cuts a token at pos_; values go through add(), which sends them to the operand
 * stack, or to pending_ while a container is open, and close() folds a finished container into a
 * single operand. Operands hold index ranges into the storage of their OperandStack, so whatever
 * moves that storage must rewrite the ranges, as compact() does. The position, the open containers
 * and skip_ei_ carry over between calls, so a parser reads its data once, front to back.
 */
#include "sablepage/text/miner/content_parser.h"

#include "sablepage/content/string_escape.h"

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <algorithm>
#include <charconv>
#include <memory>
#include <system_error>
#include <utility>

namespace sablepage::miner {

namespace {

// Dispatches on the length first, so that a keyword is compared only with candidates of its own
// size. BI and ID are absent because next() handles them before it gets here; outside an inline
// image, ID therefore comes out as Unknown.
Op keyword_op(std::string_view k) {
  switch (k.size()) {
    case 1:
      switch (k[0]) {
        case 'q': return Op::q;
        case 'Q': return Op::Q;
        case 'w': return Op::w;
        case 'J': return Op::J;
        case 'j': return Op::j;
        case 'M': return Op::M;
        case 'd': return Op::d;
        case 'i': return Op::i;
        case 'm': return Op::m;
        case 'l': return Op::l;
        case 'c': return Op::c;
        case 'v': return Op::v;
        case 'y': return Op::y;
        case 'h': return Op::h;
        case 'S': return Op::S;
        case 's': return Op::s;
        case 'f': return Op::f;
        case 'F': return Op::F;
        case 'B': return Op::B;
        case 'b': return Op::b;
        case 'n': return Op::n;
        case 'W': return Op::W;
        case 'G': return Op::G;
        case 'g': return Op::g;
        case 'K': return Op::K;
        case 'k': return Op::k;
        case '\'': return Op::quote;
        case '"': return Op::double_quote;
        default: return Op::Unknown;
      }
    case 2: {
      const char a = k[0], b = k[1];
      // The T group has to come before the test for a trailing star: "T*" would otherwise land in
      // the switch below, which has no case for 'T', and become Unknown.
      if (a == 'T') {
        switch (b) {
          case 'c': return Op::Tc;
          case 'w': return Op::Tw;
          case 'z': return Op::Tz;
          case 'L': return Op::TL;
          case 'f': return Op::Tf;
          case 'r': return Op::Tr;
          case 's': return Op::Ts;
          case 'd': return Op::Td;
          case 'D': return Op::TD;
          case 'm': return Op::Tm;
          case '*': return Op::T_star;
          case 'j': return Op::Tj;
          case 'J': return Op::TJ;
          default: return Op::Unknown;
        }
      }
      if (b == '*') {
        switch (a) {
          case 'f': return Op::f_star;
          case 'B': return Op::B_star;
          case 'b': return Op::b_star;
          case 'W': return Op::W_star;
          default: return Op::Unknown;
        }
      }
      if (k == "cm") return Op::cm;
      if (k == "ri") return Op::ri;
      if (k == "gs") return Op::gs;
      if (k == "re") return Op::re;
      if (k == "CS") return Op::CS;
      if (k == "cs") return Op::cs;
      if (k == "RG") return Op::RG;
      if (k == "rg") return Op::rg;
      if (k == "SC") return Op::SC;
      if (k == "sc") return Op::sc;
      if (k == "sh") return Op::sh;
      if (k == "BT") return Op::BT;
      if (k == "ET") return Op::ET;
      if (k == "MP") return Op::MP;
      if (k == "DP") return Op::DP;
      if (k == "BX") return Op::BX;
      if (k == "EX") return Op::EX;
      if (k == "Do") return Op::Do;
      // Reached for an EI that does not directly follow inline image data, so Op::EI alone does
      // not prove that an InlineImage operand lies on the stack.
      if (k == "EI") return Op::EI;
      return Op::Unknown;
    }
    case 3:
      if (k == "SCN") return Op::SCN;
      if (k == "scn") return Op::scn;
      if (k == "BMC") return Op::BMC;
      if (k == "BDC") return Op::BDC;
      if (k == "EMC") return Op::EMC;
      return Op::Unknown;
    default:
      return Op::Unknown;
  }
}

}  // namespace

// The default of 0 covers operators without operands, such as q, BT and the path painting ones,
// and also Unknown, which thus takes nothing from the stack. EI counts 1 for the InlineImage
// operand that the parser pushes ahead of it.
int operand_count(Op op) {
  switch (op) {
    case Op::cm: case Op::c: case Op::Tm:
      return 6;
    case Op::v: case Op::y: case Op::re: case Op::K: case Op::k:
      return 4;
    case Op::RG: case Op::rg: case Op::double_quote:
      return 3;
    case Op::d: case Op::m: case Op::l: case Op::DP: case Op::BDC: case Op::Tf: case Op::Td: case Op::TD:
      return 2;
    case Op::w: case Op::J: case Op::j: case Op::M: case Op::ri: case Op::i: case Op::gs:
    case Op::CS: case Op::cs: case Op::G: case Op::g: case Op::sh: case Op::MP: case Op::BMC:
    case Op::Tc: case Op::Tw: case Op::Tz: case Op::TL: case Op::Tr: case Op::Ts:
    case Op::Tj: case Op::TJ: case Op::quote: case Op::Do: case Op::EI:
      return 1;
    case Op::SC: case Op::SCN: case Op::sc: case Op::scn:
      return -1;
    default:
      return 0;
  }
}

// ---- OperandStack

void OperandStack::pop(std::size_t n) {
  // With no operand left, nothing refers to the bytes or elements any more, so both can be emptied
  // outright without the copying that compact() does.
  if (n >= stack_.size()) {
    clear();
    return;
  }
  stack_.resize(stack_.size() - n);
  // Operands left below by earlier operators keep the storage alive; reclaim it when it
  // has grown, so that a long stream cannot pile up what it no longer refers to.
  if (elements_.size() > compact_elements_ || bytes_.size() > compact_bytes_) compact();
}

void OperandStack::clear() {
  stack_.clear();
  elements_.clear();
  bytes_.clear();
}

void OperandStack::push(const Operand& o) {
  stack_.push_back(o);
  // Dropping down to half the limit, rather than by one, keeps the erase and the compaction rare:
  // the 8193rd operand removes the oldest 4097 and leaves the newest 4096, so 4096 more fit before
  // the next trim.
  if (stack_.size() > MAX_OPERANDS) {
    stack_.erase(stack_.begin(), stack_.end() - static_cast<std::ptrdiff_t>(MAX_OPERANDS / 2));
    // compact() rewrites the ranges of operands on stack_ only, so it must not run while pending_
    // holds any. That holds here because add() pushes only when no container is open, and pending_
    // is then empty.
    compact();
  }
}

void OperandStack::compact() {
  std::vector<Operand> elements;
  std::string bytes;
  // Arrays nest at most ContentParser::MAX_NESTING deep, which bounds this recursion.
  auto relocate = [&](auto& self, Operand o) -> Operand {
    switch (o.type) {
      case Operand::Type::String:
      case Operand::Type::Name:
      case Operand::Type::Keyword: {
        const auto begin = static_cast<std::uint32_t>(bytes.size());
        bytes.append(bytes_.data() + o.begin, o.end - o.begin);
        o.begin = begin;
        o.end = static_cast<std::uint32_t>(bytes.size());
        break;
      }
      case Operand::Type::Array:
      case Operand::Type::Dictionary: {
        // The items are collected apart because relocating a nested array appends that array's own
        // elements to `elements`; writing directly would split this array's range. For [1 [2 3]
        // 4], 2 and 3 go to 0..2 first, then the three outer items to 2..5.
        std::vector<Operand> items;
        items.reserve(o.end - o.begin);
        for (std::uint32_t i = o.begin; i < o.end; ++i) items.push_back(self(self, elements_[i]));
        o.begin = static_cast<std::uint32_t>(elements.size());
        elements.insert(elements.end(), items.begin(), items.end());
        o.end = static_cast<std::uint32_t>(elements.size());
        break;
      }
      default:
        break;
    }
    return o;
  };
  // Ranges are read from the old storage throughout, so the old vectors may be replaced only after
  // every operand on the stack has been relocated.
  for (Operand& o : stack_) o = relocate(relocate, o);
  elements_ = std::move(elements);
  bytes_ = std::move(bytes);
  // The next limit is at least twice what survived, so that large operands which stay on the stack
  // do not cause a full copy at each pop: with 100000 live elements, the next compaction waits
  // until there are more than 200000.
  compact_elements_ = std::max(COMPACT_ELEMENTS, 2 * elements_.size());
  compact_bytes_ = std::max(COMPACT_BYTES, 2 * bytes_.size());
}

// ---- ContentParser

namespace {

// PDF white space and delimiters.
constexpr bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }
constexpr bool is_delimiter(char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}
constexpr bool is_regular(char c) { return !is_space(c) && !is_delimiter(c); }

// Returns -1 for anything but a hexadecimal digit; callers test the sign before they combine two
// digits into a byte.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A number token: [+-] digits [. digits] or [+-] . digits. A value of at most 15
// significant digits with at most 22 decimals is an exact integer divided by an exact
// power of ten, which IEEE division rounds correctly; anything longer goes through the
// general correctly rounded conversion. Either way the result is the nearest double.
bool parse_number(std::string_view s, double& value) {
  // Indexed by the number of decimals, 0 to 22; the test for at most 22 decimals below keeps the
  // index inside the table.
  static constexpr double POW10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  std::size_t i = 0;
  const bool negative = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) ++i;
  long long mantissa = 0;
  int digits = 0, decimals = 0;
  bool point = false, any = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      any = true;
      // Leading zeros are not significant: "0.0025" counts 2 digits and 4 decimals, giving 25 /
      // 10000.
      if (mantissa != 0 || c != '0') ++digits;
      // Eighteen digits always fit a long long. Past that the mantissa stops growing and is wrong,
      // but it is not used, since more than 15 digits take the from_chars route.
      if (digits <= 18) mantissa = mantissa * 10 + (c - '0');
      if (point) ++decimals;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      // A second point, a sign after the start or an exponent as in "1e5" makes the token no
      // number; lex() then returns it as a word.
      return false;
    }
  }
  // A lone sign or point, or the two together, has no digit and is no number.
  if (!any) return false;
  if (digits <= 15 && decimals <= 22) {
    value = static_cast<double>(mantissa) / POW10[decimals];
    if (negative) value = -value;
    return true;
  }
  // std::from_chars accepts a leading minus but not a plus, so the plus is stepped over. A value
  // beyond the range of double gives an error code and is refused.
  const char* first = s.data() + (s[0] == '+' ? 1 : 0);
  return std::from_chars(first, s.data() + s.size(), value).ec == std::errc();
}

}  // namespace

ContentParser::ContentParser(const std::string& data) : data_(data) {}

ContentParser::~ContentParser() = default;

bool ContentParser::read_literal_string(std::string& out) {
  // At the character after "(". Balanced parentheses need no escape; an unescaped line
  // end is one line feed; an unterminated string is no token.
  const std::size_t n = data_.size();
  int depth = 1;
  while (pos_ < n) {
    const char c = data_[pos_++];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      // Only the parenthesis that brings the depth to 0 is left out of the text; inner pairs fall
      // through to the push_back, so "(a(b)c)" yields a(b)c.
      if (--depth == 0) return true;
    } else if (c == '\r') {
      if (pos_ < n && data_[pos_] == '\n') ++pos_;
      out.push_back('\n');
      continue;
    } else if (c == '\\') {
      // A backslash as the very last byte has nothing to escape, and the string is unterminated.
      if (pos_ >= n) break;
      const char e = data_[pos_++];
      append_string_escape(data_, pos_, e, out);
      continue;
    }
    out.push_back(c);
  }
  return false;
}

bool ContentParser::read_hex_string(std::string& out) {
  // At the character after "<". White space is ignored and a final odd digit counts as
  // followed by 0; any other character makes the string bad up to its ">".
  const std::size_t n = data_.size();
  // The first digit of a pair waiting for its second, or -1 when none is waiting. "<48 6>" yields
  // the bytes 0x48 and 0x60.
  int high = -1;
  bool ok = true;
  while (pos_ < n) {
    const char c = data_[pos_++];
    if (c == '>') {
      if (high >= 0) out.push_back(static_cast<char>(high << 4));
      return ok;
    }
    if (is_space(c)) continue;
    const int v = hex_value(c);
    if (v < 0) {
      // Scanning goes on to the ">" so that the rest of a bad string is not read as operands and
      // operators.
      ok = false;
    } else if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>((high << 4) | v));
      high = -1;
    }
  }
  return false;
}

void ContentParser::read_name(std::string& out) {
  // At the character after "/": regular characters, with #xx as a byte.
  const std::size_t n = data_.size();
  while (pos_ < n && is_regular(data_[pos_])) {
    const char c = data_[pos_++];
    if (c == '#') {
      // Both digits must exist and be hexadecimal, otherwise the "#" stands for itself and what
      // follows is read as ordinary characters: "A#42" becomes AB, while "A#4" stays as it is.
      const int h = pos_ < n ? hex_value(data_[pos_]) : -1;
      const int l = pos_ + 1 < n ? hex_value(data_[pos_ + 1]) : -1;
      if (h >= 0 && l >= 0) {
        out.push_back(static_cast<char>((h << 4) | l));
        pos_ += 2;
        continue;
      }
    }
    out.push_back(c);
  }
}

ContentParser::Token ContentParser::lex(OperandStack& stack, Operand& value) {
  const std::size_t n = data_.size();
  // White space and comments may alternate any number of times before a token, hence the loop.
  for (;;) {
    while (pos_ < n && is_space(data_[pos_])) ++pos_;
    if (pos_ >= n) return Token::End;
    if (data_[pos_] != '%') break;
    while (pos_ < n && data_[pos_] != '\n' && data_[pos_] != '\r') ++pos_;  // a comment
  }
  const char c = data_[pos_++];
  switch (c) {
    case '[': return Token::ArrayOpen;
    case ']': return Token::ArrayClose;
    case '{': return Token::ProcOpen;
    case '}': return Token::ProcClose;
    case ')': return Token::Bad;
    case '>':
      if (pos_ < n && data_[pos_] == '>') {
        ++pos_;
        return Token::DictClose;
      }
      return Token::Bad;
    case '<':
      if (pos_ < n && data_[pos_] == '<') {
        ++pos_;
        return Token::DictOpen;
      }
      [[fallthrough]];
    case '(':
    case '/': {
      // Text is decoded straight into the stack's bytes, which saves a temporary string; `begin`
      // marks where it starts, both for the operand's range and for undoing a failed read.
      const auto begin = static_cast<std::uint32_t>(stack.bytes_.size());
      bool ok = true;
      if (c == '/') read_name(stack.bytes_);
      else if (c == '(') ok = read_literal_string(stack.bytes_);
      else ok = read_hex_string(stack.bytes_);
      if (!ok) {
        // Takes back the bytes that a malformed string had already written, as no operand will
        // refer to them.
        stack.bytes_.resize(begin);
        return Token::Bad;
      }
      value = {c == '/' ? Operand::Type::Name : Operand::Type::String, 0, begin,
               static_cast<std::uint32_t>(stack.bytes_.size())};
      return Token::Value;
    }
    default:
      break;
  }
  // A run of regular characters: a number, a boolean, null, or a keyword.
  const std::size_t start = pos_ - 1;
  while (pos_ < n && is_regular(data_[pos_])) ++pos_;
  const std::string_view token(data_.data() + start, pos_ - start);
  // The token holds at least the character `c`: white space, comments and all delimiters were
  // dealt with above.
  const char first = token[0];
  if ((first >= '0' && first <= '9') || first == '-' || first == '+' || first == '.') {
    double number = 0;
    if (parse_number(token, number)) {
      value = {Operand::Type::Number, number, 0, 0};
      return Token::Value;
    }
  } else if (token == "true" || token == "false") {
    value = {Operand::Type::Boolean, token == "true" ? 1.0 : 0.0, 0, 0};
    return Token::Value;
  } else if (token == "null") {
    return Token::Bad;  // carries no operand
  }
  // A view into data_, not a copy; it is overwritten by the next word, so text that must last has
  // to be copied, as next() does for keywords inside containers.
  word_ = token;
  return Token::Word;
}

void ContentParser::add(OperandStack& stack, const Operand& o) {
  // The state of open_ decides the destination, so a container must be taken off open_ before its
  // finished operand is added.
  if (open_.empty()) stack.push(o);
  else if (pending_.size() < MAX_ELEMENTS) pending_.push_back(o);
}

void ContentParser::close(OperandStack& stack, Context context) {
  // A closing token that does not match the innermost open container is ignored.
  if (open_.empty() || open_.back().context != context) return;
  const std::size_t start = open_.back().start;
  open_.pop_back();
  Operand o;
  if (context == Context::Procedure) {
    o.type = Operand::Type::Dictionary;  // procedures are carried whole, their items unused
  } else {
    o.type = context == Context::Array ? Operand::Type::Array : Operand::Type::Dictionary;
    o.begin = static_cast<std::uint32_t>(stack.elements_.size());
    // Inner containers have already shrunk to one operand each, so the tail of pending_ from
    // `start` is exactly this container's direct items. In [1 [2 3] 4], closing the inner array
    // moves 2 and 3 out and leaves 1 and one Array operand, to which 4 is added.
    stack.elements_.insert(stack.elements_.end(), pending_.begin() + static_cast<std::ptrdiff_t>(start), pending_.end());
    o.end = static_cast<std::uint32_t>(stack.elements_.size());
  }
  pending_.resize(start);
  // With the container off open_, its operand goes to the enclosing container, or to the stack if
  // there is none.
  add(stack, o);
}

bool ContentParser::inline_image(OperandStack& stack) {
  // The reference engine keys the test for a drawable inline image on the abbreviated
  // names /W and /H only.
  const std::size_t start = open_.back().start;
  bool has_w = false, has_h = false;
  // Keys and values alternate, so the step is 2; a last key without a value is not looked at.
  for (std::size_t i = start; i + 1 < pending_.size(); i += 2) {
    const Operand& key = pending_[i];
    if (key.type != Operand::Type::Name) continue;
    const QByteArrayView name = stack.bytes(key);
    if (name == "W") has_w = true;
    if (name == "H") has_h = true;
  }
  // Only the two flags outlive the dictionary; its entries are dropped from pending_ before the
  // image operand is added in their place.
  open_.pop_back();
  pending_.resize(start);

  // One white-space character separates ID from the data, which qpdf delimits.
  std::size_t data_start = pos_;
  if (data_start < data_.size() && is_space(data_[data_start])) ++data_start;
  // Empty data ("ID EI"): qpdf would find no end to it, where viewers draw an empty image.
  const std::string_view rest = std::string_view(data_).substr(data_start);
  // The character after EI is checked as well, so that image data which merely begins with these
  // two letters is not taken for empty.
  const bool empty = rest.size() >= 2 && rest[0] == 'E' && rest[1] == 'I' &&
                     (rest.size() == 2 || is_space(rest[2]) || is_delimiter(rest[2]));
  if (empty) {
    // pos_ is left on the EI itself, which the next lex() returns as a word and next() drops
    // because of skip_ei_.
    pos_ = data_start;
  } else {
    // Buffer wraps the bytes in place and its constructor wants a non-const pointer, hence the
    // cast. The `false` below leaves ownership of the buffer here, so it has to outlive `input`.
    Buffer buffer(reinterpret_cast<unsigned char*>(const_cast<char*>(data_.data() + data_start)),
                  data_.size() - data_start);
    auto input = std::make_shared<BufferInputSource>("inline image", &buffer, false);
    QPDFTokenizer tokenizer;
    tokenizer.expectInlineImage(input);
    // The `true` allows bad tokens: data without an end comes back as another token type, tested
    // next, instead of an exception.
    const QPDFTokenizer::Token image = tokenizer.readToken(input, "inline image", true);
    if (image.getType() != QPDFTokenizer::tt_inline_image) return false;
    // tell() counts from the start of the buffer, which is data_start in the stream.
    pos_ = data_start + static_cast<std::size_t>(input->tell());
  }

  Operand o;
  o.type = Operand::Type::InlineImage;
  o.number = has_w && has_h ? 1 : 0;
  add(stack, o);
  skip_ei_ = true;
  return true;
}

bool ContentParser::next(OperandStack& stack, Op& op) {
  for (;;) {
    Operand value;
    const Token token = lex(stack, value);
    // The flag is read and cleared for every token, so it affects only the one right after the
    // image. This must precede the switch, where inline_image() may set it again.
    const bool after_image = std::exchange(skip_ei_, false);
    switch (token) {
      // Containers still open here are abandoned: their elements stay in pending_ and never reach
      // the stack.
      case Token::End:
        pos_ = data_.size();
        return false;
      case Token::Value:
        add(stack, value);
        break;
      case Token::ArrayOpen:
      case Token::DictOpen:
      case Token::ProcOpen:
        // Brackets too deep to open are only counted, and the same number of closing ones is then
        // swallowed below, whatever their kind, so that they do not close the containers that are
        // really open.
        if (open_.size() >= MAX_NESTING) ++ignored_;
        else open_.push_back({token == Token::ArrayOpen  ? Context::Array
                              : token == Token::DictOpen ? Context::Dictionary
                                                         : Context::Procedure,
                              pending_.size()});
        break;
      case Token::ArrayClose:
      case Token::DictClose:
      case Token::ProcClose:
        if (ignored_ > 0) --ignored_;
        else close(stack, token == Token::ArrayClose  ? Context::Array
                          : token == Token::DictClose ? Context::Dictionary
                                                      : Context::Procedure);
        break;
      case Token::Word: {
        if (after_image && word_ == "EI") break;  // reported already, with the image
        if (word_ == "BI") {
          if (open_.size() < MAX_NESTING) open_.push_back({Context::InlineImage, pending_.size()});
          break;
        }
        // ID has its special meaning only when an inline image dictionary is the innermost open
        // container; elsewhere it is an ordinary word.
        if (word_ == "ID" && !open_.empty() && open_.back().context == Context::InlineImage) {
          if (!inline_image(stack)) {
            pos_ = data_.size();  // no end to the data: nothing after it can be read
            return false;
          }
          // An image inside another container has become one of its elements, so no operator is
          // reported and reading goes on.
          if (open_.empty()) {
            op = Op::EI;
            return true;
          }
          break;
        }
        if (!open_.empty()) {
          // Inside an array or dictionary a keyword is just an element.
          const auto begin = static_cast<std::uint32_t>(stack.bytes_.size());
          // The word is copied because a Keyword operand refers to the stack's bytes, not to the
          // stream.
          stack.bytes_.append(word_);
          add(stack, {Operand::Type::Keyword, 0, begin, static_cast<std::uint32_t>(stack.bytes_.size())});
          break;
        }
        op = keyword_op(word_);
        return true;
      }
      case Token::Bad:
        // A stray ")" or ">", a malformed or unterminated string, null: no operand.
        break;
    }
  }
}

}  // namespace sablepage::miner
