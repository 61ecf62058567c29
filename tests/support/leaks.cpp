#include "support/leaks.h"

#include "support/corpus.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/BufferInputSource.hh>

#include <QRegularExpression>

#include <memory>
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
    QStringList seen;
    for (const QString& value : values) {
      if (value.isEmpty()) continue;
      if (latin.contains(value) || utf8.contains(value)) seen.append(value);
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
    for (int count = 0; count < 2000000; ++count) {
      QPDFTokenizer::Token token = tokenizer.readToken(input, "stream", true);
      const auto type = token.getType();
      if (type == QPDFTokenizer::tt_eof || type == QPDFTokenizer::tt_bad) break;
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
