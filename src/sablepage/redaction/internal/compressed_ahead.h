#pragma once

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// Page content compressed for the writer ahead of the write, on several threads.
//
// A full rewrite compresses every stream held without a filter, one after another on the
// writing thread; after a redaction that is every page's new content, and the most of what a
// save costs. The pages' content streams are compressed here beforehand, side by side, with
// qpdf's own Flate pipeline and settings (so into the very bytes the writer makes of them),
// and the writer takes them as they are. It then writes such a stream's dictionary with
// /Filter before /Length, where it writes /Length first for the streams it compresses
// itself: put_back_dictionaries writes each of those dictionaries in the writer's own order
// again (the same bytes, swapped in place), so that the file is exactly the one the writer
// would have made.
//
// Only streams whose dictionary holds nothing but a direct /Length are taken (a page's
// content as the redaction writes it, or as a producer left it uncompressed): the writer
// makes the same dictionary of each whatever else the document holds. The document is put
// back as it was when this object ends: the streams hold their own data again, unfiltered.
// Everything here runs on the document's own thread, which holds the document; the
// compressing threads only see copies of the data, and are joined before the constructor
// returns.
namespace sablepage {

class CompressedAhead {
 public:
  // Compresses the content streams of `pdf`'s pages on up to `threads` threads (this one
  // among them) and hands each to the writer compressed. A stream whose data cannot be
  // read or compressed is left for the writer.
  CompressedAhead(QPDF& pdf, int threads);
  ~CompressedAhead();
  CompressedAhead(const CompressedAhead&) = delete;
  CompressedAhead& operator=(const CompressedAhead&) = delete;

  bool empty() const { return streams_.empty(); }

  // Where the writer put a compressed stream's dictionary: at `offset`, the object's header
  // and dictionary as written (`taken`), and as the writer writes them when it compresses the
  // stream itself (`compressed`), of the same length.
  struct WrittenDictionary {
    qpdf_offset_t offset = 0;
    std::string taken;
    std::string compressed;
  };
  // The dictionaries of the compressed streams that `writer` wrote, read from it once it has
  // written (and before it ends); absent when it wrote one of them otherwise than as a plain
  // object of the file.
  std::optional<std::vector<WrittenDictionary>> written_by(QPDFWriter& writer) const;

  // Writes each of `dictionaries` into the file at `path` in the writer's own order. False,
  // with nothing written, when the file does not hold each where and as expected (a writer
  // that writes otherwise): it is then not the file the writer would have made by itself.
  static bool put_back_dictionaries(const std::vector<WrittenDictionary>& dictionaries, const std::string& path);

 private:
  // Puts every stream back as it was.
  void restore();

  struct Stream {
    QPDFObjectHandle stream;
    QPDFObjectHandle length;  // the /Length the dictionary held (uninitialised: none)
    std::shared_ptr<Buffer> data;
    std::shared_ptr<Buffer> compressed;
  };
  std::vector<Stream> streams_;  // only those handed to the writer compressed
};

// `data` compressed as the writer compresses a stream (qpdf's Flate pipeline, its level).
std::shared_ptr<Buffer> flate_compressed(const Buffer& data);

}  // namespace sablepage
