#include "support/leaks.h"

#include "support/corpus.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/BufferInputSource.hh>

#include <QRegularExpression>

#include <memory>
#include <utility>
#include <vector>
#include <set>
#include <stdexcept>
#include <string>

namespace testsupport {

namespace {

QString without_blanks(QString text) {
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  return text.remove(blanks);
}

// A stream's data decoded at `level`, or as stored when a filter cannot be decoded.
std::string stream_data(QPDFObjectHandle stream, qpdf_stream_decode_level_e level) {
  std::shared_ptr<Buffer> buffer;
  try {
    buffer = stream.getStreamData(level);
  } catch (const std::exception&) {
    buffer = stream.getRawStreamData();
  }
  return {reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize()};
}

// The data of an inline image (its dictionary's tokens `dict`, its bytes `data` as written)
// with its general-purpose filters before any image codec undone, as a reader gets the JPEG
// of a /DCT image; as written when they cannot be undone.
std::string inline_image_bytes(const std::string& dict, const std::string& data) {
  static const std::pair<const char*, const char*> ABBREVIATIONS[] = {
      {"/AHx", "/ASCIIHexDecode"}, {"/A85", "/ASCII85Decode"}, {"/Fl", "/FlateDecode"}, {"/LZW", "/LZWDecode"},
      {"/RL", "/RunLengthDecode"}, {"/DCT", "/DCTDecode"},     {"/CCF", "/CCITTFaxDecode"}};
  try {
    QPDFObjectHandle entries = QPDFObjectHandle::parse("<< " + dict + " >>");
    QPDFObjectHandle filter = entries.hasKey("/F") ? entries.getKey("/F") : entries.getKey("/Filter");
    QPDFObjectHandle parms = entries.hasKey("/DP") ? entries.getKey("/DP") : entries.getKey("/DecodeParms");
    std::vector<QPDFObjectHandle> names = filter.isArray() ? filter.getArrayAsVector() : std::vector{filter};
    QPDFObjectHandle full = QPDFObjectHandle::newArray();
    for (QPDFObjectHandle name : names) {
      if (!name.isName()) continue;
      std::string written = name.getName();
      for (const auto& [abbreviation, long_name] : ABBREVIATIONS) {
        if (written == abbreviation) written = long_name;
      }
      // Image codecs are left as they are: what they encode is read as bytes.
      if (written == "/DCTDecode" || written == "/CCITTFaxDecode") break;
      full.appendItem(QPDFObjectHandle::newName(written));
    }
    QPDF scratch;
    scratch.emptyPDF();
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&scratch, data);
    stream.getDict().replaceKey("/Filter", full);
    if (parms.isDictionary() || parms.isArray()) stream.getDict().replaceKey("/DecodeParms", parms.shallowCopy());
    std::shared_ptr<Buffer> buffer = stream.getStreamData(qpdf_dl_generalized);
    return {reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize()};
  } catch (const std::exception&) {
    return data;
  }
}

struct Scan {
  const QStringList& values;
  QStringList found;

  void look(const QString& where, const QString& text) {
    for (const QString& value : values) {
      if (!value.isEmpty() && text.contains(value)) found.append(where + QStringLiteral(": ") + value);
    }
  }

  void look_bytes(const QString& where, const std::string& bytes) {
    const QString latin = QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
    const QString utf8 = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    const QByteArrayView raw(bytes.data(), qsizetype(bytes.size()));
    QStringList seen;
    for (const QString& value : values) {
      if (value.isEmpty()) continue;
      // UTF-16 too, either way round, as EXIF's Windows tags and ICC descriptions write text.
      const QByteArray little(reinterpret_cast<const char*>(value.utf16()), value.size() * 2);
      QByteArray big = little;
      for (qsizetype i = 0; i + 1 < big.size(); i += 2) std::swap(big[i], big[i + 1]);
      if (latin.contains(value) || utf8.contains(value) || raw.indexOf(little) >= 0 || raw.indexOf(big) >= 0) {
        seen.append(value);
      }
    }
    for (const QString& value : seen) found.append(where + QStringLiteral(": ") + value);
  }

  // The strings that a stream's tokens hold: content streams write text as string operands,
  // escaped or in hex, which a plain search of the bytes does not see.
  void look_tokens(const QString& where, const std::string& data) {
    auto input = std::make_shared<BufferInputSource>("stream", data);
    QPDFTokenizer tokenizer;
    tokenizer.allowEOF();
    // Each string twice: as its bytes (what a simple font shows), and decoded as a text
    // string (UTF-16 after a byte-order mark, PDFDocEncoding otherwise), as the /ActualText,
    // /Alt and /E of marked content are written.
    std::string strings, texts;
    std::string image_dict;  // the tokens since BI
    bool in_image = false;
    for (int count = 0; count < 2000000; ++count) {
      QPDFTokenizer::Token token = tokenizer.readToken(input, "stream", true);
      const auto type = token.getType();
      if (type == QPDFTokenizer::tt_eof || type == QPDFTokenizer::tt_bad) break;
      if (type == QPDFTokenizer::tt_inline_image) {
        look_bytes(where + QStringLiteral(" inline image"), inline_image_bytes(image_dict, token.getValue()));
        continue;
      }
      if (type == QPDFTokenizer::tt_word && token.getValue() == "BI") {
        in_image = true;
        image_dict.clear();
      } else if (type == QPDFTokenizer::tt_word && token.getValue() == "ID" && in_image) {
        in_image = false;
        tokenizer.expectInlineImage(input);
      } else if (in_image) {
        image_dict += token.getRawValue() + " ";
      }
      if (type == QPDFTokenizer::tt_string) {
        strings += token.getValue();
        texts += QPDFObjectHandle::newString(token.getValue()).getUTF8Value();
      }
      // A value split over the strings of one TJ array or of adjacent show operators is
      // still one value to a reader: keep the strings joined, separated only at operators
      // that are not text-showing.
      if (type == QPDFTokenizer::tt_word) {
        const std::string word = token.getValue();
        if (word != "Tj" && word != "TJ" && word != "'" && word != "\"") {
          strings += '\n';
          texts += '\n';
        }
      }
    }
    look_bytes(where + QStringLiteral(" stream strings"), strings);
    look_bytes(where + QStringLiteral(" stream text strings"), texts);
  }

  void walk(const QString& where, QPDFObjectHandle object, int depth, std::set<QPDFObjGen>& streams) {
    if (depth > 200) return;
    if (object.isString()) {
      look(where + QStringLiteral(" string"), QString::fromStdString(object.getUTF8Value()));
      look_bytes(where + QStringLiteral(" string"), object.getStringValue());
    } else if (object.isName()) {
      look_bytes(where + QStringLiteral(" name"), object.getName());
    } else if (object.isArray()) {
      for (int i = 0; i < object.getArrayNItems(); ++i) {
        QPDFObjectHandle item = object.getArrayItem(i);
        if (!item.isIndirect()) walk(where, item, depth + 1, streams);
      }
    } else if (object.isDictionary() || object.isStream()) {
      QPDFObjectHandle dict = object.isStream() ? object.getDict() : object;
      for (const std::string& key : dict.getKeys()) {
        look_bytes(where + QStringLiteral(" key"), key);
        QPDFObjectHandle item = dict.getKey(key);
        if (!item.isIndirect()) walk(where, item, depth + 1, streams);
      }
      if (object.isStream() && streams.insert(object.getObjGen()).second) {
        const std::string data = stream_data(object, qpdf_dl_all);
        look_bytes(where + QStringLiteral(" stream"), data);
        look_tokens(where, data);
        // An image decoded to pixels no longer shows what its encoded bytes carry (a JPEG's
        // EXIF and comments): those are read as the file stores them, general filters undone.
        const std::string bytes = stream_data(object, qpdf_dl_specialized);
        if (bytes != data) look_bytes(where + QStringLiteral(" stream bytes"), bytes);
      }
    }
  }
};

}  // namespace

QStringList planted_values_found(const QString& pdf, const QStringList& values) {
  Scan scan{values, {}};
  int code = -1;
  const QString text = QString::fromUtf8(run_tool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}, &code));
  if (code != 0) throw std::runtime_error("pdftotext could not read " + pdf.toStdString());
  const QString flat = without_blanks(text);
  for (const QString& value : values) {
    if (!value.isEmpty() && flat.contains(without_blanks(value))) scan.found.append(QStringLiteral("pdftotext: ") + value);
  }

  QPDF file;
  file.setSuppressWarnings(true);
  file.processFile(pdf.toLocal8Bit().constData());
  std::set<QPDFObjGen> streams;
  scan.walk(QStringLiteral("trailer"), file.getTrailer(), 0, streams);
  for (QPDFObjectHandle object : file.getAllObjects()) {
    const QString where = QStringLiteral("object %1 %2").arg(object.getObjectID()).arg(object.getGeneration());
    scan.walk(where, object, 0, streams);
  }
  scan.found.removeDuplicates();
  return scan.found;
}

}  // namespace testsupport
