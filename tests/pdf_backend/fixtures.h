#pragma once

#include "pdf_backend/spg_backend.h"
#include "support/pdf_builder.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QTemporaryDir>

namespace backendtest {

// Saves `builder` as `name` in `dir` and opens it through the backend.
pdf_backend::Document open_built(testsupport::PdfBuilder& builder, const QTemporaryDir& dir,
                                 const QString& name = QStringLiteral("doc.pdf"));

// A page image as tightly packed RGB rows, for PdfBuilder::add_image.
using testsupport::rgb_bytes;

// A raster of a one-page Letter document showing `lines` (Helvetica 24 pt, from the top
// left), drawn by the backend at twice the page size: the stuff a scanner would give.
QImage scanned_text(const QStringList& lines);

// The text of a saved file as another program reads it (pdftotext).
QString pdftotext(const QString& path);

// Every object of a saved file written out uncompressed (qpdf --qdf), for looking for text
// that no reader shows.
QByteArray uncompressed(const QString& path);

}  // namespace backendtest
