/*
 * Holds one qpdf document behind a closed flag, and reads and writes whole documents in memory.
 * Both qpdf() accessors test the flag before handing the document out, so closing through one
 * holder shuts it for all.
 */
#include "sablepage/_core/pdf.h"

#include "sablepage/_core/errors.h"
#include "sablepage/_core/writing.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFWriter.hh>

namespace sablepage {

Pdf::Pdf(std::shared_ptr<QPDF> qpdf, std::optional<QString> file_path, QByteArray backing)
    : qpdf_(std::move(qpdf)), file_path_(std::move(file_path)), backing_(std::move(backing)) {}

// The constructor is private, so std::make_shared could not reach it; plain new can from here.
std::shared_ptr<Pdf> Pdf::adopt(std::shared_ptr<QPDF> qpdf, std::optional<QString> file_path, QByteArray backing) {
  return std::shared_ptr<Pdf>(new Pdf(std::move(qpdf), std::move(file_path), std::move(backing)));
}

// Runs before any member is destroyed, so the document still exists while its caches are dropped.
Pdf::~Pdf() { release_pdf(this); }

QPDF& Pdf::qpdf() {
  if (closed_.load()) throw SablepageError("Document is closed");
  return *qpdf_;
}

const QPDF& Pdf::qpdf() const {
  if (closed_.load()) throw SablepageError("Document is closed");
  return *qpdf_;
}

void Pdf::drop_object(QPDFObjectHandle object) {
  if (object.isIndirect()) dropped_.insert(object.getObjGen());
}

void Pdf::close() {
  // The exchange lets only the first call through, and sets the flag before the input goes away.
  if (closed_.exchange(true)) return;
  try {
    qpdf_->closeInputSource();
  } catch (...) {
    // Closing is best effort: the handle is unusable either way.
  }
}

QByteArray serialise_pdf(QPDF& qpdf) {
  QPDFWriter writer(qpdf);
  // Must stay in scope until the write has finished; the writer overload creates none itself.
  const NamesWrittenEscaped names(qpdf);
  return serialise_pdf(writer);
}

QByteArray serialise_pdf(QPDFWriter& writer) {
  writer.setOutputMemory();
  // qpdf would otherwise carry the source's encryption into the output.
  writer.setPreserveEncryption(false);
  writer.write();
  std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
  return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), static_cast<qsizetype>(buffer->getSize()));
}

PdfPtr open_pdf_memory(QByteArray bytes) {
  auto qpdf = QPDF::create();
  qpdf->processMemoryFile("<memory>", bytes.constData(), static_cast<size_t>(bytes.size()));
  // Moving the array keeps its heap buffer in place, so the pointer qpdf reads from stays valid.
  return Pdf::adopt(std::move(qpdf), std::nullopt, std::move(bytes));
}

}  // namespace sablepage
