#pragma once

// What the prefetch's three files share (worker_records.cpp, prefetch_tasks.cpp and
// parallel.cpp): the log category, its warning form and the record readers' checks.
#include "sablepage/_core/checked_file.h"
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
#include <optional>
#include <vector>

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
// The arguments of a prefetch task over `page_numbers` of the document sent under `key`:
// its bytes, or with `from_file` where to read them (file_source_payload). An extract task
// with `small_images_elsewhere` leaves the placed images of its pages of small_images_apart
// to the prefetch's image-OCR tasks. An image-OCR task with `montage_sets` (the set of each
// page, by index) lays the small images of a page on montages with those of its set only.
// An extract task with `page_objects` (those of MinerSession::page_objects, by page number)
// reaches its pages at their objects instead of through a walk of the page tree.
QCborMap task_args(const QList<int>& page_numbers, const QString& ocr_language, const QByteArray& key,
                   int image_ocr_min_words = 0, bool small_images_elsewhere = false, bool from_file = false,
                   const QList<int>& montage_sets = {}, const std::vector<QPDFObjGen>& page_objects = {});

// The payload of a task that reads the document from `path`, which must hold the bytes
// that `digests` describe; and back (absent for a payload that is not one).
QByteArray file_source_payload(const QString& path, const BlockDigests& digests);
struct FileSource {
  QString path;
  BlockDigests digests;
};
std::optional<FileSource> file_source_from(const QByteArray& payload);

// The answer of a task whose worker found the file changed from the bytes its caller has,
// after `records` records (the parts sent before); is_source_changed() tells it from the
// task's ordinary answer. The caller then sends the pages not done with the bytes.
QCborValue source_changed_answer(qint64 records = 0);
bool is_source_changed(const QCborValue& answer);

// For a page whose images a prefetch reads apart from the text, in image-OCR tasks of its
// own: when its resources name an XObject and its images are all small, the area of those
// that hold a word on a montage (small_images_montage_area); absent for any other page, whose
// images the pass of its chunk reads. Worker and caller answer alike on the same bytes.
std::optional<qint64> small_images_apart(QPDFObjectHandle page);

// Whether the page's resources (its own or inherited) name an XObject, which "Do" may draw.
bool names_xobjects(QPDFObjectHandle page);
// False only when the page certainly draws no raster image: no XObject, and no "BI" in its
// content that could be a keyword. Anything unreadable answers true.
bool may_draw_images(QPDFObjectHandle page);

}  // namespace prefetch_internal
}  // namespace sablepage
