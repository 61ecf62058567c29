// The content-stream reader against qpdf's own content tokenizer: for tricky inputs, for
// random mixes of tokens and broken tokens, and for every content stream of the corpus,
// the reader gives the instructions that a parse over QPDFTokenizer gives, and the writer
// writes them as qpdf's unparsing writes them, byte for byte.

#include "sablepage/_core/writing.h"
#include "sablepage/content/instructions.h"

#include "support/corpus.h"

#include <gtest/gtest.h>

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <QDirIterator>

#include <charconv>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using sablepage::ContentInstruction;
using sablepage::ContentInstructions;
using QOH = QPDFObjectHandle;

// ---- the reference: a parse over qpdf's tokenizer, and qpdf's unparsing of each operand

constexpr std::size_t MAX_NESTING = 256;

// std::from_chars takes a minus sign but no plus sign, so the plus is stepped over first. Digits
// that do not fit in a long long come back as a real holding the token's own text:
// 9223372036854775807 is an integer, 9223372036854775808 a real with those same digits, so nothing
// is rounded or cut off.
QOH integer_object(const std::string& text) {
  long long value = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') ++first;
  const auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last) return QOH::newReal(text);
  return QOH::newInteger(value);
}

// Items are paired by position, not by looking for names. In << 1 2 /C 3 >> the pair "1 2" is
// dropped as a whole because 1 is no name, and /C keeps 3. In << /A 1 /B >> the last name has no
// partner and is given null. When a key comes twice, the later value replaces the earlier one.
QOH dictionary_object(std::vector<QOH>& items) {
  QOH dict = QOH::newDictionary();
  for (std::size_t i = 0; i < items.size(); i += 2) {
    if (!items[i].isName()) continue;
    dict.replaceKey(items[i].getName(), i + 1 < items.size() ? items[i + 1] : QOH::newNull());
  }
  return dict;
}

// Looks ahead for EI as a complete word: it must be followed by white space, a delimiter or the
// end of the data (n == 2), so "EIx" does not count.
bool starts_with_ei(InputSource& input) {
  auto space = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; };
  auto delimiter = [](char c) { return std::string_view("()<>[]{}/%").find(c) != std::string_view::npos; };
  const qpdf_offset_t at = input.tell();
  char next[3] = {};
  const std::size_t n = input.read(next, 3);
  // The position goes back to where it was, because the caller reads on from the same input,
  // either the image data or the EI itself.
  input.seek(at, SEEK_SET);
  return n >= 2 && next[0] == 'E' && next[1] == 'I' && (n == 2 || space(next[2]) || delimiter(next[2]));
}

// The reference parser keeps three things between tokens: the operands waiting for an operator,
// the stack of arrays and dictionaries still open, and whether a BI is waiting for its ID. Buffer
// and input only point at the bytes of `data` and copy nothing, so `data` has to stay alive and
// unchanged until the function returns.
ContentInstructions qpdf_parse(const std::string& data) {
  Buffer buffer(reinterpret_cast<unsigned char*>(const_cast<char*>(data.data())), data.size());
  auto input = std::make_shared<BufferInputSource>("content stream", &buffer, false);
  QPDFTokenizer tokenizer;
  // With this set, the end of the data arrives as a tt_eof token, which is what ends the loop
  // below.
  tokenizer.allowEOF();
  struct Container {
    bool dictionary;
    std::vector<QOH> items;
  };
  ContentInstructions out;
  std::vector<QOH> operands;
  std::vector<Container> open;
  // Counts the openers met beyond MAX_NESTING. They are never pushed on `open`, but their closers
  // have to be matched, or those closers would end containers further out.
  std::size_t dropped_depth = 0;
  bool in_image_dictionary = false;
  bool skip_ei = false;
  // A finished object goes to the innermost open container, and becomes an operand of the next
  // operator only when no container is open.
  auto add = [&](QOH object) {
    if (open.empty()) operands.push_back(std::move(object));
    else open.back().items.push_back(std::move(object));
  };
  // While containers are being dropped, a closer of either kind takes one off the count. Otherwise
  // a closer has to fit the innermost container: a stray ] or one that meets an open dictionary is
  // ignored, and the dictionary stays open.
  auto close = [&](bool dictionary) {
    if (dropped_depth > 0) {
      --dropped_depth;
      return;
    }
    if (open.empty() || open.back().dictionary != dictionary) return;
    Container c = std::move(open.back());
    // The pop comes before add, since add looks at the top of the stack. That way the inner array
    // of [1 [2]] lands in its parent instead of in itself.
    open.pop_back();
    add(dictionary ? dictionary_object(c.items) : QOH::newArray(c.items));
  };
  for (;;) {
    // The last argument lets bad tokens through as tokens instead of as exceptions. They reach the
    // default case of the switch and vanish, so parsing goes on after them.
    const QPDFTokenizer::Token token = tokenizer.readToken(input, "content stream", true);
    const QPDFTokenizer::token_type_e type = token.getType();
    // Operands with no operator after them and containers still open are given up here, so "1 2 3"
    // yields no instruction at all.
    if (type == QPDFTokenizer::tt_eof) break;
    // The flag is cleared by whichever token comes next, so only an EI directly after image data
    // is swallowed. Any other EI becomes an ordinary instruction.
    if (std::exchange(skip_ei, false) && type == QPDFTokenizer::tt_word && token.getValue() == "EI") continue;
    // Inside dropped containers only openers and closers matter, because they move the depth
    // count. Operands and words found there are lost.
    if (dropped_depth > 0 && type != QPDFTokenizer::tt_array_open && type != QPDFTokenizer::tt_dict_open &&
        type != QPDFTokenizer::tt_array_close && type != QPDFTokenizer::tt_dict_close) {
      continue;
    }
    switch (type) {
      case QPDFTokenizer::tt_integer: add(integer_object(token.getValue())); break;
      case QPDFTokenizer::tt_real: add(QOH::newReal(token.getValue())); break;
      case QPDFTokenizer::tt_name: add(QOH::newName(token.getValue())); break;
      case QPDFTokenizer::tt_string: add(QOH::newString(token.getValue())); break;
      case QPDFTokenizer::tt_bool: add(QOH::newBool(token.getValue() == "true")); break;
      case QPDFTokenizer::tt_null: add(QOH::newNull()); break;
      case QPDFTokenizer::tt_array_open:
      case QPDFTokenizer::tt_dict_open:
        // Of 300 opening brackets, 256 go on the stack and 44 are only counted.
        if (dropped_depth > 0 || open.size() >= MAX_NESTING) ++dropped_depth;
        else open.push_back({type == QPDFTokenizer::tt_dict_open, {}});
        break;
      case QPDFTokenizer::tt_array_close: close(false); break;
      case QPDFTokenizer::tt_dict_close: close(true); break;
      case QPDFTokenizer::tt_word: {
        const std::string& word = token.getValue();
        // A word inside a container is an element, not an instruction: [1 cm q 2] TJ gives a
        // single TJ whose array has four items. It also means that an array left open swallows
        // every operator up to the end of the data.
        if (!open.empty()) {
          add(QOH::newOperator(word));
          break;
        }
        // The first word after BI settles the matter. If it is not ID, a bare BI is emitted and
        // the word is then handled as usual, taking the collected entries as its operands: "BI /W
        // 4 q" gives BI, then q with /W and 4.
        if (in_image_dictionary) {
          in_image_dictionary = false;
          if (word == "ID") {
            char ch = 0;
            // One byte after ID separates it from the data and is not part of the image, whatever
            // its value.
            input->read(&ch, 1);
            std::string image_data;
            // With empty data the EI stands right here. The tokenizer is then not asked for an
            // image, image_data stays empty, and the main loop reads the EI and skips it.
            if (!starts_with_ei(*input)) {
              tokenizer.expectInlineImage(input);
              const QPDFTokenizer::Token image = tokenizer.readToken(input, "content stream", true);
              // Without a complete image the parse ends with what it has so far. The BI and its
              // entries are left out, and so is everything after them.
              if (image.getType() != QPDFTokenizer::tt_inline_image) return out;
              image_data = image.getValue();
            }
            out.push_back(ContentInstruction::inline_image(std::move(operands), std::move(image_data)));
            // A moved-from vector has no promised content, so it is emptied before it collects
            // again.
            operands.clear();
            skip_ei = true;
            break;
          }
          out.emplace_back("BI");
        }
        if (word == "BI") {
          // Operands standing before BI belong to no operator and must not end up among the
          // image's entries.
          operands.clear();
          in_image_dictionary = true;
          break;
        }
        out.emplace_back(word, std::move(operands));
        operands.clear();
        break;
      }
      default: break;
    }
  }
  // The data ended between BI and its first word, and the BI is still reported, without its
  // entries.
  if (in_image_dictionary) out.emplace_back("BI");
  return out;
}

// Each instruction on a line, each operand as qpdf unparses it, with its type, so that two
// lists compare exactly (an integer and a real of the same digits differ).
std::string qpdf_written(const ContentInstructions& instructions) {
  std::string out;
  for (const ContentInstruction& instruction : instructions) {
    out += instruction.op;
    for (const QOH& operand : instruction.operands) {
      out += " ";
      out += std::to_string(static_cast<int>(QOH(operand).getTypeCode()));
      out += ":";
      out += sablepage::unparse_object(operand);
    }
    if (instruction.image_data) out += " ID[" + *instruction.image_data + "]";
    out += "\n";
  }
  return out;
}

// The old writer: every operand through qpdf's unparsing.
std::string qpdf_unparse_content(const ContentInstructions& instructions) {
  std::string out;
  for (const ContentInstruction& instruction : instructions) {
    if (instruction.is_inline_image()) {
      out += "BI";
      for (const QOH& operand : instruction.operands) out += " " + sablepage::unparse_object(operand);
      // EI follows the data with nothing in between, so the white space that sets it apart has to
      // be the last part of image_data.
      out += " ID " + *instruction.image_data + "EI\n";
      continue;
    }
    // The space comes after each operand, not between them, so an operator without operands stands
    // alone on its line.
    for (const QOH& operand : instruction.operands) out += sablepage::unparse_object(operand) + " ";
    out += instruction.op + "\n";
  }
  return out;
}

// Makes bytes readable in failure messages: 0xe9 becomes \xe9. The unsigned copy matters, since a
// negative char would give a negative index into HEX.
std::string printable(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 32 && u < 127) {
      out += c;
    } else {
      static const char* const HEX = "0123456789abcdef";
      out += "\\x";
      out += HEX[u >> 4];
      out += HEX[u & 15];
    }
  }
  return out;
}

// The reader and the writer against the reference on `data`: the same instructions, the
// same written bytes, and the written bytes read back to the same instructions.
void expect_same_as_qpdf(const std::string& data, const std::string& what) {
  const ContentInstructions expected = qpdf_parse(data);
  const ContentInstructions parsed = sablepage::parse_content_bytes(data);
  // An ASSERT leaves only this helper, not the test that called it. Callers that want to stop at
  // the first difference have to ask HasFatalFailure themselves.
  ASSERT_EQ(qpdf_written(parsed), qpdf_written(expected)) << what << ": " << printable(data);
  const QByteArray written = sablepage::unparse_content(parsed);
  ASSERT_EQ(written.toStdString(), qpdf_unparse_content(expected)) << what << ": " << printable(data);
  // Both parsers read the written bytes afresh, so this compares reader and reference on the
  // writer's output, not with the first parse.
  ASSERT_EQ(qpdf_written(sablepage::parse_content_bytes(written)), qpdf_written(qpdf_parse(written.toStdString())))
      << what << " written back: " << printable(written.toStdString());
}

// Bytes are appended one at a time, so a zero byte is kept where a plain string literal would end.
std::string binary(std::initializer_list<int> bytes) {
  std::string out;
  for (const int b : bytes) out += static_cast<char>(b);
  return out;
}

TEST(ContentTokens, TrickyInputsReadAndWriteAsQpdfDoes) {
  // 300 levels are more than MAX_NESTING allows, so the last 44 take the dropping path.
  const std::string deep(300, '[');
  const std::string deep_dict = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += "<< /K ";
    return s;
  }();
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"escapes", R"((a\nb\rc\td\be\ff\(g\)h\\i\qj) Tj)"},
      {"octal", R"((\0\7\77\101\1011\777\8\18) Tj)"},
      {"line ends in strings", std::string("(a\rb\r\nc\nd\\\re\\\r\nf\\\ng) Tj")},
      {"nested parentheses", "(a(b(c)d)e) Tj ((()) Tj"},
      {"hex strings", "<48656C6c6f> Tj <4 8 6\n5\t6> Tj <123> Tj <> Tj < > Tj <0> Tj"},
      {"bad hex strings", "<12x34> Tj <ab> <cd Tj"},
      {"names", "/A#20B Do /#41#42 Do /A#zz Do /A#4 Do /A#4g Do /A## Do /A#00b Do / Do /A#7E Do /a#23b Do"},
      {"names that end in an escape", "/ABC#"},
      {"names with bytes outside ASCII", binary({'/', 'F', 0xe9, 0x80, ' ', 'D', 'o'})},
      {"reals", ".5 -.0 1. +3 -3 +.5 -5. 0.000001 123.456 m . +. -. 1.2.3 1e5 --1 +-1 l"},
      {"huge integers", "99999999999999999999 -99999999999999999999 9223372036854775807 9223372036854775808 m"},
      {"signs and words", "+ - 1-2 abc true false null truex nullx Tz"},
      {"stray closers", "1 2 ) ] >> > } { 3 4 m"},
      {"arrays and dictionaries", "[(a) -250 <0041> [1 [2]] /N true null] TJ /P <</MCID 3 /A [1 2] /D <</X /Y>>>> BDC"},
      {"odd dictionaries", "/P << /A 1 /B >> BDC /P << 1 2 /C 3 >> BDC /P <</A null /B 2>> BDC"},
      {"keywords in arrays", "[1 cm q 2] TJ"},
      {"deep nesting past the limit", deep + " 0 d q"},
      {"deep dictionaries past the limit", deep_dict + " 1 2 m"},
      {"comments", "1 0 0 1 0 0 cm % a comment ) ( [\nq %another\r(x) Tj %at the end"},
      {"comment inside tokens", "12%x\n3 (a%b) Tj /N%c\nDo"},
      {"white space of every kind", binary({'1', 0, '2', '\v', '3', '\f', '4', '\t', 'm', '\r', '\n', 'q', 0})},
      {"inline image", "q BI /W 4 /H 1 /BPC 8 /CS /G ID " + binary({0, 1, 'E', 'I', 255, '\n'}) + "\nEI Q"},
      {"EI inside image data", "BI /W 9 /H 1 /BPC 8 /CS /G ID abEI cd EI (x) Tj\nEI Q (y) Tj"},
      {"empty inline image", "BI /W 0 /H 0 ID EI Q"},
      {"ID followed by a NUL", "BI /W 1 /H 1 ID" + binary({0, 'x', ' ', 'E', 'I', ' ', 'Q'})},
      {"inline image that never ends", "q BI /W 4 /H 1 ID abcdef"},
      {"BI without ID", "1 2 BI /W 4 q Q"},
      {"BI at the end", "q BI"},
      {"ID at the end", "BI /W 4 ID"},
      {"operands before BI", "1 2 3 BI /W 1 /H 1 ID x EI Q"},
      {"two inline images", "BI /W 1 ID a EI BI /H 2 ID bb EI q"},
      {"truncated string", "(abc"},
      {"truncated escape", "(abc\\"},
      {"truncated octal", "(abc\\12"},
      {"truncated hex string", "<414"},
      {"truncated dictionary", "/P <</A 1"},
      {"lone less-than", "<"},
      {"lone greater-than", ">"},
      {"operands at the end", "1 2 3"},
      {"empty", ""},
  };
  // No check for a fatal failure here: each case is independent, and one run shows all that
  // differ.
  for (const auto& [name, data] : cases) expect_same_as_qpdf(data, name);
}

// Random streams made of tokens, broken tokens and white space.
TEST(ContentTokens, RandomMixesReadAndWriteAsQpdfDoes) {
  // Many pieces are deliberately unfinished. Since separators are sometimes left out, neighbours
  // run together into new tokens, as "1" and "-2" into 1-2, or "(" swallows what follows it.
  const std::vector<std::string> pieces = {
      "1",  "-2", "+3", ".5", "-.0", "1.", "3.25", "+", "-", ".", "99999999999999999999", "0", "007",
      "/N", "/A#20", "/A#", "/A#4", "/#00", "/x#zz", "/", "/F1", "(a)", "(a\\", "(\\101\\n)", "((b))", "(",
      ")",  "(x\ry)", "<41>", "<4 1>", "<4>", "<4x>", "<", ">", "<<", ">>", "[", "]", "{", "}", "%c\n", "%",
      "Tj", "TJ", "Tf", "BT", "ET", "q", "Q", "cm", "re", "Do", "BDC", "EMC", "'", "\"", "true", "null",
      "BI", "ID", "EI", "W*", "abc#", std::string(1, '\0'), "\v", "\xe9", "\x80\x81", " ", " ", "\n", "\r\n", "\t"};
  // The seed is fixed and the numbers are taken with %, not through a library distribution, so
  // round N has the same bytes on every platform and a reported round can be repeated.
  std::mt19937 random(57);
  for (int round = 0; round < 4000; ++round) {
    std::string data;
    const int count = 1 + static_cast<int>(random() % 24);
    for (int i = 0; i < count; ++i) {
      data += pieces[random() % pieces.size()];
      // Two pieces in three get a separator, and one separator in five is a newline.
      if (random() % 3 != 0) data += (random() % 5 == 0) ? "\n" : " ";
    }
    expect_same_as_qpdf(data, "round " + std::to_string(round));
    if (HasFatalFailure()) return;
  }
}

// Operands made in code (as the rewriters make them) are written as qpdf writes them.
TEST(ContentTokens, MadeOperandsWriteAsQpdfDoes) {
  // These objects never had a source text, so the writer has to build each spelling from the value
  // alone: a name with a space and a # in it, a name with a zero byte (hence the explicit length
  // 4), a real rounded to four decimals.
  std::vector<QOH> made = {QOH::newInteger(-42), QOH::newReal("0.5"), sablepage::real_operand(-12.25),
                           QOH::newReal(1.0 / 3.0, 4), QOH::newBool(false), QOH::newNull(),
                           QOH::newName("/A B#"), QOH::newName(std::string("/x\0y", 4)), QOH::newOperator("cm"),
                           QOH::newArray({QOH::newString("a(b)"), QOH::newInteger(-250)}), QOH::newArray()};
  std::mt19937 random(5);
  for (int i = 0; i < 300; ++i) {
    std::string bytes;
    // Lengths run from 0 to 11, so the empty string turns up too.
    const std::size_t length = random() % 12;
    for (std::size_t k = 0; k < length; ++k) {
      // Mostly text, with control, high and escaped characters in every proportion.
      const unsigned r = random() % 10;
      // Six in ten are printable (32 to 126), two in ten control characters (0 to 31) and two in
      // ten high bytes (128 to 255).
      bytes += static_cast<char>(r < 6 ? 32 + random() % 95 : r < 8 ? random() % 32 : 128 + random() % 128);
    }
    made.push_back(QOH::newString(bytes));
  }
  ContentInstructions instructions;
  // One instruction per operand puts each on its own line of output, where a difference is easy to
  // find.
  for (const QOH& operand : made) instructions.emplace_back("Tj", std::vector<QOH>{operand});
  instructions.push_back(ContentInstruction::inline_image({QOH::newName("/W"), QOH::newInteger(1)}, "x\n"));
  EXPECT_EQ(sablepage::unparse_content(instructions).toStdString(), qpdf_unparse_content(instructions));
}

// Files that do not open and streams that do not decode are passed over, so the result rests on
// the streams that were really compared.
TEST(ContentTokens, EveryCorpusContentStreamReadsAndWritesAsQpdfDoes) {
  QDirIterator files(testsupport::corpus_path(QString()), {QStringLiteral("*.pdf")}, QDir::Files,
                     QDirIterator::Subdirectories);
  int streams = 0;
  while (files.hasNext()) {
    const std::string path = files.next().toStdString();
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    try {
      pdf.processFile(path.c_str());
    } catch (const std::exception&) {
      continue;  // encrypted with a password, or not a PDF
    }
    // Every stream of the file: page content, Form XObjects, and the rest read as content
    // too, which makes for more varied bytes.
    for (QOH object : pdf.getAllObjects()) {
      if (!object.isStream() || !sablepage::content_filters_decodable(object)) continue;
      std::string data;
      try {
        data = sablepage::content_bytes(object);
      } catch (const std::exception&) {
        continue;
      }
      expect_same_as_qpdf(data, path + " object " + std::to_string(object.getObjectID()));
      if (HasFatalFailure()) return;
      // Reached only after a full comparison, so skipped streams do not count.
      ++streams;
    }
  }
  // Without this floor, a missing or unreadable corpus would pass with nothing compared.
  EXPECT_GT(streams, 100);
}

}  // namespace
