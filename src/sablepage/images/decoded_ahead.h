#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <memory>
#include <optional>

// Image XObjects of an open document decoded ahead of their use, on threads of their own.
//
// A scanned page's turn decodes its image on the document's thread, once to learn whether
// it can be read at all and once to burn the redaction boxes into it, and the turns of the
// pages come one after another. Decoded ahead, each decoding thread reading its own parse
// of the bytes the document was opened from, the turn finds the pixels ready.
//
// What a lookup gives is exactly what decoding the document's own object gives: an entry
// is used only while the object still holds the stream data and the dictionary it had in
// the file (an image that an earlier page burnt or blanked is decoded again), and images
// with a soft mask or a stencil mask, whose second stream the document may have changed,
// are never decoded ahead.
namespace sablepage {

class ImagesDecodedAhead {
 public:
  // For the open document `pdf`, whose objects were parsed from exactly `bytes` (so that an
  // object number names the same object in both), with `threads` decoding threads. From now
  // until it ends, decode_image_xobject and extract_pil_image of `pdf`'s objects take what
  // it decoded.
  ImagesDecodedAhead(QPDF& pdf, QByteArray bytes, int threads);
  // Unregisters, then stops the threads after the images they are on.
  ~ImagesDecodedAhead();
  ImagesDecodedAhead(const ImagesDecodedAhead&) = delete;
  ImagesDecodedAhead& operator=(const ImagesDecodedAhead&) = delete;

  // Has `xobjects` (image XObjects of the document) decoded for page `page_number`, in
  // order, behind what was asked for before. An image asked for by several pages is decoded
  // once. Called on the document's thread.
  void decode(const QList<QPDFObjectHandle>& xobjects, int page_number);
  // Waits until the decodings asked for page `page_number` have ended.
  void wait_for(int page_number) const;
  // What was decoded for page `page_number` and is asked for by no other page is let go of;
  // what is still waiting is no longer decoded.
  void let_go(int page_number);

  // The decoding of `xobject` done ahead, waiting for it if it is under way: the image, or
  // the decoding's failure thrown. Absent when nothing is decoded ahead for it (a decoding
  // not yet started is not started any more) or the object changed since the file was
  // read. With `take`, the entry is no longer kept. Called on the thread of the document
  // that owns `xobject`.
  static std::optional<QImage> find(QPDFObjectHandle xobject, bool take);

  struct State;

 private:
  std::shared_ptr<State> state_;
  QPDF* pdf_;
};

}  // namespace sablepage
