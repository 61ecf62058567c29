#include "sablepage/redaction/writer.h"

#include "sablepage/_core/document.h"
#include "sablepage/_core/errors.h"
#include "sablepage/_core/writing.h"
#include "sablepage/redaction/internal/compressed_ahead.h"
#include "sablepage/redaction/internal/dropped_objects.h"
#include "sablepage/metadata/stripper.h"

#include <QDir>
#include <QFileInfo>

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace sablepage {
namespace {

[[noreturn]] void throw_os_error(const QString& what, const QString& path) {
  const int error = errno;
  const QString message = QStringLiteral("%1: %2: '%3'").arg(what, QString::fromLocal8Bit(std::strerror(error)), path);
  throw SaveError(message);
}

// Leaves the trailer with only what a written file takes over from it: /Root, and /Info
// when it is a dictionary. A damaged trailer may hold anything (qpdf names the junk of an
// unparsable one /QPDFFake1, ...), and a bad /ID would make the write fail. The writer
// then makes a fresh /ID, and writes the real /Size in place of the one put here (it
// writes none at all when the trailer has none).
void renew_trailer(QPDF& qpdf) {
  QPDFObjectHandle trailer = qpdf.getTrailer();
  for (const std::string& key : trailer.getKeys()) {
    if (key != "/Root" && key != "/Info") trailer.removeKey(key);
  }
  if (trailer.hasKey("/Info") && !trailer.getKey("/Info").isDictionary()) trailer.removeKey("/Info");
  trailer.replaceKey("/Size", QPDFObjectHandle::newInteger(0));
}

int page_count(QPDF& qpdf) { return static_cast<int>(QPDFPageDocumentHelper(qpdf).getAllPages().size()); }

// Reads a written file back before anyone may rely on it: it must open without repair
// and have `expected_pages` pages.
void verify_written(const QString& path, int expected_pages) {
  int pages = -1;
  try {
    QPDF check;
    check.setSuppressWarnings(true);
    check.setAttemptRecovery(false);
    check.processFile(QFile::encodeName(path).constData());
    pages = page_count(check);
  } catch (const std::exception& e) {
    throw SaveError(QStringLiteral("The written file cannot be read back: %1: '%2'")
                        .arg(QString::fromLocal8Bit(e.what()), path));
  }
  if (pages != expected_pages) {
    throw SaveError(QStringLiteral("The written file has %1 pages instead of %2: '%3'")
                        .arg(pages)
                        .arg(expected_pages)
                        .arg(path));
  }
}

// Flushes a written file's data (and so the rename that follows) to the disk.
void sync_file(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw_os_error(QStringLiteral("Cannot open for sync"), path);
  const int rc = ::fsync(fd);
  ::close(fd);
  if (rc != 0) throw_os_error(QStringLiteral("Cannot sync"), path);
}

// How many threads compress the pages' content ahead of a write, this one among them.
int compressing_threads() {
  const unsigned processors = std::thread::hardware_concurrency();
  return std::clamp(processors == 0 ? 2 : static_cast<int>(processors), 1, 8);
}

// Every save's writer: a full rewrite with object streams, not linearised.
void write_to(QPDF& qpdf, QPDFWriter& writer) {
  writer.setObjectStreamMode(qpdf_o_generate);
  writer.setLinearization(false);
  write_pdf(qpdf, writer);
}

// Writes the document to the file at `path` by full rewrite, its pages' content compressed
// by `ahead` and the file then exactly what the writer makes by itself; where it would not
// be, the file is written again as the writer makes it, `ahead` ended first.
void write_file(QPDF& qpdf, std::optional<CompressedAhead>& ahead, const std::string& path) {
  if (!ahead->empty()) {
    std::optional<std::vector<CompressedAhead::WrittenDictionary>> written;
    {
      QPDFWriter writer(qpdf, path.c_str());
      write_to(qpdf, writer);
      written = ahead->written_by(writer);
    }
    if (written && CompressedAhead::put_back_dictionaries(*written, path)) return;
  }
  ahead.reset();
  QPDFWriter writer(qpdf, path.c_str());
  write_to(qpdf, writer);
}

// Writes the document to `path`, its pages' content compressed ahead on several threads
// (CompressedAhead), then reads the file back while its data goes to the disk and the
// document gets its own streams back (then `while_read_back` runs, when given): they wait
// for different things (the processor, the disk), and the file counts as written only once
// the read-back and the sync have succeeded. A failed read-back is reported before a failed
// sync, and either before a failure of `while_read_back`.
void write_with_qpdf(QPDF& qpdf, const QString& path, const std::function<void()>& while_read_back,
                     ContentCompressing* compressing) {
  renew_trailer(qpdf);
  const int pages = page_count(qpdf);
  std::optional<CompressedAhead> ahead(std::in_place, qpdf, compressing_threads(), compressing);
  write_file(qpdf, ahead, QFile::encodeName(path).toStdString());
  // With no thread to be had, the sync and the read-back run on this thread when they are
  // waited for. The read-back reads the file alone, and the document only this thread.
  std::future<void> synced = std::async(std::launch::async | std::launch::deferred, [path] { sync_file(path); });
  std::future<void> verified =
      std::async(std::launch::async | std::launch::deferred, [path, pages] { verify_written(path, pages); });
  ahead.reset();
  std::exception_ptr beside;
  if (while_read_back) {
    try {
      while_read_back();
    } catch (...) {
      beside = std::current_exception();
    }
  }
  try {
    verified.get();
  } catch (...) {
    synced.wait();
    throw;
  }
  synced.get();
  if (beside) std::rethrow_exception(beside);
}

void sync_directory(const QString& dir) {
  const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // best effort: the file itself is already on disk
  ::fsync(fd);
  ::close(fd);
}

// Creates a new, uniquely named file ending in ".pdf" in `dir`, read/write for its owner
// only, and returns its path.
QString create_temporary(const QString& dir) {
  QByteArray pattern = QFile::encodeName(QDir(dir).filePath(QStringLiteral(".sorvanix-XXXXXX.pdf")));
  const int fd = ::mkstemps(pattern.data(), 4);
  if (fd < 0) throw_os_error(QStringLiteral("Cannot create temporary file"), dir);
  ::close(fd);
  return QFile::decodeName(pattern);
}

QString directory_of(const QString& path) {
  const QString dir = QFileInfo(path).path();
  return dir.isEmpty() ? QStringLiteral(".") : dir;
}

bool same_file(const QString& a, const QString& b) {
  struct stat sa{}, sb{};
  if (::stat(QFile::encodeName(a).constData(), &sa) != 0) return false;
  if (::stat(QFile::encodeName(b).constData(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Runs `body`, turning failures of qpdf and of the file system into SaveError with the
// original nested. SaveError itself passes through.
template <typename Body>
void as_save_error(Body&& body) {
  try {
    body();
  } catch (const SablepageError&) {
    throw;
  } catch (const std::invalid_argument&) {
    throw;
  } catch (const std::exception& e) {
    std::throw_with_nested(SaveError(e.what()));
  }
}

void write_atomic(QPDF& qpdf, const QString& path, const std::function<void()>& while_read_back,
                  ContentCompressing* compressing) {
  const QString dir = directory_of(path);
  const QString temporary = create_temporary(dir);
  try {
    write_with_qpdf(qpdf, temporary, while_read_back, compressing);
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0) {
      throw_os_error(QStringLiteral("Cannot replace"), path);
    }
  } catch (...) {
    ::unlink(QFile::encodeName(temporary).constData());
    throw;
  }
  sync_directory(dir);
}

void write_in_place(QPDF& qpdf, const QString& path, const std::function<void()>& while_read_back,
                    ContentCompressing* compressing) {
  const QByteArray target = QFile::encodeName(path);
  struct stat existing{};
  if (::stat(target.constData(), &existing) != 0) {
    // New target: claim the name exclusively, and give it up again if the write fails.
    const int fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) throw_os_error(QStringLiteral("Cannot create"), path);
    ::close(fd);
    try {
      write_with_qpdf(qpdf, path, while_read_back, compressing);
    } catch (...) {
      ::unlink(target.constData());
      throw;
    }
    return;
  }
  // Existing target: it is replaced only by a complete file that has its permissions.
  const QString temporary = create_temporary(directory_of(path));
  try {
    if (::chmod(QFile::encodeName(temporary).constData(), existing.st_mode & 07777) != 0) {
      throw_os_error(QStringLiteral("Cannot set permissions"), temporary);
    }
    write_with_qpdf(qpdf, temporary, while_read_back, compressing);
    if (::rename(QFile::encodeName(temporary).constData(), target.constData()) != 0) {
      throw_os_error(QStringLiteral("Cannot replace"), path);
    }
  } catch (...) {
    ::unlink(QFile::encodeName(temporary).constData());
    throw;
  }
}

}  // namespace

void SafeWriter::write(Pdf& pdf, const QString& path, bool atomic, const std::function<void()>& while_read_back,
                       ContentCompressing* compressing) {
  QPDF& qpdf = pdf.qpdf();
  if (!atomic && pdf.file_path() && same_file(*pdf.file_path(), path)) {
    throw std::invalid_argument("Refusing a non-atomic save over the file the document reads from: " +
                                path.toStdString());
  }
  // A FIFO, a device or a folder under the name would be replaced by a plain file through
  // the rename (as root, /dev/full itself), or be written into: neither is a save.
  if (struct stat existing{}; ::stat(QFile::encodeName(path).constData(), &existing) == 0 &&
                              !S_ISREG(existing.st_mode)) {
    throw SaveError(QStringLiteral("The output path exists and is not a regular file: '%1'").arg(path));
  }
  as_save_error([&] {
    if (atomic) {
      write_atomic(qpdf, path, while_read_back, compressing);
    } else {
      write_in_place(qpdf, path, while_read_back, compressing);
    }
  });
}

// --- Document member: saving ---

void Document::save(const QString& path, const SaveOptions& options) const {
  if (options.strip_metadata) MetadataStripper::strip_all_inplace(qpdf());
  release_dropped_objects(qpdf(), pdf_->dropped_objects());
  SafeWriter::write(*pdf_, path, options.atomic, options.while_read_back, options.compressing.get());
}

std::shared_ptr<ContentCompressing> Document::content_compressing() const {
  // As many threads as a save compresses on, this one apart: it goes on with the document.
  return std::make_shared<ContentCompressing>(std::max(1, compressing_threads() - 1));
}

void Document::compress_content_ahead(ContentCompressing& compressing, std::optional<int> page) const {
  if (!page) {
    compressing.add_pages(qpdf());
  } else if (*page >= 0 && *page < size()) {
    try {
      compressing.add_page((*this)[*page].pikepdf_page());
    } catch (const std::exception&) {
      // The save reads the page's content itself, and reports what fails there.
    }
  }
}

}  // namespace sablepage
