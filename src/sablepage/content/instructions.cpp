#include "sablepage/content/instructions.h"

#include "sablepage/_core/errors.h"
#include "sablepage/_core/objects.h"
#include "sablepage/_core/writing.h"
#include "textutil/text.h"

#include <QStringList>

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <memory>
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

QPDFObjectHandle integer_object(const std::string& text) {
  long long value = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') ++first;
  const auto [ptr, ec] = std::from_chars(first, last, value);
  // An integer too large for 64 bits keeps its digits as a real, as viewers read it.
  if (ec != std::errc() || ptr != last) return QPDFObjectHandle::newReal(text);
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

bool is_pdf_space(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

bool is_pdf_delimiter(char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}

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

std::string unparse(const QPDFObjectHandle& object) { return unparse_object(object); }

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

ContentInstructions parse_content_bytes(const std::string& data) {
  // The buffer only points at `data`, which outlives the parse.
  Buffer buffer(reinterpret_cast<unsigned char*>(const_cast<char*>(data.data())), data.size());
  auto input = std::make_shared<BufferInputSource>("content stream", &buffer, false);
  QPDFTokenizer tokenizer;
  tokenizer.allowEOF();

  ContentInstructions out;
  std::vector<QPDFObjectHandle> operands;
  std::vector<Container> open;
  std::size_t dropped_depth = 0;  // nesting levels beyond MAX_NESTING being skipped
  bool in_image_dictionary = false;
  bool skip_ei = false;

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
    const QPDFTokenizer::Token token = tokenizer.readToken(input, "content stream", true);
    const QPDFTokenizer::token_type_e type = token.getType();
    if (type == QPDFTokenizer::tt_eof) break;
    if (std::exchange(skip_ei, false) && type == QPDFTokenizer::tt_word && token.getValue() == "EI") continue;
    if (dropped_depth > 0 && type != QPDFTokenizer::tt_array_open && type != QPDFTokenizer::tt_dict_open &&
        type != QPDFTokenizer::tt_array_close && type != QPDFTokenizer::tt_dict_close) {
      continue;
    }
    switch (type) {
      case QPDFTokenizer::tt_integer: add(integer_object(token.getValue())); break;
      case QPDFTokenizer::tt_real: add(QPDFObjectHandle::newReal(token.getValue())); break;
      case QPDFTokenizer::tt_name: add(QPDFObjectHandle::newName(token.getValue())); break;
      case QPDFTokenizer::tt_string: add(QPDFObjectHandle::newString(token.getValue())); break;
      case QPDFTokenizer::tt_bool: add(QPDFObjectHandle::newBool(token.getValue() == "true")); break;
      case QPDFTokenizer::tt_null: add(QPDFObjectHandle::newNull()); break;
      case QPDFTokenizer::tt_array_open:
      case QPDFTokenizer::tt_dict_open:
        if (dropped_depth > 0 || open.size() >= MAX_NESTING) ++dropped_depth;
        else open.push_back({type == QPDFTokenizer::tt_dict_open, {}});
        break;
      case QPDFTokenizer::tt_array_close: close(false); break;
      case QPDFTokenizer::tt_dict_close: close(true); break;
      case QPDFTokenizer::tt_word: {
        const std::string& word = token.getValue();
        if (!open.empty()) {
          // A keyword inside an array or dictionary is kept as an element, as qpdf keeps it.
          add(QPDFObjectHandle::newOperator(word));
          break;
        }
        if (in_image_dictionary) {
          in_image_dictionary = false;
          if (word == "ID") {
            // One white-space character separates ID from the data.
            char ch = 0;
            input->read(&ch, 1);
            std::string image_data;
            if (!starts_with_ei(*input)) {
              tokenizer.expectInlineImage(input);
              const QPDFTokenizer::Token image = tokenizer.readToken(input, "content stream", true);
              if (image.getType() != QPDFTokenizer::tt_inline_image) return out;  // data never ends
              image_data = image.getValue();
            }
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
        out.emplace_back(word, std::vector<QPDFObjectHandle>(std::make_move_iterator(operands.begin()),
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

ContentInstructions parse_content_bytes(const QByteArray& data) {
  return parse_content_bytes(std::string(data.constData(), static_cast<std::size_t>(data.size())));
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

std::string content_bytes(QPDFObjectHandle page_or_stream) {
  auto decoded = [](QPDFObjectHandle stream) {
    if (!content_filters_decodable(stream)) {
      const QPDFObjGen id = stream.getObjGen();
      throw SablepageError(QStringLiteral("Content stream %1 %2 is under the filter %3, which cannot be decoded")
                               .arg(id.getObj())
                               .arg(id.getGen())
                               .arg(stream_filter_names(stream)));
    }
    std::shared_ptr<Buffer> buffer = stream.getStreamData(qpdf_dl_specialized);
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
  };
  if (page_or_stream.isStream()) return decoded(page_or_stream);
  QPDFObjectHandle contents = page_or_stream.isDictionary() ? page_or_stream.getKey("/Contents")
                                                             : QPDFObjectHandle::newNull();
  if (contents.isStream()) return decoded(contents);
  std::string data;
  if (contents.isArray()) {
    for (QPDFObjectHandle item : contents.aitems()) {
      if (!item.isStream()) continue;
      if (!data.empty() && !is_pdf_space(data.back())) data += '\n';
      data += decoded(item);
    }
  }
  return data;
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
  auto add = [&content](QPDFObjectHandle stream) {
    if (!stream.isStream() || !content_filters_decodable(stream)) return;
    if (!content.empty() && !is_pdf_space(content.back())) content += '\n';
    content += content_bytes(stream);
  };
  if (page_or_stream.isStream()) {
    add(page_or_stream);
  } else if (page_or_stream.isDictionary()) {
    QPDFObjectHandle contents = page_or_stream.getKey("/Contents");
    if (contents.isArray()) {
      for (QPDFObjectHandle item : contents.aitems()) add(item);
    } else {
      add(contents);
    }
  }
  if (inline_image_keywords(content).empty()) return false;
  const ContentInstructions instructions = parse_content_bytes(content);
  return std::any_of(instructions.begin(), instructions.end(),
                     [](const ContentInstruction& instruction) { return instruction.is_inline_image(); });
}

QByteArray unparse_content(const ContentInstructions& instructions) {
  std::string out;
  out.reserve(instructions.size() * 24);
  for (const ContentInstruction& instruction : instructions) {
    if (instruction.is_inline_image()) {
      out += "BI";
      for (const QPDFObjectHandle& operand : instruction.operands) {
        out += ' ';
        out += unparse(operand);
      }
      out += " ID ";
      out += *instruction.image_data;
      out += "EI\n";
      continue;
    }
    for (const QPDFObjectHandle& operand : instruction.operands) {
      out += unparse(operand);
      out += ' ';
    }
    out += instruction.op;
    out += '\n';
  }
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

QPDFObjectHandle real_operand(double value) {
  // qpdf formats through a string stream made for each number, which costs more than the
  // rest of writing a redaction box; the same text is made here without one.
  if (!std::isfinite(value)) return QPDFObjectHandle::newReal(value);
  std::string text = textutil::format_fixed_bytes(value, 6);
  while (text.size() > 1 && text.back() == '0') text.pop_back();
  if (text.size() > 1 && text.back() == '.') text.pop_back();
  return QPDFObjectHandle::newReal(text);
}

}  // namespace sablepage
