#pragma once

#include <QByteArrayView>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Reading a content stream: the bytes are split into tokens by the PDF lexical rules and
// assembled into operands (numbers, strings, names, arrays, ...) on an operand stack, and
// each operator that stands outside any array or dictionary is reported. Inline image
// data is delimited by qpdf's tokenizer, so that its end is found exactly where qpdf,
// which rewrites these streams, finds it. (The lexer is our own because qpdf's tokenizer,
// which builds three strings per token, would take most of the time of a whole pass.)
//
// Operands are small values that refer to bytes and array elements held by their stack,
// so parsing a stream allocates only when the stack's arrays grow. The stack follows the
// reference engine: an operator takes the topmost operands it needs and leaves any
// others where they are.
namespace sablepage::miner {

// The operators that the interpreter knows; everything else is Unknown and leaves the
// operand stack alone.
enum class Op : std::uint8_t {
  Unknown,
  // graphics state
  q, Q, cm, w, J, j, M, d, ri, i, gs,
  // path construction and painting
  m, l, c, v, y, h, re, S, s, f, F, f_star, B, B_star, b, b_star, n, W, W_star,
  // colour
  CS, cs, G, g, RG, rg, K, k, SC, SCN, sc, scn, sh,
  // text
  BT, ET, Tc, Tw, Tz, TL, Tf, Tr, Ts, Td, TD, Tm, T_star, Tj, TJ, quote, double_quote,
  // marked content and compatibility sections
  BMC, BDC, EMC, MP, DP, BX, EX,
  // XObjects and inline images (the parser reads BI ... ID ... whole and reports EI)
  Do, EI,
};

// The number of operands an operator takes; -1 for the colour operators whose count
// depends on the colour space (the interpreter takes all that are there).
int operand_count(Op op);

struct Operand {
  enum class Type : std::uint8_t { Number, Boolean, String, Name, Array, Dictionary, Keyword, InlineImage };
  Type type = Type::Number;
  // Number: its value; Boolean: 0 or 1; InlineImage: 1 when its dictionary has /W and /H.
  double number = 0;
  // String, Name (without the slash), Keyword: a range of the stack's bytes;
  // Array: a range of the stack's array elements; Dictionary: its keys and values in
  // turn, as elements (none for a procedure, which is carried as an empty dictionary).
  std::uint32_t begin = 0, end = 0;

  // Booleans count as numbers, as in the reference engine.
  bool is_number() const { return type == Type::Number || type == Type::Boolean; }
};

class OperandStack {
 public:
  std::size_t size() const { return stack_.size(); }
  bool empty() const { return stack_.empty(); }

  // The topmost `n` operands, bottom first; n must not exceed size().
  std::span<const Operand> top(std::size_t n) const { return {stack_.data() + stack_.size() - n, n}; }
  // Removes the topmost `n` operands, or all when there are fewer.
  void pop(std::size_t n);
  void clear();

  QByteArrayView bytes(const Operand& o) const { return {bytes_.data() + o.begin, qsizetype(o.end - o.begin)}; }
  // The elements of an array, or the keys and values of a dictionary.
  std::span<const Operand> elements(const Operand& array) const {
    return {elements_.data() + array.begin, std::size_t(array.end - array.begin)};
  }

 private:
  friend class ContentParser;

  // More operands than this can only come from a malformed stream; the oldest are dropped.
  static constexpr std::size_t MAX_OPERANDS = 8192;
  // Storage beyond these sizes is reclaimed once the operands left no longer need it.
  static constexpr std::size_t COMPACT_ELEMENTS = std::size_t{1} << 16;
  static constexpr std::size_t COMPACT_BYTES = std::size_t{1} << 20;

  void push(const Operand& o);
  // Copies what the remaining operands refer to into fresh storage.
  void compact();

  std::vector<Operand> stack_;
  std::vector<Operand> elements_;  // array elements, each array's contiguous
  std::string bytes_;              // strings, names and keywords
  std::size_t compact_elements_ = COMPACT_ELEMENTS;
  std::size_t compact_bytes_ = COMPACT_BYTES;
};

class ContentParser {
 public:
  // `data` must outlive the parser.
  explicit ContentParser(const std::string& data);
  ~ContentParser();

  ContentParser(const ContentParser&) = delete;
  ContentParser& operator=(const ContentParser&) = delete;

  // Reads up to and including the next operator outside any array, dictionary or inline
  // image dictionary, pushing the operands before it onto `stack`. Returns false at the
  // end of the data; an operator that ends the data without white space after it counts.
  bool next(OperandStack& stack, Op& op);

  // Arrays and dictionaries nest at most this deep (deeper brackets are ignored), and the
  // containers being read hold at most MAX_ELEMENTS elements (further ones are dropped):
  // only a malformed stream comes near either.
  static constexpr std::size_t MAX_NESTING = 64;
  static constexpr std::size_t MAX_ELEMENTS = std::size_t{1} << 20;

 private:
  enum class Token : std::uint8_t {
    End, Value, Word, ArrayOpen, ArrayClose, DictOpen, DictClose, ProcOpen, ProcClose, Bad
  };
  enum class Context : std::uint8_t { Array, Dictionary, Procedure, InlineImage };
  struct Open {
    Context context;
    std::size_t start;  // first element of this container in pending_
  };

  // The next token; a Value is stored in `value` (its bytes in `stack`), a Word in word_.
  Token lex(OperandStack& stack, Operand& value);
  bool read_literal_string(std::string& out);
  bool read_hex_string(std::string& out);
  void read_name(std::string& out);
  void add(OperandStack& stack, const Operand& o);
  void close(OperandStack& stack, Context context);
  bool inline_image(OperandStack& stack);

  const std::string& data_;
  std::size_t pos_ = 0;
  std::string_view word_;
  std::vector<Open> open_;
  std::size_t ignored_ = 0;       // brackets opened beyond MAX_NESTING
  std::vector<Operand> pending_;  // elements of the containers being read
  bool skip_ei_ = false;          // the EI after inline image data was reported already
};

}  // namespace sablepage::miner
