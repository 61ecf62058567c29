#pragma once

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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
//
// The compressing may also begin earlier, while the document is still being edited
// (ContentCompressing), page by page as each page's content is done: the streams whose data
// and dictionary are then still as they were copied take what was compressed beside the
// edits, and the others are compressed here.
namespace sablepage {

// The pages' content streams copied as they are when added and compressed on threads of
// their own, for the CompressedAhead of a later save, so that the compressing goes on beside
// what the document's own thread does in the meantime. While entries still come, one thread
// compresses them, so that the edits going on beside keep the other processors; what is left
// when finish() is called is compressed on as many threads as were asked for. Pages are added one at a time as
// their content is done (add_page), or all at once (add_pages); a stream is copied once,
// when first added. The threads see only the copies, each its own entry, handed to them
// under the queue's lock; they are joined before any result is read (finish) and when this
// object ends. Made and fed on the document's own thread.
class ContentCompressing {
 public:
  explicit ContentCompressing(int threads);
  ~ContentCompressing();
  ContentCompressing(const ContentCompressing&) = delete;
  ContentCompressing& operator=(const ContentCompressing&) = delete;

  // Copies those of `page`'s content streams that the writer would compress and that are not
  // copied yet, and queues them for the threads.
  void add_page(QPDFObjectHandle page);
  // add_page for every page of `pdf`, in page order.
  void add_pages(QPDF& pdf);

 private:
  friend class CompressedAhead;

  struct Copy {
    std::shared_ptr<Buffer> data;        // the stream's data when copied, until it is compressed
    std::shared_ptr<Buffer> compressed;  // null: it could not be compressed
  };
  // Copies `stream` and queues it, where the writer would compress it and it is not copied yet.
  void add_stream(QPDFObjectHandle stream);
  // Starts up to `count` more threads that compress queued entries.
  void start_threads(int count);
  // Compresses queued entries until the queue is empty and `ending_`, or `stopping_`.
  void compress_queued();
  // Compresses what no thread has taken yet on this thread too, and joins the threads;
  // then every entry is compressed or known not to be.
  void finish();
  // The copy of the stream `id`, or null.
  const Copy* copy_of(QPDFObjGen id) const;

  // Elements of a deque stay where they are as it grows: a thread holds its entry by
  // reference while the document's thread adds more.
  std::deque<Copy> copies_;
  std::map<QPDFObjGen, std::size_t> by_id_;  // index in copies_; the document's thread only
  std::mutex mutex_;                         // orders copies_'s growth, next_ and the flags
  std::condition_variable queued_;
  std::size_t next_ = 0;   // the first entry no thread has taken
  bool ending_ = false;    // no more entries come: the threads end once the queue is empty
  bool stopping_ = false;  // the threads end at their next entry
  int threads_at_end_;  // how many threads compress what is left once no more entries come
  std::vector<std::thread> threads_;
};

class CompressedAhead {
 public:
  // Compresses the content streams of `pdf`'s pages on up to `threads` threads (this one
  // among them) and hands each to the writer compressed. A stream whose data cannot be
  // read or compressed is left for the writer. With `earlier`, a stream whose data and
  // dictionary are those it copied takes what it compressed.
  CompressedAhead(QPDF& pdf, int threads, ContentCompressing* earlier = nullptr);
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
  // The most of the file that put_back_dictionaries reads at once.
  static constexpr qpdf_offset_t WINDOW_BYTES = qpdf_offset_t{1} << 20;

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
