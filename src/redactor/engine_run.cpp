// The document run of the engine: the page loop over the whole file, the preview listing and
// batch processing.

#include "redactor/engine.h"

#include "pdf_backend/backend.h"
#include "redactor/internal/run_ahead.h"
#include "redactor/tracing.h"
#include "sablepage/_core/errors.h"
#include "sablepage/_core/failure_text.h"
#include "textutil/text.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QScopeGuard>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <exception>
#include <filesystem>
#include <future>
#include <optional>
#include <system_error>
#include <utility>

Q_DECLARE_LOGGING_CATEGORY(lcEngine)

namespace redactor {

using pdf_backend::Document;
using pdf_backend::Page;
using pdf_backend::Rect;

namespace {

// The page OCR's worker count: one per processor (the configured count, where it is
// higher), so that a scan keeps every core busy; run_parallel_ocr caps it at the page count.
int page_ocr_workers(int ocr_workers) { return std::max(ocr_workers, processor_count()); }

// How many scanned pages, from the page in its turn on, have their images decoded ahead
// while their OCR runs (about one round of the page OCR's workers: the pages whose
// recognitions end together), and on how many threads.
int images_ahead_window(int workers) { return std::clamp(workers, 2, 16); }
int images_ahead_threads() { return std::clamp(processor_count() / 4, 1, 4); }

// Whether writing `output_path` would replace the file at `input_path`.
bool is_same_file(const QString& input_path, const QString& output_path) {
  if (QDir::cleanPath(QFileInfo(input_path).absoluteFilePath()) ==
      QDir::cleanPath(QFileInfo(output_path).absoluteFilePath())) {
    return true;
  }
  std::error_code error;
  return std::filesystem::equivalent(std::filesystem::path(input_path.toStdU16String()),
                                     std::filesystem::path(output_path.toStdU16String()), error) &&
         !error;
}

// Code points, as a reader counts characters.
qsizetype char_count(const QString& s) {
  qsizetype n = 0;
  for (qsizetype i = 0; i < s.size(); ++i) {
    if (!(s[i].isLowSurrogate() && i > 0 && s[i - 1].isHighSurrogate())) ++n;
  }
  return n;
}

QString padded(const QString& s, qsizetype width) {
  const qsizetype n = char_count(s);
  return n >= width ? s : s + QString(width - n, QLatin1Char(' '));
}

void print_to(std::FILE* stream, const QString& line) {
  const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
  std::fflush(stream);
}

}  // namespace

int prefetch_workers(int ocr_workers) { return std::max(ocr_workers, std::min(processor_count() - 1, 8)); }

// --- the whole file --------------------------------------------------------------------------

QString RedactionEngine::default_output_path(const QString& input_path) {
  const QFileInfo info(input_path);
  qsizetype slash = input_path.lastIndexOf(QLatin1Char('/'));
#ifdef Q_OS_WIN
  slash = std::max(slash, input_path.lastIndexOf(QLatin1Char('\\')));
#endif
  const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
  return input_path.left(slash + 1) + info.completeBaseName() + QStringLiteral("_redacted") + suffix;
}

namespace {

// A failure that a library raised over the file at `input_path`, in words a person can act
// on: what is damaged, or why it could not be read, and that the file was not redacted. The
// library's own text stays in the debug log.
QString library_failure_message(const QString& input_path, const std::exception& failure) {
  const QString reason = sablepage::plain_reason(failure);
  return sablepage::is_damage(failure)
             ? QLatin1Char('\'') + input_path + QStringLiteral("' is damaged: ") + reason +
                   QStringLiteral("; it was not redacted.")
             : QLatin1Char('\'') + input_path + QStringLiteral("' could not be redacted: ") + reason +
                   QStringLiteral("; it was not redacted.");
}

}  // namespace

Document RedactionEngine::open_document(const QString& input_path, const std::optional<QString>& password) {
  try {
    return Document::open(input_path, password);
  } catch (const sablepage::EncryptionError&) {
    const QString message = password ? QStringLiteral("Wrong password for '") + input_path + QStringLiteral("'.")
                                     : QLatin1Char('\'') + input_path + QStringLiteral("' is encrypted. Provide --password.");
    std::throw_with_nested(std::invalid_argument(message.toStdString()));
  } catch (const std::exception& e) {
    const QString message = sablepage::is_library_text(e)
                                ? library_failure_message(input_path, e)
                                : QStringLiteral("Cannot open '") + input_path + QStringLiteral("': ") +
                                      QString::fromUtf8(e.what());
    std::throw_with_nested(std::runtime_error(message.toStdString()));
  }
}

void RedactionEngine::check_page_count(int pages, const QString& input_path) {
  if (pages == 0) {
    throw std::runtime_error((QStringLiteral("Cannot read '") + input_path +
                              QStringLiteral("': no page could be found in it; it was not redacted."))
                                 .toStdString());
  }
}

void RedactionEngine::check_page_count(int pages, std::optional<int> drawn, const QString& input_path) {
  check_page_count(pages, input_path);
  // A damaged page tree that the two readers repair differently: what one of them shows
  // the other never searches.
  if (drawn && *drawn != pages) {
    throw std::runtime_error((QStringLiteral("Cannot read '") + input_path +
                              QStringLiteral("' reliably: its page tree is damaged (%1 page(s) for one reader, %2 for "
                                             "another); it was not redacted.")
                                  .arg(pages)
                                  .arg(*drawn))
                                 .toStdString());
  }
}

AuditResult RedactionEngine::process_pdf(const QString& input_path, const ProcessOptions& options) {
  try {
    return run_pdf(input_path, options);
  } catch (const std::exception& e) {
    // What a library raised in the middle of the run reaches the caller in plain words.
    if (!sablepage::is_library_text(e)) throw;
    std::throw_with_nested(std::runtime_error(library_failure_message(input_path, e).toStdString()));
  }
}

AuditResult RedactionEngine::run_pdf(const QString& input_path, const ProcessOptions& options) {
  const QString output_path = options.output_path ? *options.output_path : default_output_path(input_path);
  if (!options.preview && is_same_file(input_path, output_path)) {
    throw std::invalid_argument((QStringLiteral("Output path '") + output_path +
                                 QStringLiteral("' is the input file; choose another output path."))
                                    .toStdString());
  }

  IdleWorkersEnd idle_workers_end;
  RunEnd run_end(left_over_);  // after every thread of the run has ended
  Document& doc = run_end.keep(open_document(input_path, options.password));
  // With parallel work, the text prefetch starts at once, so that the cache's page tree is
  // read while the file is checked. What each page kept of its text is let go of as its turn
  // ends, the last pages' while the output is saved.
  RunAhead ahead(doc, config_);
  // The renderer reads the page tree on a thread of its own while the document reads its
  // own and the run starts: from the bytes, taken here, so that it never waits for the
  // document. Its count is checked before the first page's turn, and before any failure on
  // the way there is passed on, so that a damaged page tree is what such a run reports.
  // With no thread to be had, it is read there on the run's thread.
  std::future<std::optional<int>> drawn_pages =
      std::async(std::launch::async | std::launch::deferred,
                 [bytes = doc.source_bytes()] { return Document::renderer_page_count(bytes); });
  const int total_pages = doc.size();
  check_page_count(total_pages, input_path);
  const auto page_tree_checked = [&] {
    if (!drawn_pages.valid()) return;
    const trace_block span(u"check_page_count", u"pipeline");
    check_page_count(total_pages, drawn_pages.get(), input_path);
  };
  RunAccumulators run;
  try {
    if (doc.was_encrypted()) {
      run.warnings.append(QStringLiteral("Input PDF was encrypted; the redacted output is saved without encryption."));
    }
    run.warnings.append(residual_store_warnings(doc));
  } catch (...) {
    page_tree_checked();
    throw;
  }

  PageStep step{.preview = options.preview,
                .blocked_normalized = normalize_blocklist(options.blocklist),
                .manual_texts = options.manual_texts,
                .replacements = &options.replacements};
  Heartbeat heartbeat(options.on_page_progress, total_pages);
  {
    const trace_block pipeline(u"process_pdf", u"pipeline", {{"file", input_path}, {"pages", total_pages}});

    // The run reads its pages from the file as it was opened, never from the edited
    // document: with parallel work ahead of their turns (the text prefetch on a thread of
    // its own, and each page's text, OCR decision and finds on the reading threads), so
    // that a page's turn waits for its own page only; without, at each turn. Only parallel
    // OCR needs the scanned pages in advance: they are listed at the first one, and the
    // turns find them otherwise. The reading threads end with this scope.
    try {
      ahead.read_pages(doc);
    } catch (...) {
      page_tree_checked();
      throw;
    }
    const auto reading_ends = qScopeGuard([&] { ahead.stop_reading(); });
    page_tree_checked();

    // A page's new content is worked out on the reading threads where it can be
    // (Page::apply_redactions_later), while the next pages' turns go on; the pages take
    // theirs in page order, a few turns later, and each page counts as done (its progress)
    // once it has. A turn that fails lets the pages before it finish first, so that the
    // first page to fail is the one whose failure ends the run.
    struct Finishing {
      Page* page;
      std::shared_ptr<pdf_backend::PendingContent> content;  // null: the page is done
      std::future<void> worked_out;
    };
    std::deque<Finishing> finishing;
    const auto finish_next = [&] {
      Finishing next = std::move(finishing.front());
      finishing.pop_front();
      const int k = next.page->number();
      if (next.content) {
        const trace_block span(u"content_wait", u"wait", {{"page", k}});
        while (next.worked_out.wait_for(HEARTBEAT_POLL) != std::future_status::ready) heartbeat.beat();
        next.page->finish_redactions();
        // What the new content was worked out from goes off the run's thread.
        ahead.let_go(std::move(next.content));
      }
      // The page's content is done: it is compressed for the save from here on, beside the
      // later pages' turns.
      if (!options.preview) doc.compress_content_ahead(k);
      heartbeat.set_done(k + 1);
      if (options.on_page_progress) options.on_page_progress(k + 1, total_pages);
    };
    // Two turns a reading thread: a thread takes a page's content only once it is done with
    // the page it reads, so that with one turn a thread the next turns wait for it.
    const qsizetype finishing_depth = 2 * ahead.threads();

    // Pages are processed in order as their OCR ends, while the workers read the later ones;
    // leaving this scope early stops the workers and their OCR programs.
    std::optional<ParallelOcr> parallel_ocr;
    bool scans_listed = false;
    // With parallel OCR, the scanned pages' images are decoded ahead of their turns, a
    // window of pages at a time, so that the turns that come one after another once a
    // round of recognitions ends find them ready.
    std::unique_ptr<pdf_backend::ImagesAhead> images_ahead;
    QList<int> scanned_pages;
    qsizetype next_decoded = 0;
    int decoded_window = 0;
    for (Page& page : doc) {
      const int n = page.number();
      std::shared_ptr<pdf_backend::PendingContent> content_later;
      try {
        const trace_block span(QStringLiteral("page_%1").arg(n), u"page", {{"page", n}});
        const PageAhead* read = nullptr;
        {
          const trace_block wait(u"ahead_wait", u"wait", {{"page", n}});
          read = &ahead.wait_for(n, heartbeat);
          step.use_ocr = read->use_ocr;
          step.found_ahead = read->finds ? &*read->finds : nullptr;
          step.words_ahead = &read->words;
        }
        if (ahead.parallel() && read->use_ocr && !std::exchange(scans_listed, true)) {
          QList<int> ocr_page_nums;
          for (int k = n; k < total_pages; ++k) {
            if (ahead.wait_for(k, heartbeat).use_ocr) ocr_page_nums.append(k);
          }
          if (ocr_page_nums.size() >= 2) {
            const int workers = page_ocr_workers(config_.ocr_workers);
            qCDebug(lcEngine).noquote() << QStringLiteral("[DEBUG] Dispatching parallel OCR for %1 pages with %2 workers")
                                               .arg(ocr_page_nums.size())
                                               .arg(workers);
            const trace_block span(u"parallel_ocr", u"ocr", {{"pages", ocr_page_nums.size()}});
            // The workers read the bytes this run opened (decrypted, for an encrypted file)
            // through their pipes; none opens the file again.
            parallel_ocr.emplace(doc.source_bytes(), ocr_page_nums, config_.ocr_dpi, config_.ocr_language, workers,
                                 [&] { heartbeat.beat(); }, options.on_ocr_progress);
            images_ahead = doc.decode_images_ahead(images_ahead_threads());
            scanned_pages = ocr_page_nums;
            decoded_window = images_ahead_window(workers);
          }
        }
        while (images_ahead && next_decoded < scanned_pages.size() && scanned_pages[next_decoded] < n + decoded_window) {
          images_ahead->decode(scanned_pages[next_decoded++]);
        }
        {
          const trace_block wait(u"ocr_wait", u"wait", {{"page", n}});
          step.ocr_result = parallel_ocr ? parallel_ocr->wait_for(n) : nullptr;
        }
        // The text the page's finds were made in, though earlier pages were edited since.
        page.keep_opened_text(read->text);
        step.content_later = &content_later;
        process_page(page, step, run);
        if (images_ahead) images_ahead->let_go(n);
        step.content_later = nullptr;
        step.found_ahead = nullptr;
        step.words_ahead = nullptr;
        // Nothing later in the run searches the page: its index goes, so that the run holds
        // one page's at a time and not every page's. It goes here, on the thread that made
        // it, which the allocator serves best.
        page.release_search_index();
        // Nor does anything later read the page: what was kept of it goes off the run's thread.
        ahead.turn_over(page);
      } catch (...) {
        while (!finishing.empty()) finish_next();
        throw;
      }
      Finishing done{&page, content_later, {}};
      // The page is finished behind the turn of page n + finishing_depth, before the next one.
      if (content_later) done.worked_out = ahead.work_out(content_later, n + static_cast<int>(finishing_depth) + 1);
      finishing.push_back(std::move(done));
      while (std::ssize(finishing) > finishing_depth) finish_next();
    }
    while (!finishing.empty()) finish_next();
    const trace_block span(u"stored_field_texts", u"pipeline");
    redact_stored_field_texts(doc, step, run);
  }
  // Every page is read: nothing more of the run needs a worker.
  idle_workers_end.let_go_now();

  if (!options.preview) {
    // The pages' content, compressed for the save since each page's turn ended, goes on
    // being compressed on threads of its own beside what the run still does to the
    // document: its names, widgets, residue and metadata. What no turn added is added here.
    doc.compress_content_ahead();
    // A value found on a page is looked for in the document's other stores too.
    const trace_block span(u"navigation_texts", u"finalize");
    run.warnings.append(redact_navigation_texts(doc, step, run.all_matches));
  }
  const int images_blanked = options.preview ? 0 : doc.images_blanked();
  if (options.preview) {
    if (options.preview_sink) {
      options.preview_sink(preview_text(input_path, run.all_matches));
    } else {
      print_preview(input_path, run.all_matches);
    }
    doc.close();
  } else {
    run.warnings.append(finalize_document(doc, output_path, run.all_matches));
  }
  run_end.succeeded();
  return AuditResult{.input_file = input_path,
                     .output_file = options.preview ? QString::fromUtf8(PREVIEW_OUTPUT) : output_path,
                     .total_redactions = static_cast<int>(run.all_matches.size()),
                     .by_type = run.by_type,
                     .pages_affected = run.pages_affected,
                     .warnings = run.warnings,
                     .matches = run.all_matches,
                     .images_blanked = images_blanked};
}

QStringList RedactionEngine::finalize_document(Document& doc, const QString& output_path,
                                               const QList<RedactionMatch>& all_matches) {
  QStringList warnings;
  {
    const trace_block span(u"clear_widgets", u"finalize");
    clear_redacted_widgets(doc, all_matches);
  }
  QList<int> pages;
  for (const RedactionMatch& m : all_matches) pages.append(m.page);
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  if (!pages.isEmpty()) {
    const trace_block span(u"strip_residue", u"finalize", {{"pages", pages.size()}});
    doc.strip_redaction_residue(pages);
  }
  if (config_.strip_metadata) {
    const trace_block span(u"strip_metadata", u"finalize");
    const QStringList unreadable = doc.strip_metadata();
    if (!unreadable.isEmpty()) {
      warnings.append(QStringLiteral("%1 JPEG image(s) could not be read, so what they store besides their pixels "
                                     "(camera details, captions, comments) may remain in the output: %2.")
                          .arg(unreadable.size())
                          .arg(unreadable.join(QStringLiteral(", "))));
    }
  }
  // The document is closed while the saved file is read back.
  const trace_block span(u"doc_save", u"finalize");
  doc.save_and_close(output_path);
  return warnings;
}

// --- preview and batch -----------------------------------------------------------------------

QString RedactionEngine::preview_text(const QString& input_path, const QList<RedactionMatch>& matches) {
  QString out = QStringLiteral("\nPreview \u2014 matches in: ") + input_path + QLatin1Char('\n');
  if (matches.isEmpty()) return out + QStringLiteral("  (no PII detected)\n");
  for (const RedactionMatch& m : matches) {
    QStringList rects;
    for (const Rect& r : m.rects) {
      rects.append(QStringLiteral("(%1,%2,%3,%4)")
                       .arg(textutil::format_fixed(r.x0(), 1), textutil::format_fixed(r.y0(), 1),
                            textutil::format_fixed(r.x1(), 1), textutil::format_fixed(r.y1(), 1)));
    }
    out += QStringLiteral("  [Page %1] ").arg(m.page + 1) + padded(m.label, 25) + QLatin1Char(' ') +
           padded(textutil::repr(m.matched_text), 30) + QStringLiteral(" @ ") + rects.join(QStringLiteral("; ")) +
           QLatin1Char('\n');
  }
  return out;
}

void RedactionEngine::print_preview(const QString& input_path, const QList<RedactionMatch>& matches) {
  const QByteArray bytes = preview_text(input_path, matches).toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
  std::fflush(stdout);
}

QList<AuditResult> RedactionEngine::process_batch(const QString& input_dir, const QString& output_dir,
                                                  const std::optional<QString>& password) {
  if (!QDir().mkpath(output_dir)) {
    throw std::runtime_error((QStringLiteral("Cannot create output folder '") + output_dir + QStringLiteral("'"))
                                 .toStdString());
  }

  QDir input(input_dir);
  QDir::Filters filters = QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot;
#ifndef Q_OS_WIN
  filters |= QDir::CaseSensitive;
#endif
  QStringList files;
  if (!input_dir.isEmpty() && QFileInfo(input_dir).isDir()) {
    for (const QString& name : input.entryList({QStringLiteral("*.pdf")}, filters)) files.append(input.filePath(name));
  }
  std::sort(files.begin(), files.end());
  if (files.isEmpty()) {
    print_to(stderr, QStringLiteral("No PDF files found in '") + input_dir + QStringLiteral("'."));
    return {};
  }

  QList<AuditResult> results;
  const QDir output(output_dir);
  for (const QString& file : files) {
    const QFileInfo info(file);
    const QString output_path = output.filePath(info.completeBaseName() + QStringLiteral("_redacted.pdf"));
    print_to(stderr, QStringLiteral("Processing: ") + info.fileName() + QStringLiteral(" ..."));
    // With the output folder the input folder, "a_redacted.pdf" may itself be one of the
    // files to redact: it is never written over.
    if (std::any_of(files.cbegin(), files.cend(), [&](const QString& f) { return is_same_file(f, output_path); })) {
      print_to(stderr, QStringLiteral("  ERROR: Output '") + output_path +
                           QStringLiteral("' is one of the input files; it is not written over."));
      continue;
    }
    try {
      results.append(process_pdf(file, ProcessOptions{.output_path = output_path, .password = password}));
    } catch (const std::exception& e) {
      print_to(stderr, QStringLiteral("  ERROR: ") + sablepage::plain_reason(e));
    }
  }
  return results;
}

}  // namespace redactor
