/*
 * Keeps one MinerSession per document in a process-wide registry, beside the set of documents
 * marked dirty. Both are keyed by the document's address and do not keep it alive, so release_pdf
 * must run before that address is reused, or a new document would inherit the old entries.
 */
#include "sablepage/text/miner_session.h"

#include <QFile>


#include <map>

namespace sablepage {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<const Pdf*, std::shared_ptr<MinerSession>> sessions;
  std::set<const Pdf*> dirty;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

MinerSession::MinerSession(QByteArray pristine_bytes, std::optional<QString> source_path)
    : pristine_bytes_(std::move(pristine_bytes)), source_path_(std::move(source_path)) {}

bool MinerSession::has_page(int page_number) const {
  std::lock_guard lock(mutex_);
  return computed_.count(page_number) > 0;
}

std::shared_ptr<MinerSession> session_for(const PdfPtr& pdf, const std::optional<QString>& source_path,
                                          const std::optional<QByteArray>& source_bytes) {
  Registry& r = registry();
  // Held while the bytes are read, so two threads asking at once cannot build two sessions.
  std::lock_guard lock(r.mutex);
  auto it = r.sessions.find(pdf.get());
  if (it != r.sessions.end()) return it->second;

  QByteArray bytes;
  if (source_path) {
    QFile file(*source_path);
    if (file.open(QIODevice::ReadOnly)) bytes = file.readAll();
  }
  // An unopenable or empty file leaves `bytes` empty and falls through to here.
  if (bytes.isEmpty() && source_bytes) bytes = *source_bytes;
  if (bytes.isEmpty()) bytes = serialise_pdf(pdf->qpdf());
  auto session = std::make_shared<MinerSession>(std::move(bytes), source_path);
  r.sessions.emplace(pdf.get(), session);
  return session;
}

void mark_dirty(const Pdf* pdf) {
  if (!pdf) return;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.dirty.insert(pdf);
}

bool is_dirty(const Pdf* pdf) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.dirty.count(pdf) > 0;
}

void release_pdf(const Pdf* pdf) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // Callers still holding the shared_ptr keep their session; the next session_for builds another.
  r.sessions.erase(pdf);
  r.dirty.erase(pdf);
}

}  // namespace sablepage
