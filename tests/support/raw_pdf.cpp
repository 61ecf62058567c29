/*
 * Assembles PDF files from object texts by plain concatenation, and expands the streams of
 * finished files so that their contents can be searched. Offsets are taken while the objects are
 * appended, which keeps the cross-reference table right even for objects that are themselves
 * malformed. The expansion also works on bytes alone, so its result is for searching: its lengths
 * and offsets still describe the compressed file.
 */
#include "support/raw_pdf.h"

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>

#include <memory>

namespace testsupport {

QByteArray raw_stream(const QByteArray& entries, const QByteArray& data) {
  // The newline before "endstream" is not counted in /Length.
  return "<< " + entries + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

QByteArray raw_pdf(const QList<QByteArray>& objects, const QByteArray& trailer) {
  QByteArray out = "%PDF-1.4\n";
  QList<qsizetype> offsets;
  for (qsizetype i = 0; i < objects.size(); ++i) {
    // Must be noted before the object is appended; the first is 9, the length of the header line.
    offsets << out.size();
    out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const qsizetype xref = out.size();
  out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
  // Each entry must be exactly 20 bytes, hence the padding and the space before the newline.
  for (qsizetype offset : offsets) out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
  QByteArray written = trailer;
  written.replace("%1", QByteArray::number(objects.size() + 1));
  out += "trailer\n" + written + "\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
  return out;
}

QList<QByteArray> one_page_objects(const QByteArray& content, const QByteArray& resources,
                                   const QList<QByteArray>& more) {
  // The order is fixed, because the references 2 0 R, 3 0 R and 4 0 R are written into the texts.
  QList<QByteArray> objects{
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R /Resources << " + resources + " >> >>",
      raw_stream("", content),
  };
  objects += more;
  return objects;
}

QByteArray inflated_file(const QByteArray& bytes) {
  QByteArray out;
  qsizetype at = 0;
  for (;;) {
    qsizetype start = bytes.indexOf("stream", at);
    while (start > 0 && bytes.mid(start - 3, 3) == "end") start = bytes.indexOf("stream", start + 6);
    if (start < 0) break;
    qsizetype data = start + 6;
    if (bytes.mid(data, 2) == "\r\n") data += 2;
    else if (data < bytes.size() && (bytes[data] == '\n' || bytes[data] == '\r')) data += 1;
    // /Length is not consulted: the data runs to the first "endstream" after it.
    const qsizetype end = bytes.indexOf("endstream", data);
    if (end < 0) break;
    out += bytes.mid(at, data - at);
    const QByteArray compressed = bytes.mid(data, end - data);
    QByteArray inflated;
    try {
      Pl_Buffer sink("inflated");
      Pl_Flate flate("inflate", &sink, Pl_Flate::a_inflate);
      flate.write(reinterpret_cast<const unsigned char*>(compressed.constData()), static_cast<size_t>(compressed.size()));
      flate.finish();
      std::unique_ptr<Buffer> buffer(sink.getBuffer());
      inflated = QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), static_cast<qsizetype>(buffer->getSize()));
    } catch (const std::exception&) {
      inflated = compressed;
    }
    // Data that fails to inflate, or inflates to nothing, is kept as it was.
    out += inflated.isEmpty() ? compressed : inflated;
    // The "endstream" itself is copied with the next piece, and the search above skips the
    // "stream" inside it.
    at = end;
  }
  out += bytes.mid(at);
  return out;
}

}  // namespace testsupport
