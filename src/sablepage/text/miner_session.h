#pragma once

#include "sablepage/_core/pdf.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace sablepage {

// The cache of parsed pages of one open document: parsed once from the document's
// pristine bytes and shared by every Page of that document. It guards itself, so it
// may be used from several threads.
class MinerSession {
 public:
  MinerSession(QByteArray pristine_bytes, std::optional<QString> source_path);

  // True when the page's combined result is already cached. Computes nothing.
  bool has_page(int page_number) const;

  // The bytes the cache parses: the document as it was when opened.
  const QByteArray& pristine_bytes() const { return pristine_bytes_; }
  const std::optional<QString>& source_path() const { return source_path_; }

 private:
  mutable std::recursive_mutex mutex_;
  QByteArray pristine_bytes_;
  std::optional<QString> source_path_;
  std::set<int> computed_;  // guarded by mutex_
};

// The cache of `pdf`, made on first use and then shared by every caller that passes the
// same document. Its pristine bytes come from the source file, else `source_bytes`, else
// one serialisation of the document as it is now.
std::shared_ptr<MinerSession> session_for(const PdfPtr& pdf, const std::optional<QString>& source_path = std::nullopt,
                                          const std::optional<QByteArray>& source_bytes = std::nullopt);

// Records that the document in memory no longer matches its pristine bytes, until
// release_pdf. A null document does nothing.
void mark_dirty(const Pdf* pdf);
bool is_dirty(const Pdf* pdf);

// Drops the cache and the dirty mark of a document (open or just closed).
void release_pdf(const Pdf* pdf);

}  // namespace sablepage
