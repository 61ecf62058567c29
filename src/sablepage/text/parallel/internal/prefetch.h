#pragma once

// What the prefetch's three files share (worker_records.cpp, prefetch_tasks.cpp and
// parallel.cpp): the log category, its warning form and the record readers' checks.
#include "sablepage/_core/text_box.h"

#include <QByteArray>
#include <QCborArray>
#include <QCborMap>
#include <QList>
#include <QCborValue>
#include <QLoggingCategory>
#include <QString>

#include <qpdf/QPDFObjectHandle.hh>

#include <exception>

namespace sablepage {

Q_DECLARE_LOGGING_CATEGORY(lcParallel)

namespace prefetch_internal {

// Logs `message` with `error` on a line of its own, as a logged exception reads.
void warn(const QString& message, const QString& error);
QString error_text(const std::exception& e);

// `value` as an array of `size` items (any size when negative); RecordFormatError otherwise.
QCborArray array_of(const QCborValue& value, qsizetype size);
// `value` as a page number; RecordFormatError otherwise.
int page_number_from(const QCborValue& value);

// The words of a page's native text, as Page::get_words counts them.
qsizetype word_count(const TextBox& text_box);
// The arguments of a prefetch task over `page_numbers` of the document sent under `key`.
// An extract task leaves the placed images of its pages `images_elsewhere` to the prefetch's
// image-OCR tasks.
QCborMap task_args(const QList<int>& page_numbers, const QString& language, const QByteArray& key,
                   int image_ocr_min_words = 0, const QList<int>& images_elsewhere = {});

// Whether the page's resources (its own or inherited) name an XObject, which "Do" may draw.
bool names_xobjects(QPDFObjectHandle page);
// False only when the page certainly draws no raster image: no XObject, and no "BI" in its
// content that could be a keyword. Anything unreadable answers true.
bool may_draw_images(QPDFObjectHandle page);

}  // namespace prefetch_internal
}  // namespace sablepage
