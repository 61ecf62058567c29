#pragma once

// PDF files written byte by byte, for damage that a file built through qpdf cannot have
// (a trailer that does not parse, a cross-reference table kept exactly as written). Object
// i + 1 is objects[i], generation 0; the cross-reference table is right for them.

#include <QByteArray>
#include <QList>

namespace testsupport {

// A stream object's text: its dictionary entries (without << >>), /Length added.
QByteArray raw_stream(const QByteArray& entries, const QByteArray& data);

// The file, with `trailer` written as it stands ("%1" in it becomes the right /Size value).
QByteArray raw_pdf(const QList<QByteArray>& objects,
                   const QByteArray& trailer = QByteArrayLiteral("<< /Root 1 0 R /Size %1 >>"));

// The objects of a one-page file of 300 x 200 points: catalog (1), page tree (2), page (3)
// drawing content stream 4 with the resources `resources` (without << >>); objects from 5
// on are `more`.
QList<QByteArray> one_page_objects(const QByteArray& content, const QByteArray& resources,
                                   const QList<QByteArray>& more = {});

// The bytes of a written file as they stand, with the data of every stream that inflates
// (Flate) put in place of its compressed data: the objects inside object streams and the
// content streams read as the file writes them, without a PDF tool's own rewriting.
QByteArray inflated_file(const QByteArray& bytes);

}  // namespace testsupport
