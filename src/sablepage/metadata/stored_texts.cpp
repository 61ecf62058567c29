#include "sablepage/metadata/stored_texts.h"

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <QStringDecoder>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sablepage {

namespace {

using Kind = StoredText::Kind;

// Operators that show the strings before them; any other operator ends a run of text.
bool shows_text(const std::string& op) { return op == "Tj" || op == "TJ" || op == "'" || op == "\""; }

// Whether decoded data is no text: not UTF-8, and more than one byte in ten a control
// character (white space aside) or beyond ASCII, which Latin-1 text with its accents is not.
bool is_binary(std::string_view bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString decoded = utf8(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (!utf8.hasError()) return false;
  const auto odd = std::count_if(bytes.begin(), bytes.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x7F || (b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f');
  });
  return static_cast<std::size_t>(odd) * 10 > bytes.size();
}

QString bytes_text(std::string_view bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (!utf8.hasError()) return text;
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// A string operand as text: UTF-16 after a byte-order mark (the text strings of a
// marked-content property list), else its bytes.
QString operand_text(const std::string& bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF) {
    QStringDecoder utf16(QStringDecoder::Utf16BE, QStringDecoder::Flag::Stateless);
    return utf16(QByteArrayView(bytes.data() + 2, static_cast<qsizetype>(bytes.size() - 2)));
  }
  return bytes_text(bytes);
}

// The strings of a content stream's operands, the strings of one run of text-showing
// operators joined (a value shown in pieces, kerned in a TJ array or split over Tj, is
// one text), runs separated by line feeds. Inline image data is passed over.
QString content_strings(const std::string& data) {
  auto input = std::make_shared<BufferInputSource>("content", data);
  QPDFTokenizer tokenizer;
  tokenizer.allowEOF();
  QString strings;
  qpdf_offset_t last = -1;
  for (;;) {
    const QPDFTokenizer::Token token = tokenizer.readToken(input, "content", true);
    const auto type = token.getType();
    if (type == QPDFTokenizer::tt_eof) break;
    if (input->tell() <= last) break;  // no progress: the rest cannot be read as tokens
    last = input->tell();
    if (type == QPDFTokenizer::tt_string) {
      strings += operand_text(token.getValue());
    } else if (type == QPDFTokenizer::tt_word) {
      const std::string& word = token.getValue();
      if (!shows_text(word)) strings += QLatin1Char('\n');
      if (word == "ID") tokenizer.expectInlineImage(input);
    }
  }
  return strings;
}

// What the first pass learns of streams from the objects that name them.
struct StreamRoles {
  std::set<QPDFObjGen> content;  // read as content streams
  std::set<QPDFObjGen> silent;   // give no text
};

void note_roles(QPDFObjectHandle dict, StreamRoles& roles) {
  const auto note = [](QPDFObjectHandle value, std::set<QPDFObjGen>& into) {
    if (value.isIndirect()) into.insert(value.getObjGen());
  };
  QPDFObjectHandle type = dict.getKey("/Type");
  if (type.isNameAndEquals("/Page")) {
    QPDFObjectHandle contents = dict.getKey("/Contents");
    if (contents.isArray()) {
      for (QPDFObjectHandle part : contents.aitems()) note(part, roles.content);
    } else {
      note(contents, roles.content);
    }
  }
  for (const char* key : {"/FontFile", "/FontFile2", "/FontFile3", "/ToUnicode"}) note(dict.getKey(key), roles.silent);
  if (dict.getKey("/Encoding").isStream()) note(dict.getKey("/Encoding"), roles.silent);
  if (QPDFObjectHandle procs = dict.getKey("/CharProcs"); procs.isDictionary()) {
    for (const std::string& glyph : procs.getKeys()) note(procs.getKey(glyph), roles.content);
  }
}

class Walk {
 public:
  Walk(QPDF& pdf, const std::function<void(const StoredText&)>& sink) : pdf_(pdf), sink_(sink) {}

  void run() {
    std::vector<QPDFObjectHandle> streams;
    for (QPDFObjectHandle object : pdf_.getAllObjects()) {
      current_ = object.getObjGen();
      if (object.isStream()) streams.push_back(object);
      direct(object);
    }
    for (QPDFObjectHandle stream : streams) {
      current_ = stream.getObjGen();
      data(stream);
    }
    current_ = QPDFObjGen();
    direct(pdf_.getTrailer());
  }

 private:
  void give(Kind kind, QString text) {
    if (text.isEmpty()) return;
    sink_(StoredText{.object = current_.getObj(), .generation = current_.getGen(), .kind = kind,
                     .text = std::move(text)});
  }

  // The strings and names of one object, without following its references.
  void direct(QPDFObjectHandle object) {
    std::vector<QPDFObjectHandle> stack{object};
    while (!stack.empty()) {
      QPDFObjectHandle item = stack.back();
      stack.pop_back();
      if (item.isString()) {
        give(Kind::String, QString::fromStdString(item.getUTF8Value()));
      } else if (item.isName()) {
        give(Kind::Name, QString::fromStdString(item.getName().substr(1)));
      } else if (item.isArray()) {
        for (QPDFObjectHandle child : item.aitems()) {
          if (!child.isIndirect()) stack.push_back(child);
        }
      } else if (item.isDictionary() || item.isStream()) {
        QPDFObjectHandle dict = item.isStream() ? item.getDict() : item;
        note_roles(dict, roles_);
        for (const std::string& key : dict.getKeys()) {
          give(Kind::Name, QString::fromStdString(key.substr(1)));
          // A font's character collection ("Adobe", "Identity") is PDF's own word.
          if (key == "/Registry" || key == "/Ordering") continue;
          QPDFObjectHandle child = dict.getKey(key);
          if (!child.isIndirect()) stack.push_back(child);
        }
      }
    }
  }

  void data(QPDFObjectHandle stream) {
    if (roles_.silent.contains(current_)) return;
    QPDFObjectHandle dict = stream.getDict();
    QPDFObjectHandle type = dict.getKey("/Type"), subtype = dict.getKey("/Subtype");
    if (type.isNameAndEquals("/ObjStm") || type.isNameAndEquals("/XRef") || type.isNameAndEquals("/CMap")) return;
    // Pixels, a page's thumbnail (which names no /Subtype) included.
    if (subtype.isNameAndEquals("/Image") || (dict.hasKey("/Width") && dict.hasKey("/Height"))) return;
    // A colour profile: its numbers mean nothing as text.
    if (dict.getKey("/N").isInteger() && !type.isName() && !subtype.isName()) return;
    std::string bytes;
    try {
      const std::shared_ptr<Buffer> buffer = stream.getStreamData(qpdf_dl_specialized);
      bytes.assign(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    } catch (const std::exception& e) {
      give(Kind::Unreadable, QString::fromUtf8(e.what()));
      return;
    }
    if (roles_.content.contains(current_) || subtype.isNameAndEquals("/Form") ||
        dict.getKey("/PatternType").isInteger()) {
      give(Kind::ContentStrings, content_strings(bytes));
      return;
    }
    // A character map, whatever names it, maps codes, which are no text.
    if (bytes.find("begincmap") != std::string::npos) return;
    give(is_binary(bytes) ? Kind::BinaryData : Kind::StreamData, bytes_text(bytes));
  }

  QPDF& pdf_;
  const std::function<void(const StoredText&)>& sink_;
  StreamRoles roles_;
  QPDFObjGen current_;
};

}  // namespace

void for_each_stored_text(QPDF& pdf, const std::function<void(const StoredText&)>& sink) { Walk(pdf, sink).run(); }

}  // namespace sablepage
