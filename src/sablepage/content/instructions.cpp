#include "sablepage/content/instructions.h"

#include "sablepage/_core/errors.h"
#include "sablepage/_core/objects.h"
#include "sablepage/_core/writing.h"
#include "sablepage/content/string_escape.h"
#include "textutil/text.h"

#include <QStringList>

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>

namespace sablepage {

namespace {

// Deeper arrays and dictionaries than this are dropped whole: no content needs them, and
// writing them back would recurse once per level.
constexpr std::size_t MAX_NESTING = 256;

struct Container {
  bool dictionary;
  std::vector<QPDFObjectHandle> items;
};

QPDFObjectHandle integer_object(std::string_view text) {
  long long value = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') ++first;
  const auto [ptr, ec] = std::from_chars(first, last, value);
  // An integer too large for 64 bits keeps its digits as a real, as viewers read it.
  if (ec != std::errc() || ptr != last) return QPDFObjectHandle::newReal(std::string(text));
  return QPDFObjectHandle::newInteger(value);
}

QPDFObjectHandle dictionary_object(std::vector<QPDFObjectHandle>& items) {
  QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
  for (std::size_t i = 0; i < items.size(); i += 2) {
    // A key that is not a name is dropped with its value; a last key without value gets null.
    if (!items[i].isName()) continue;
    dict.replaceKey(items[i].getName(), i + 1 < items.size() ? items[i + 1] : QPDFObjectHandle::newNull());
  }
  return dict;
}

constexpr bool is_pdf_space(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

// White space as qpdf's tokenizer reads it: a vertical tab too.
constexpr bool is_token_space(char c) { return is_pdf_space(c) || c == '\v'; }

constexpr bool is_pdf_delimiter(char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}

// Characters that end a name, a number or a keyword.
constexpr std::array<bool, 256> ENDS_WORD = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = is_token_space(static_cast<char>(c)) || is_pdf_delimiter(static_cast<char>(c));
  return table;
}();

constexpr bool ends_word(char c) { return ENDS_WORD[static_cast<unsigned char>(c)]; }

// The bytes of a literal string that mean more than themselves.
constexpr std::array<bool, 256> ENDS_PLAIN_RUN = [] {
  std::array<bool, 256> table{};
  for (const char c : {'(', ')', '\\', '\r'}) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

constexpr int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

enum class Token { Eof, Bad, Integer, Real, Name, String, Bool, Null, ArrayOpen, ArrayClose, DictOpen, DictClose, Brace, Word };

// The tokens of a content stream, read from a view of its bytes without copying them. They
// are the tokens qpdf's content tokenizer gives for the same bytes, token by token (that
// tokenizer copies every token several times over, which made it the larger part of reading
// a page): the same numbers, names with their #xx escapes undone (an escape that is not one
// kept with a NUL in place of its '#', as qpdf marks it; one that gives a NUL makes the name
// a bad token), strings with their escapes undone, and the same bad tokens.
class ContentLexer {
 public:
  explicit ContentLexer(std::string_view data) : data_(data) {}

  Token next() {
    const std::size_t n = data_.size();
    for (;;) {
      while (pos_ < n && is_token_space(data_[pos_])) ++pos_;
      if (pos_ >= n) return Token::Eof;
      if (data_[pos_] != '%') break;
      while (pos_ < n && data_[pos_] != '\n' && data_[pos_] != '\r') ++pos_;
      // A comment that the stream ends in is a bad token to qpdf; it draws nothing either way.
      if (pos_ >= n) return Token::Bad;
    }
    const std::size_t start = pos_;
    const char c = data_[pos_++];
    switch (c) {
      case '[': return Token::ArrayOpen;
      case ']': return Token::ArrayClose;
      case '{':
      case '}': return Token::Brace;
      case ')': return Token::Bad;
      case '(': return literal_string();
      case '/': return name();
      case '<':
        if (pos_ < n && data_[pos_] == '<') {
          ++pos_;
          return Token::DictOpen;
        }
        return hex_string();
      case '>':
        if (pos_ < n && data_[pos_] == '>') {
          ++pos_;
          return Token::DictClose;
        }
        return Token::Bad;
      default: break;
    }
    while (pos_ < n && !ends_word(data_[pos_])) ++pos_;
    text_ = data_.substr(start, pos_ - start);
    return word_kind(text_);
  }

  // The bytes of the last number, keyword, boolean or null, as written.
  std::string_view text() const { return text_; }
  // The value of the last name (with its '/') or string.
  const std::string& value() const { return value_; }
  // The offset just after the last token.
  std::size_t position() const { return pos_; }
  void seek(std::size_t at) { pos_ = std::min(at, data_.size()); }

 private:
  // [+-] digits is an integer; [+-] digits "." digits, with digits on at least one side, a
  // real; true, false and null are themselves; anything else is a keyword.
  static Token word_kind(std::string_view w) {
    std::size_t i = 0;
    if (w[0] == '+' || w[0] == '-') ++i;
    std::size_t digits = 0, fraction = 0;
    while (i < w.size() && is_digit(w[i])) ++i, ++digits;
    if (i == w.size()) {
      if (digits > 0) return Token::Integer;
    } else if (w[i] == '.') {
      ++i;
      while (i < w.size() && is_digit(w[i])) ++i, ++fraction;
      if (i == w.size() && digits + fraction > 0) return Token::Real;
    }
    if (w == "true" || w == "false") return Token::Bool;
    if (w == "null") return Token::Null;
    return Token::Word;
  }

  Token literal_string() {
    // Balanced parentheses need no escape; a line end of CR or CR LF reads as LF; an
    // octal escape takes up to three digits, modulo 256; a backslash before a line end
    // continues the line; before any other character it is dropped.
    value_.clear();
    const std::size_t n = data_.size();
    int depth = 1;
    while (pos_ < n) {
      // A run of plain bytes at once.
      const std::size_t plain = pos_;
      while (pos_ < n && !ENDS_PLAIN_RUN[static_cast<unsigned char>(data_[pos_])]) ++pos_;
      value_.append(data_.data() + plain, pos_ - plain);
      if (pos_ >= n) break;
      const char c = data_[pos_++];
      switch (c) {
        case '(':
          ++depth;
          value_ += c;
          break;
        case ')':
          if (--depth == 0) return Token::String;
          value_ += c;
          break;
        case '\r':
          value_ += '\n';
          if (pos_ < n && data_[pos_] == '\n') ++pos_;
          break;
        case '\\':
          // An escape that the stream ends in leaves the string unterminated all the same.
          if (pos_ >= n) return Token::Bad;
          {
            const char e = data_[pos_++];
            append_string_escape(data_, pos_, e, value_);
          }
          break;
        default: value_ += c;
      }
    }
    return Token::Bad;  // unterminated
  }

  Token hex_string() {
    // White space is passed over; a last odd digit is followed by 0; any other character
    // ends the token there as a bad one, and reading goes on after it.
    value_.clear();
    const std::size_t n = data_.size();
    int high = -1;
    while (pos_ < n) {
      const char c = data_[pos_++];
      if (const int v = hex_digit(c); v >= 0) {
        if (high < 0) {
          high = v;
        } else {
          value_ += static_cast<char>((high << 4) | v);
          high = -1;
        }
      } else if (c == '>') {
        if (high >= 0) value_ += static_cast<char>(high << 4);
        return Token::String;
      } else if (!is_token_space(c)) {
        return Token::Bad;
      }
    }
    return Token::Bad;
  }

  Token name() {
    value_.assign(1, '/');
    const std::size_t n = data_.size();
    bool bad = false;
    while (pos_ < n && !ends_word(data_[pos_])) {
      const char c = data_[pos_++];
      if (c != '#') {
        value_ += c;
        continue;
      }
      // "#" then two hex digits is the byte they give; otherwise the '#' is kept as a NUL
      // with what follows read as usual (after one hex digit, that digit as written).
      const int high = pos_ < n ? hex_digit(data_[pos_]) : -1;
      if (high < 0) {
        value_ += '\0';
        continue;
      }
      const int low = pos_ + 1 < n ? hex_digit(data_[pos_ + 1]) : -1;
      if (low < 0) {
        value_ += '\0';
        value_ += data_[pos_++];
        continue;
      }
      pos_ += 2;
      const int code = (high << 4) | low;
      if (code == 0) {
        bad = true;
        value_ += "#00";
      } else {
        value_ += static_cast<char>(code);
      }
    }
    return bad ? Token::Bad : Token::Name;
  }

  std::string_view data_;
  std::size_t pos_ = 0;
  std::string_view text_;
  std::string value_;
};

// Operands that repeat within one content (a font's name, a size, a margin), made once for
// a parse and shared by the instructions that give them. A number or a name never changes
// once made, so a shared one reads and writes as a copy of its own would, and each repeat
// saves the allocations of a new object. Short tokens only; a later token whose slot is
// taken replaces the one there.
class RepeatedOperands {
 public:
  template <class Make>
  QPDFObjectHandle get(Token type, std::string_view key, Make make) {
    if (key.size() > MAX_KEY) return make();
    std::uint32_t hash = 2166136261u ^ static_cast<std::uint32_t>(type);
    for (const char c : key) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    Slot& slot = slots_[hash % SLOTS];
    if (slot.type != type || slot.key != key) {
      slot.type = type;
      slot.key.assign(key);
      slot.object = make();
    }
    return slot.object;
  }

 private:
  static constexpr std::size_t SLOTS = 64;
  static constexpr std::size_t MAX_KEY = 15;  // kept in the string itself
  struct Slot {
    Token type = Token::Eof;
    std::string key;
    QPDFObjectHandle object;
  };
  std::array<Slot, SLOTS> slots_{};
};

// Whether the data of an inline image is empty: "EI" follows "ID" and its one white-space
// character at once. qpdf's reader of image data finds no end there and would take the
// rest of the stream as data, where viewers draw an empty image and read on.
bool starts_with_ei(InputSource& input) {
  const qpdf_offset_t at = input.tell();
  char next[3] = {};
  const std::size_t n = input.read(next, 3);
  input.seek(at, SEEK_SET);
  return n >= 2 && next[0] == 'E' && next[1] == 'I' && (n == 2 || is_pdf_space(next[2]) || is_pdf_delimiter(next[2]));
}

// Whether qpdf writes `value` as a hexadecimal string: when it holds a control character
// below 24 other than the five with an escape of their own, or more than one byte in five
// lies outside printable ASCII (from 24 to 31, or from 127).
bool written_as_hex(const std::string& value) {
  std::size_t other = 0;
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 127 || (u >= 24 && u < 32)) {
      ++other;
    } else if (u < 24 && c != '\n' && c != '\r' && c != '\t' && c != '\b' && c != '\f') {
      return true;
    }
  }
  return 5 * other > value.size();
}

constexpr char HEX_DIGITS[] = "0123456789abcdef";

// The bytes that a literal string holds as they are: printable ASCII but the parentheses
// and the backslash, and from 160 up.
constexpr std::array<bool, 256> WRITTEN_AS_IS = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = ((c >= 32 && c <= 126) || c >= 160) && c != '(' && c != ')' && c != '\\';
  return table;
}();

void write_string(std::string& out, const std::string& value) {
  if (written_as_hex(value)) {
    out += '<';
    for (const char c : value) {
      const auto u = static_cast<unsigned char>(c);
      out += HEX_DIGITS[u >> 4];
      out += HEX_DIGITS[u & 15];
    }
    out += '>';
    return;
  }
  out += '(';
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A run of bytes that stand for themselves at once.
    const std::size_t plain = i;
    while (i < value.size() && WRITTEN_AS_IS[static_cast<unsigned char>(value[i])]) ++i;
    out.append(value, plain, i - plain);
    if (i == value.size()) break;
    const char c = value[i];
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '(': out += "\\("; break;
      case ')': out += "\\)"; break;
      case '\\': out += "\\\\"; break;
      default: {
        const auto u = static_cast<unsigned char>(c);
        out += '\\';
        out += static_cast<char>('0' + (u >> 6));
        out += static_cast<char>('0' + ((u >> 3) & 7));
        out += static_cast<char>('0' + (u & 7));
      }
    }
  }
  out += ')';
}

// A name as unparse_object writes it: the NUL that marks an escape read as none is a bare
// '#', a '#' of the name's characters "#23", and white space, delimiters and bytes outside
// 33 to 126 #xx.
void write_name(std::string& out, const std::string& name) {
  if (name.empty()) return;
  out += name[0];
  for (std::size_t i = 1; i < name.size(); ++i) {
    const char c = name[i];
    const auto u = static_cast<unsigned char>(c);
    if (c == '\0') {
      out += '#';
    } else if (c == '#' || is_pdf_delimiter(c) || u < 33 || u > 126) {
      out += '#';
      out += HEX_DIGITS[u >> 4];
      out += HEX_DIGITS[u & 15];
    } else {
      out += c;
    }
  }
}

// Appends `object` as unparse_object writes it, without the string qpdf builds for each
// object: numbers, names, strings and arrays of them are written here, anything else (a
// dictionary, an indirect object) by unparse_object.
void write_operand(std::string& out, const QPDFObjectHandle& operand) {
  // The accessors are not const; reading them changes nothing.
  QPDFObjectHandle& object = const_cast<QPDFObjectHandle&>(operand);
  if (object.isIndirect()) {
    out += unparse_object(object);
    return;
  }
  switch (object.getTypeCode()) {
    case ::ot_integer: {
      char digits[24];
      const auto end = std::to_chars(digits, digits + sizeof digits, object.getIntValue()).ptr;
      out.append(digits, end);
      break;
    }
    case ::ot_real: out += object.getRealValue(); break;
    case ::ot_name: write_name(out, object.getName()); break;
    case ::ot_string: write_string(out, object.getStringValue()); break;
    case ::ot_boolean: out += object.getBoolValue() ? "true" : "false"; break;
    case ::ot_null: out += "null"; break;
    case ::ot_operator: out += object.getOperatorValue(); break;
    case ::ot_array: {
      // Arrays nest at most MAX_NESTING deep when parsed; made ones are shallow.
      out += "[ ";
      for (QPDFObjectHandle item : object.aitems()) {
        write_operand(out, item);
        out += ' ';
      }
      out += ']';
      break;
    }
    default: out += unparse_object(object);
  }
}

std::string unparse(const QPDFObjectHandle& object) {
  std::string out;
  write_operand(out, object);
  return out;
}

}  // namespace

ContentInstruction ContentInstruction::inline_image(std::vector<QPDFObjectHandle> dictionary, std::string data) {
  ContentInstruction instruction("BI", std::move(dictionary));
  instruction.image_data = std::move(data);
  return instruction;
}

bool operator==(const ContentInstruction& a, const ContentInstruction& b) {
  if (a.op != b.op || a.image_data != b.image_data || a.operands.size() != b.operands.size()) return false;
  for (std::size_t i = 0; i < a.operands.size(); ++i) {
    if (unparse(a.operands[i]) != unparse(b.operands[i])) return false;
  }
  return true;
}

ContentInstructions parse_content_bytes(std::string_view data) {
  ContentLexer lexer(data);
  ContentInstructions out;
  std::vector<QPDFObjectHandle> operands;
  std::vector<Container> open;
  RepeatedOperands repeated;
  std::size_t dropped_depth = 0;  // nesting levels beyond MAX_NESTING being skipped
  bool in_image_dictionary = false;
  bool skip_ei = false;
  // Inline image data is found by qpdf's own search for its end; made at the first image.
  std::unique_ptr<Buffer> image_buffer;
  std::shared_ptr<BufferInputSource> image_input;

  auto add = [&](QPDFObjectHandle object) {
    if (open.empty()) operands.push_back(std::move(object));
    else open.back().items.push_back(std::move(object));
  };
  auto close = [&](bool dictionary) {
    if (dropped_depth > 0) {
      --dropped_depth;
      return;
    }
    // A closing token that matches no open container is a stray token and draws nothing.
    if (open.empty() || open.back().dictionary != dictionary) return;
    Container c = std::move(open.back());
    open.pop_back();
    add(dictionary ? dictionary_object(c.items) : QPDFObjectHandle::newArray(c.items));
  };

  for (;;) {
    const Token type = lexer.next();
    if (type == Token::Eof) break;
    if (std::exchange(skip_ei, false) && type == Token::Word && lexer.text() == "EI") continue;
    if (dropped_depth > 0 && type != Token::ArrayOpen && type != Token::DictOpen && type != Token::ArrayClose &&
        type != Token::DictClose) {
      continue;
    }
    switch (type) {
      case Token::Integer:
        add(repeated.get(type, lexer.text(), [&] { return integer_object(lexer.text()); }));
        break;
      case Token::Real:
        add(repeated.get(type, lexer.text(), [&] { return QPDFObjectHandle::newReal(std::string(lexer.text())); }));
        break;
      case Token::Name:
        add(repeated.get(type, lexer.value(), [&] { return QPDFObjectHandle::newName(lexer.value()); }));
        break;
      case Token::String: add(QPDFObjectHandle::newString(lexer.value())); break;
      case Token::Bool: add(QPDFObjectHandle::newBool(lexer.text() == "true")); break;
      case Token::Null: add(QPDFObjectHandle::newNull()); break;
      case Token::ArrayOpen:
      case Token::DictOpen:
        if (dropped_depth > 0 || open.size() >= MAX_NESTING) ++dropped_depth;
        else open.push_back({type == Token::DictOpen, {}});
        break;
      case Token::ArrayClose: close(false); break;
      case Token::DictClose: close(true); break;
      case Token::Word: {
        const std::string_view word = lexer.text();
        if (!open.empty()) {
          // A keyword inside an array or dictionary is kept as an element, as qpdf keeps it.
          add(QPDFObjectHandle::newOperator(std::string(word)));
          break;
        }
        if (in_image_dictionary) {
          in_image_dictionary = false;
          if (word == "ID") {
            // One character (white space) separates ID from the data.
            const std::size_t data_start = std::min(lexer.position() + 1, data.size());
            if (!image_input) {
              // The buffer only points at `data`, which outlives the parse.
              image_buffer = std::make_unique<Buffer>(reinterpret_cast<unsigned char*>(const_cast<char*>(data.data())),
                                                      data.size());
              image_input = std::make_shared<BufferInputSource>("content stream", image_buffer.get(), false);
            }
            image_input->seek(static_cast<qpdf_offset_t>(data_start), SEEK_SET);
            std::string image_data;
            if (!starts_with_ei(*image_input)) {
              QPDFTokenizer tokenizer;
              tokenizer.expectInlineImage(image_input);
              const QPDFTokenizer::Token image = tokenizer.readToken(image_input, "content stream", true);
              if (image.getType() != QPDFTokenizer::tt_inline_image) return out;  // data never ends
              image_data = image.getValue();
            }
            lexer.seek(static_cast<std::size_t>(image_input->tell()));
            out.push_back(ContentInstruction::inline_image(std::move(operands), std::move(image_data)));
            operands.clear();
            skip_ei = true;
            break;
          }
          // "BI" without "ID": the keyword stands alone and the rest reads as usual.
          out.emplace_back("BI");
        }
        if (word == "BI") {
          operands.clear();  // nothing takes operands written in front of an inline image
          in_image_dictionary = true;
          break;
        }
        // The instruction gets operands of its own size; `operands` keeps its room for the next.
        out.emplace_back(std::string(word), std::vector<QPDFObjectHandle>(std::make_move_iterator(operands.begin()),
                                                                          std::make_move_iterator(operands.end())));
        operands.clear();
        break;
      }
      default:  // bad tokens, braces, and anything else that cannot be an operand
        break;
    }
  }
  if (in_image_dictionary) out.emplace_back("BI");
  return out;
}

ContentInstructions parse_content_bytes(const std::string& data) { return parse_content_bytes(std::string_view(data)); }

ContentInstructions parse_content_bytes(const QByteArray& data) {
  return parse_content_bytes(std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
}

bool content_filters_decodable(QPDFObjectHandle stream) {
  if (!stream.isStream()) return false;
  // Without a pipeline qpdf only answers whether it could decode the data at this level.
  return stream.pipeStreamData(nullptr, 0, qpdf_dl_specialized, true, false);
}

QString stream_filter_names(QPDFObjectHandle stream) {
  QPDFObjectHandle filter = stream.getDict().getKey("/Filter");
  if (filter.isName()) return QString::fromStdString(filter.getName());
  QStringList names;
  if (filter.isArray()) {
    for (QPDFObjectHandle item : filter.aitems()) names << (item.isName() ? QString::fromStdString(item.getName()) : "?");
  }
  return names.isEmpty() ? QStringLiteral("?") : names.join(QLatin1Char(' '));
}

namespace {

// The data of a stream whose filters are known to be decodable, decoded.
std::string decoded_data(QPDFObjectHandle stream) {
  std::shared_ptr<Buffer> buffer = stream.getStreamData(qpdf_dl_specialized);
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

}  // namespace

std::string content_bytes(QPDFObjectHandle page_or_stream) {
  auto decoded = [](QPDFObjectHandle stream) {
    if (!content_filters_decodable(stream)) {
      const QPDFObjGen id = stream.getObjGen();
      throw SablepageError(QStringLiteral("Content stream %1 %2 is under the filter %3, which cannot be decoded")
                               .arg(id.getObj())
                               .arg(id.getGen())
                               .arg(stream_filter_names(stream)));
    }
    return decoded_data(stream);
  };
  std::string data;
  for (QPDFObjectHandle stream : content_streams_of(page_or_stream)) {
    if (!data.empty() && !is_pdf_space(data.back())) data += '\n';
    data += decoded(stream);
  }
  return data;
}

std::vector<QPDFObjectHandle> content_streams_of(QPDFObjectHandle page_or_stream) {
  if (page_or_stream.isStream()) return {page_or_stream};
  if (!page_or_stream.isDictionary()) return {};
  QPDFObjectHandle contents = page_or_stream.getKey("/Contents");
  if (contents.isStream()) return {contents};
  std::vector<QPDFObjectHandle> streams;
  if (contents.isArray()) {
    for (QPDFObjectHandle item : contents.aitems()) {
      if (item.isStream()) streams.push_back(item);
    }
  }
  return streams;
}

bool draws_own_content_only(const ContentInstructions& content) {
  return std::none_of(content.begin(), content.end(), [](const ContentInstruction& instruction) {
    return instruction.is_inline_image() || instruction.op == "Do" ||
           (instruction.op == "BDC" && instruction.operands.size() >= 2 &&
            QPDFObjectHandle(instruction.operands[1]).isName());
  });
}

ContentInstructions parse_content(QPDFObjectHandle page_or_stream) {
  return parse_content_bytes(content_bytes(page_or_stream));
}

std::vector<std::size_t> inline_image_keywords(const std::string& content) {
  auto is_word_byte = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  std::vector<std::size_t> out;
  for (std::size_t at = content.find("BI"); at != std::string::npos; at = content.find("BI", at + 1)) {
    const bool starts = at == 0 || !is_word_byte(content[at - 1]);
    const bool ends = at + 2 == content.size() || !is_word_byte(content[at + 2]);
    if (starts && ends) out.push_back(at);
  }
  return out;
}

bool draws_inline_image(QPDFObjectHandle page_or_stream) {
  // A stream that cannot be decoded is named by the walk of unread content; it must not keep
  // the page's other streams from being looked at, nor make the whole page uninspectable.
  std::string content;
  for (QPDFObjectHandle stream : content_streams_of(page_or_stream)) {
    if (!content_filters_decodable(stream)) continue;
    if (!content.empty() && !is_pdf_space(content.back())) content += '\n';
    content += decoded_data(stream);
  }
  return content_draws_inline_image(content);
}

bool content_draws_inline_image(const std::string& content) {
  if (inline_image_keywords(content).empty()) return false;
  const ContentInstructions instructions = parse_content_bytes(content);
  return std::any_of(instructions.begin(), instructions.end(),
                     [](const ContentInstruction& instruction) { return instruction.is_inline_image(); });
}

void append_unparsed(std::string& out, const ContentInstructions& instructions) {
  out.reserve(out.size() + instructions.size() * 24);
  for (const ContentInstruction& instruction : instructions) {
    if (instruction.is_inline_image()) {
      out += "BI";
      for (const QPDFObjectHandle& operand : instruction.operands) {
        out += ' ';
        write_operand(out, operand);
      }
      out += " ID ";
      out += *instruction.image_data;
      out += "EI\n";
      continue;
    }
    for (const QPDFObjectHandle& operand : instruction.operands) {
      write_operand(out, operand);
      out += ' ';
    }
    out += instruction.op;
    out += '\n';
  }
}

QByteArray unparse_content(const ContentInstructions& instructions) {
  std::string out;
  append_unparsed(out, instructions);
  return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

void replace_page_content(QPDF& pdf, QPDFObjectHandle page, const QByteArray& data) {
  QPDFObjectHandle stream =
      QPDFObjectHandle::newStream(&pdf, std::string(data.constData(), static_cast<std::size_t>(data.size())));
  page.replaceKey("/Contents", stream);
}

QPDFObjectHandle own_page_resources(QPDFObjectHandle page) {
  QPDFObjectHandle resources = page.getKey("/Resources");
  if (resources.isDictionary()) return resources;
  std::optional<QPDFObjectHandle> inherited = inherited_page_attribute(page, "/Resources");
  resources = inherited && inherited->isDictionary() ? inherited->shallowCopy() : QPDFObjectHandle::newDictionary();
  page.replaceKey("/Resources", resources);
  return resources;
}

void replace_stream_content(QPDFObjectHandle stream, const QByteArray& data) {
  stream.replaceStreamData(std::string(data.constData(), static_cast<std::size_t>(data.size())),
                           QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
}

namespace {

// The digits that real_operand gives a finite value: at most six decimals, trailing zeros
// and a bare decimal point dropped.
std::string real_digits(double value) {
  // qpdf formats through a string stream made for each number, which costs more than the
  // rest of writing a redaction box; the same text is made here without one.
  std::string text = textutil::format_fixed_bytes(value, 6);
  while (text.size() > 1 && text.back() == '0') text.pop_back();
  if (text.size() > 1 && text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

QPDFObjectHandle real_operand(double value) {
  if (!std::isfinite(value)) return QPDFObjectHandle::newReal(value);
  return QPDFObjectHandle::newReal(real_digits(value));
}

void append_real(std::string& out, double value) {
  if (!std::isfinite(value)) {
    write_operand(out, real_operand(value));
    return;
  }
  out += real_digits(value);
}

}  // namespace sablepage
