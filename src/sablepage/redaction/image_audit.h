#pragma once

#include <QImage>
#include <QList>

#include <qpdf/QPDFObjectHandle.hh>

// The raster images that a page's data holds, decoded, for checking a redacted file.
//
// A rendered page cannot prove a redaction: an opaque box painted over scan pixels that
// were never cleared renders clean while the pixels stay in the file. The audit therefore
// decodes what the file stores and hands it to the caller to inspect (by OCR), together
// with the number of images it could not decode, so that a caller can report them rather
// than claim a clean result.
namespace sablepage {

struct PageImages {
  // Decoded images (Format_Grayscale8 or Format_RGB888), in collection order.
  QList<QImage> images;
  // Images found but not decoded.
  int undecodable = 0;
};

// Every raster image reachable from the page dictionary `page`: the image XObjects of its
// resources (inherited from the page tree when the page has none of its own) and, through
// Form XObjects, of theirs (a Form without resources uses those of the stream that lists
// it), then the inline images of each content stream.
//
// Images are found through the resources, not through the content's Do operators: an
// image listed but never drawn is collected too, and placement plays no part. Order: for
// each XObject entry of the page, its image, or everything its Form yields (the Form's own
// entries, recursively, then its inline images); then the page's inline images in stream
// order. An image XObject is decoded once per call however many resource dictionaries
// list it (and counted once when it cannot be decoded); inline images are taken at every
// occurrence. Forms nest at most MAX_FORM_DEPTH deep and a Form already on the path is not
// entered again; deeper images are neither returned nor counted. A content stream that
// cannot be parsed gives no inline images and counts nothing.
//
// Nothing in the document changes; decoding failures are logged at debug level on
// "sablepage.redaction.image_audit".
PageImages collect_page_images(QPDFObjectHandle page);

// The image XObjects that collect_page_images decodes for `page`, in its order, each once,
// without decoding them. Nothing in the document changes.
QList<QPDFObjectHandle> listed_page_images(QPDFObjectHandle page);

}  // namespace sablepage
