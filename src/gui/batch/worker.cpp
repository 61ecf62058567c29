#include "gui/batch/worker.h"

#include "gui/files/open_failure.h"
#include "redactor/analytics.h"
#include "redactor/ocr_detection.h"
#include "redactor/tracing.h"
#include "redactor/widget_detector.h"
#include "textutil/regex.h"
#include "textutil/text.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaType>
#include <QSet>

#include <exception>
#include <functional>
#include <stdexcept>
#include <utility>

Q_LOGGING_CATEGORY(lcWorker, "gui.worker")

namespace gui {

using pdf_backend::Document;
using pdf_backend::Page;
using pdf_backend::Rect;
using pdf_backend::Word;
using redactor::AuditResult;
using redactor::RedactionMatch;

namespace {

// Thrown from the page callback to abort the current file.
struct RedactionCancelled {};

constexpr int MIN_IMAGE_SIDE = 16;          // smaller images are not worth a recognition
constexpr qsizetype MIN_SPREAD_LENGTH = 3;  // shorter detected texts stay in their own file
constexpr qsizetype MIN_TARGET_LENGTH = 2;  // shorter texts are not verified

// The message of the exception being handled; call inside a catch block only.
QString current_failure() {
  try {
    throw;
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unexpected failure");
  }
}

// Removes a file of ours that must not stay (a reserved name, a failed output).
void discard(const QString& path) {
  if (!path.isEmpty()) QFile::remove(path);
}

// The final component of `path` less its last extension, as a file name splits: "a.b.pdf"
// gives "a.b"; ".hidden", "name" and "name." are their own stem.
QString stem_of(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot > 0 && dot < name.size() - 1 ? name.left(dot) : name;
}

bool is_unsafe_in_name(QChar c) {
  return c == QLatin1Char('/') || c == QDir::separator() || c.category() == QChar::Other_Control;
}

// Whether any entry, of any kind, sits at `path` (a link counts even when broken).
bool entry_exists(const QString& path) {
  const QFileInfo info(path);
  return info.exists() || info.isSymLink();
}

// The key under which a text can only be found on a page when it is a substring of the
// page's key: case-folded, letters and digits only. Deleting one class of characters from
// both sides keeps every occurrence that the page search (case and white space ignored) or
// the word walk (punctuation at word edges ignored) could find.
QString presence_key(const QString& text) {
  const QString folded = textutil::casefold(text);
  QString out;
  out.reserve(folded.size());
  for (qsizetype i = 0; i < folded.size(); ++i) {
    const QChar c = folded[i];
    if (c.isHighSurrogate() && i + 1 < folded.size() && folded[i + 1].isLowSurrogate()) {
      if (QChar::isLetterOrNumber(QChar::surrogateToUcs4(c, folded[i + 1]))) out.append(folded.mid(i, 2));
      ++i;
    } else if (c.isLetterOrNumber()) {
      out.append(c);
    }
  }
  return out;
}

// Recognised text as targets are compared with it: white-space runs made one blank, no
// blank at either end, case-folded.
QString normalized_ocr_text(const QString& text) { return textutil::casefold(textutil::split(text).join(u' ')); }

// The whole-word expression of a normalised target.
textutil::Regex whole_words_pattern(const QString& normalized_target) {
  return textutil::Regex(QStringLiteral("(?<!\\w)") + textutil::Regex::escape(normalized_target) +
                         QStringLiteral("(?!\\w)"));
}

// One output page as the verification reads it: widgets, annotations, text and words are
// read once, the first time a target needs them, and a failure to read one of them is
// answered again for every target that needs it.
class PageReading {
 public:
  PageReading(const Page& page, const pdf_backend::OCRTextPage* textpage) : page_(page), textpage_(textpage) {}

  // text_survives for one target, whose presence key is given.
  bool holds(const QString& target, const QString& key) {
    if (!widgets_.is_read) {
      widgets_.read([&] { widgets_.value = page_.widgets(); });
    }
    widgets_.check();
    if (!widgets_.value.isEmpty() && !redactor::search_widget_values(page_, target, &widgets_.value).isEmpty()) {
      return true;
    }
    if (!annotations_.is_read) {
      annotations_.read([&] { annotations_.value = page_.text_annotations(); });
    }
    annotations_.check();
    if (!annotations_.value.isEmpty() &&
        !redactor::search_annotation_hits(page_, target, &annotations_.value).isEmpty()) {
      return true;
    }
    if (!text_.is_read) {
      text_.read([&] {
        words_ = page_.get_text_words(textpage_);
        QString all = page_.get_text(textpage_);
        for (const Word& w : words_) all += QLatin1Char(' ') + w.text;
        text_.value = presence_key(all);
        const QStringView view(text_.value);
        for (qsizetype i = 0; i + GRAM <= view.size(); ++i) grams_.insert(view.sliced(i, GRAM));
      });
    }
    text_.check();
    if (!key.isEmpty() && !could_hold(key)) return false;
    return !redactor::find_text_rects(page_, target, textpage_, &words_).isEmpty();
  }

 private:
  template <typename T>
  struct Read {
    T value{};
    bool is_read = false;
    std::exception_ptr failure;

    template <typename F>
    void read(F&& reader) {
      is_read = true;
      try {
        reader();
      } catch (...) {
        failure = std::current_exception();
      }
    }
    void check() const {
      if (failure) std::rethrow_exception(failure);
    }
  };

  // Whether the page's key holds `key`: a lookup of its first characters among those of
  // every position of the page first, so that most targets cost one hash lookup a page.
  bool could_hold(const QString& key) const {
    if (key.size() >= GRAM && !grams_.contains(QStringView(key).first(GRAM))) return false;
    return text_.value.contains(key);
  }

  static constexpr qsizetype GRAM = 4;

  const Page& page_;
  const pdf_backend::OCRTextPage* textpage_;
  Read<QList<pdf_backend::WidgetRecord>> widgets_;
  Read<QList<pdf_backend::TextAnnotation>> annotations_;
  Read<QString> text_;  // the presence key of the page's text and words
  QSet<QStringView> grams_;  // every GRAM characters of text_.value, as views into it
  QList<Word> words_;
};

// Parses the pages of a longer output in worker processes, as the engine's run does (and
// only where the configuration lets the engine use them), when none of the pages holds an
// image: the prefetch also recognises the images placed on pages, which the verification
// reads in its own way. Failures leave the pages to be read one by one.
void prefetch_text_pages(Document& doc, int ocr_workers, const std::function<bool()>& stop) {
  constexpr int MIN_PAGES = 8;
  const int count = doc.size();
  if (ocr_workers <= 1 || count < MIN_PAGES) return;
  for (int i = 0; i < count; ++i) {
    if (doc[i].has_images()) return;
  }
  doc.prefetch_text(redactor::prefetch_workers(ocr_workers), QStringLiteral("eng"), stop);
}

// A verification target with what its checks need, prepared once per audit.
struct Target {
  QString text;
  QString key;                              // presence_key(text)
  QString ocr_form;                         // normalized_ocr_text(text)
  std::optional<textutil::Regex> ocr_pattern;  // compiled on first use

  bool in_ocr_text(const QString& normalized) {
    if (ocr_form.isEmpty() || normalized.isEmpty()) return false;
    if (!ocr_pattern) ocr_pattern = whole_words_pattern(ocr_form);
    return ocr_pattern->search(normalized).has_value();
  }
};

}  // namespace

// --- free tests --------------------------------------------------------------------------------

bool text_in_ocr_text(const QString& target, const QString& ocr_text) {
  if (target.isEmpty() || ocr_text.isEmpty()) return false;
  Target t{.text = target, .key = QString(), .ocr_form = normalized_ocr_text(target), .ocr_pattern = std::nullopt};
  return t.in_ocr_text(normalized_ocr_text(ocr_text));
}

bool text_survives(const Page& page, const QString& text, const pdf_backend::OCRTextPage* textpage) {
  return PageReading(page, textpage).holds(text, presence_key(text));
}

// --- the batch worker --------------------------------------------------------------------------

RedactionWorker::RedactionWorker(const QStringList& file_paths, const redactor::RedactionConfig& config,
                                 const RedactionWorkerOptions& options, QObject* parent)
    : QThread(parent), file_paths_(file_paths), config_(config), options_(options) {
  // Queued deliveries of file_done copy the record through its meta-type.
  qRegisterMetaType<redactor::AuditResult>();
  setStackSize(STACK_SIZE);
}

RedactionWorker::~RedactionWorker() {
  request_cancel();
  wait();
}

void RedactionWorker::throw_if_cancelled() const {
  if (cancel_requested_.load()) throw RedactionCancelled{};
}

double RedactionWorker::seconds_left(double elapsed_seconds, int pages_done, int total_pages) {
  if (pages_done <= 0) return 0.0;
  return elapsed_seconds / pages_done * (total_pages - pages_done);
}

QStringList RedactionWorker::blocklist_for(const QString& input_path) const {
  if (const auto* per_file = std::get_if<QHash<QString, QStringList>>(&options_.blocklist)) {
    return per_file->value(input_path);
  }
  return std::get<QStringList>(options_.blocklist);
}

void RedactionWorker::run() {
  try {
    run_batch();
  } catch (...) {
    // run_batch reports every failure itself; nothing may end the thread with an exception.
  }
  emit all_done();
}

void RedactionWorker::run_batch() {
  const int total = static_cast<int>(file_paths_.size());
  // A failure of the batch itself (no engine, no cross-file texts) fails every file: the
  // files must not be redacted without what the user asked for.
  const auto fail_all = [&](const QString& message) {
    for (const QString& path : file_paths_) emit error(path, message);
  };

  std::optional<redactor::RedactionEngine> engine;
  try {
    engine.emplace(config_);
  } catch (...) {
    fail_all(current_failure());
    return;
  }

  QStringList cross_file_texts;
  if (options_.cross_file_detection) {
    try {
      cross_file_texts = collect_cross_file_texts(*engine);
    } catch (const RedactionCancelled&) {
      was_cancelled_.store(true);
      return;
    } catch (...) {
      fail_all(current_failure());
      return;
    }
  }

  for (int idx = 0; idx < total; ++idx) {
    const QString& input_path = file_paths_[idx];
    emit progress(idx, total);
    if (cancel_requested_.load()) {
      was_cancelled_.store(true);
      return;
    }
    QString output_path;
    try {
      output_path = resolve_output(input_path);
    } catch (...) {
      emit error(input_path, current_failure());
      continue;
    }
    if (!redact_file(*engine, input_path, output_path, cross_file_texts)) {
      was_cancelled_.store(true);
      return;
    }
  }
}

bool RedactionWorker::redact_file(redactor::RedactionEngine& engine, const QString& input_path,
                                  const QString& output_path, const QStringList& cross_file_texts) {
  const QString source_path = options_.source_overrides.value(input_path, input_path);
  const QString filename = QFileInfo(input_path).fileName();
  QElapsedTimer page_timer;
  page_timer.start();
  const auto page_cb = [&](int page_done, int total_pages) {
    throw_if_cancelled();
    const double elapsed = static_cast<double>(page_timer.nsecsElapsed()) / 1e9;
    emit page_progress(filename, page_done, total_pages, seconds_left(elapsed, page_done, total_pages));
  };
  QElapsedTimer file_timer;
  file_timer.start();

  AuditResult result;
  try {
    const QStringList file_blocklist = blocklist_for(input_path);
    const QStringList manual = options_.manual_texts.value(input_path);

    // The file's own texts first, then the cross-file texts, once per case-folded form.
    QStringList combined;
    QSet<QString> seen_keys;
    for (const QStringList* source : {&manual, &cross_file_texts}) {
      for (const QString& text : *source) {
        const QString key = textutil::casefold(text);
        if (seen_keys.contains(key)) continue;
        seen_keys.insert(key);
        combined.append(text);
      }
    }
    const QSet<QString> blocked = redactor::normalize_blocklist(file_blocklist);
    QStringList filtered_manual;
    for (const QString& text : combined) {
      if (!redactor::text_in_blocklist_exact(text, blocked)) filtered_manual.append(text);
    }

    result = engine.process_pdf(source_path, redactor::ProcessOptions{.output_path = output_path,
                                                                      .blocklist = file_blocklist,
                                                                      .on_page_progress = page_cb,
                                                                      .manual_texts = filtered_manual,
                                                                      .replacements = options_.replacements});

    int rect_count = 0;
    const PageRects page_rects = options_.rect_redactions.value(input_path);
    if (!page_rects.isEmpty()) {
      const AppliedRects applied = apply_rect_redactions(output_path, page_rects);
      rect_count = applied.count;
      result.total_redactions += applied.count;
      result.images_blanked += applied.images_blanked;
      for (auto it = page_rects.cbegin(); it != page_rects.cend(); ++it) {
        if (applied.pages_past_end.contains(it.key())) {
          if (!it.value().isEmpty()) {
            result.warnings.append(
                QStringLiteral("Drawn rectangles on page %1 were not applied: the output has no such page.")
                    .arg(it.key() + 1));
          }
          continue;
        }
        for (const Rect& rect : it.value()) {
          result.matches.append(RedactionMatch{.label = QStringLiteral("_rect"),
                                               .matched_text = QStringLiteral("[rectangle]"),
                                               .page = it.key(),
                                               .rects = {rect}});
        }
      }
    }

    const QStringList targets = collect_verification_targets(result, filtered_manual);
    const Verification verification = verify_redaction(output_path, targets);
    result.verification_failures = verification.failures;
    result.verification_errors = verification.errors;

    redactor::analytics::RedactionStats stats;
    stats.pages_affected = result.pages_affected;
    for (const auto& [label, count] : result.by_type) stats.by_type.insert(label, count);
    stats.manual_rect_count = rect_count;
    stats.custom_redaction_count = static_cast<int>(manual.size());
    stats.duration_ms = file_timer.elapsed();
    redactor::analytics::capture(QStringLiteral("redaction_completed"),
                                 redactor::analytics::redaction_completed_properties(stats));
  } catch (const RedactionCancelled&) {
    discard(output_path);
    return false;
  } catch (...) {
    const QString message = open_failure_text(input_path, std::current_exception());
    discard(output_path);
    emit error(input_path, message);
    return true;
  }
  emit file_done(input_path, output_path, result);
  return true;
}

QString RedactionWorker::resolve_output(const QString& input_path) const {
  const QString& suffix = options_.output_suffix;
  for (QChar c : suffix) {
    if (is_unsafe_in_name(c)) {
      throw std::runtime_error((QStringLiteral("The output suffix ") + textutil::repr(suffix) +
                                QStringLiteral(" holds a path separator or a control character; choose another suffix."))
                                   .toStdString());
    }
  }
  const QString base_stem = stem_of(input_path) + suffix;
  const QString out_dir = options_.output_mode == u"custom" && !options_.output_folder.isEmpty()
                              ? options_.output_folder
                              : QFileInfo(input_path).path();
  const QDir dir(out_dir);
  for (int n = 0;; ++n) {
    const QString candidate =
        dir.filePath(n == 0 ? base_stem + QStringLiteral(".pdf") : base_stem + QStringLiteral("(%1).pdf").arg(n));
    if (entry_exists(candidate)) continue;
    QFile file(candidate);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      file.close();
      return candidate;
    }
    if (entry_exists(candidate)) continue;  // taken by someone else meanwhile
    throw std::runtime_error((QStringLiteral("Cannot create the output file '") + candidate + QStringLiteral("': ") +
                              file.errorString())
                                 .toStdString());
  }
}

QStringList RedactionWorker::collect_cross_file_texts(redactor::RedactionEngine& engine) {
  QStringList texts;
  QSet<QString> seen_keys;
  const QStringList global_blocklist =
      std::holds_alternative<QStringList>(options_.blocklist) ? std::get<QStringList>(options_.blocklist) : QStringList();
  const QSet<QString> blocked = redactor::normalize_blocklist(global_blocklist);
  const int total = static_cast<int>(file_paths_.size());

  // Asked after every page, and now and then while the engine waits for worker processes.
  const redactor::PageProgress stop_check = [this](int, int) { throw_if_cancelled(); };
  for (int i = 0; i < total; ++i) {
    throw_if_cancelled();
    const QString& input_path = file_paths_[i];
    const QString source_path = options_.source_overrides.value(input_path, input_path);
    emit page_progress(QStringLiteral("Scanning %1 for PII (%2/%3)").arg(QFileInfo(input_path).fileName()).arg(i + 1).arg(total),
                       0, 0, 0.0);
    AuditResult result;
    try {
      result = engine.process_pdf(source_path, redactor::ProcessOptions{.preview = true,
                                                                        .blocklist = global_blocklist,
                                                                        .on_page_progress = stop_check,
                                                                        .preview_sink = [](const QString&) {}});
    } catch (const std::exception&) {
      continue;  // the file is reported when the batch reaches it
    }
    for (const RedactionMatch& match : result.matches) {
      const QString text = textutil::strip(match.matched_text);
      if (text.size() < MIN_SPREAD_LENGTH) continue;
      if (redactor::text_matches_blocklist(text, blocked)) continue;
      const QString key = textutil::casefold(text);
      if (seen_keys.contains(key)) continue;
      seen_keys.insert(key);
      texts.append(text);
    }
  }
  return texts;
}

AppliedRects RedactionWorker::apply_rect_redactions(const QString& pdf_path, const PageRects& page_rects) const {
  const redactor::trace span(u"apply", u"apply_rect_redactions");
  AppliedRects applied;
  Document doc = Document::open(pdf_path);
  try {
    const int page_count = doc.size();
    QList<int> pages;
    for (auto it = page_rects.cbegin(); it != page_rects.cend(); ++it) {
      const int index = it.key();
      if (index < 0 || index >= page_count) {
        applied.pages_past_end.append(index);
        continue;
      }
      Page& page = doc[index];
      for (const Rect& rect : it.value()) {
        page.add_redact_annot(rect, config_.redact_color);  // the backend turns it onto the page
        ++applied.count;
      }
      page.apply_redactions(pdf_backend::REDACT_IMAGE_PIXELS, pdf_backend::REDACT_LINE_ART_NONE);
      pages.append(index);
    }
    doc.strip_redaction_residue(pages);
    applied.images_blanked = doc.images_blanked();
    // The backend writes into a temporary file beside the output and renames it over the
    // output: the path holds the engine's version or the whole new one, never a mix.
    doc.save(pdf_path);
    doc.close();
  } catch (...) {
    doc.close();
    throw;
  }
  return applied;
}

QStringList RedactionWorker::collect_verification_targets(const AuditResult& result, const QStringList& manual_texts) {
  QStringList targets;
  QSet<QString> seen_keys;
  const auto add = [&](const QString& raw) {
    const QString text = textutil::strip(raw);
    if (text.size() < MIN_TARGET_LENGTH) return;
    const QString key = textutil::casefold(text);
    if (seen_keys.contains(key)) return;
    seen_keys.insert(key);
    targets.append(text);
  };
  for (const RedactionMatch& match : result.matches) {
    if (match.label != u"_rect") add(match.matched_text);
  }
  for (const QString& text : manual_texts) add(text);
  return targets;
}

Verification RedactionWorker::verify_redaction(const QString& output_path, const QStringList& texts) const {
  Verification out;
  if (texts.isEmpty()) return out;
  const redactor::trace span(u"verify", u"verify_redaction");

  std::optional<Document> doc;
  try {
    doc.emplace(Document::open(output_path));
  } catch (const std::exception& e) {
    out.errors.append(QStringLiteral("could not open the output file for verification \u2014 ") +
                      QString::fromUtf8(e.what()));
    return out;
  }
  struct Closer {
    Document& doc;
    ~Closer() {
      try {
        doc.close();
      } catch (...) {
      }
    }
  } closer{*doc};

  QList<Target> targets;
  targets.reserve(texts.size());
  for (const QString& text : texts) {
    targets.append(Target{.text = text, .key = presence_key(text), .ocr_form = normalized_ocr_text(text), .ocr_pattern = {}});
  }
  QList<qsizetype> remaining;
  for (qsizetype i = 0; i < targets.size(); ++i) remaining.append(i);
  QSet<qsizetype> unverified;

  const int page_count = doc->size();
  prefetch_text_pages(*doc, config_.ocr_workers, [this] { return cancel_requested_.load(); });
  for (int index = 0; index < page_count && !remaining.isEmpty(); ++index) {
    if (cancel_requested_.load()) {
      // The file is done already; its output is reported as not fully checked.
      out.errors.append(QStringLiteral("verification stopped at page %1 of %2 when the batch was cancelled; "
                                       "the remaining pages were not checked")
                            .arg(index + 1)
                            .arg(page_count));
      break;
    }
    const Page& page = (*doc)[index];
    const QString page_label = QStringLiteral("page %1").arg(page.number() + 1);
    const std::shared_ptr<const pdf_backend::OCRTextPage> textpage =
        ocr_textpage_if_image_only(page, page_label, out.errors);
    const QString image_text = normalized_ocr_text(ocr_embedded_images_text(page, page_label, out.errors));

    PageReading reading(page, textpage.get());
    QList<qsizetype> still;
    for (qsizetype t : remaining) {
      Target& target = targets[t];
      bool found = false;
      try {
        found = reading.holds(target.text, target.key);
      } catch (const std::exception& e) {
        if (!unverified.contains(t)) {
          unverified.insert(t);
          out.errors.append(QStringLiteral("could not verify ") + textutil::repr(target.text) + QStringLiteral(" on ") +
                            page_label + QStringLiteral(" \u2014 ") + QString::fromUtf8(e.what()));
        }
      }
      // The image text is checked whatever became of the page's own check.
      if (!found) found = target.in_ocr_text(image_text);
      if (found) {
        out.failures.append(target.text);
      } else {
        still.append(t);
      }
    }
    remaining = std::move(still);
  }
  return out;
}

std::shared_ptr<const pdf_backend::OCRTextPage> RedactionWorker::ocr_textpage_if_image_only(const Page& page,
                                                                                           const QString& page_label,
                                                                                           QStringList& errors) const {
  const redactor::trace span(u"verify", u"verify_page_ocr");
  bool scanned = false;
  try {
    scanned = redactor::should_use_ocr(page, page.get_text());
  } catch (const std::exception& e) {
    errors.append(QStringLiteral("could not inspect ") + page_label + QStringLiteral(" during verification \u2014 ") +
                  QString::fromUtf8(e.what()));
    return nullptr;
  }
  if (!scanned) return nullptr;
  try {
    return page.get_textpage_ocr(config_.ocr_dpi, config_.ocr_language, true);
  } catch (const std::exception& e) {
    errors.append(QStringLiteral("could not OCR scanned ") + page_label + QStringLiteral(" during verification \u2014 ") +
                  QString::fromUtf8(e.what()) + QStringLiteral("; its pixels were not verified"));
    return nullptr;
  }
}

QString RedactionWorker::ocr_embedded_images_text(const Page& page, const QString& page_label,
                                                  QStringList& errors) const {
  const redactor::trace span(u"verify", u"verify_image_ocr");
  pdf_backend::EmbeddedImages images;
  try {
    if (!page.has_images()) return QString();
    images = page.embedded_images();
  } catch (const std::exception& e) {
    qCWarning(lcWorker, "Audit could not enumerate embedded images: %s", e.what());
    errors.append(QStringLiteral("could not read embedded images on ") + page_label + QStringLiteral(" \u2014 ") +
                  QString::fromUtf8(e.what()));
    return QString();
  }
  const auto& [decoded, undecodable] = images;
  if (undecodable > 0) {
    qCWarning(lcWorker, "Audit could not decode %d embedded image(s); their pixels were not verified", undecodable);
    errors.append(QString::number(undecodable) + QStringLiteral(" embedded image(s) on ") + page_label +
                  QStringLiteral(" could not be decoded; their pixels were not verified"));
  }
  QStringList texts;
  for (const QImage& image : decoded) {
    if (image.width() < MIN_IMAGE_SIDE || image.height() < MIN_IMAGE_SIDE) continue;
    try {
      texts.append(pdf_backend::ocr_image_text(image, config_.ocr_language));
    } catch (const std::exception& e) {
      qCWarning(lcWorker, "Audit OCR failed on an embedded image: %s", e.what());
      errors.append(QStringLiteral("could not OCR an embedded image on ") + page_label + QStringLiteral(" \u2014 ") +
                    QString::fromUtf8(e.what()));
    }
  }
  return texts.join(QLatin1Char('\n'));
}

// --- the OCR preview worker --------------------------------------------------------------------

OCRPreviewWorker::OCRPreviewWorker(const QString& pdf_path, int page_num, const redactor::RedactionConfig& config,
                                   const QStringList& manual_texts, const QStringList& blocklist, QObject* parent)
    : QThread(parent),
      pdf_path_(pdf_path),
      page_num_(page_num),
      config_(config),
      manual_texts_(manual_texts),
      blocklist_(blocklist) {
  setStackSize(STACK_SIZE);
}

OCRPreviewWorker::~OCRPreviewWorker() {
  cancel();
  wait();
}

void OCRPreviewWorker::run() {
  std::optional<Document> doc;
  try {
    doc.emplace(Document::open(pdf_path_));
    Page& page = (*doc)[page_num_];
    const std::shared_ptr<const pdf_backend::OCRTextPage> textpage =
        page.get_textpage_ocr(config_.ocr_dpi, config_.ocr_language, true);
    if (cancelled_.load()) {
      doc->close();
      return;
    }

    redactor::RedactionEngine engine(config_);
    QList<RedactionMatch> matches = engine.detect_page(page, redactor::DetectOptions{.textpage = textpage.get()});
    const QSet<QString> blocked = redactor::normalize_blocklist(blocklist_);
    if (!blocked.isEmpty()) {
      matches.removeIf([&](const RedactionMatch& m) { return redactor::text_matches_blocklist(m.matched_text, blocked); });
    }
    QList<Rect> engine_rects;
    QStringList detection_texts;
    for (const RedactionMatch& m : matches) {
      detection_texts.append(m.matched_text);
      engine_rects.append(m.rects);
    }
    QList<Rect> manual_rects;
    for (const QString& text : manual_texts_) {
      if (redactor::text_in_blocklist_exact(text, blocked)) continue;
      manual_rects.append(redactor::find_text_rects(page, text, textpage.get()));
    }
    const QList<Word> words = page.get_text_words(textpage.get());

    cached_page = &page;
    cached_textpage = textpage;
    cached_doc = std::move(doc);
    if (!cancelled_.load()) emit done(engine_rects, manual_rects, detection_texts, words);
  } catch (...) {
    const QString message = current_failure();
    if (doc) {
      try {
        doc->close();
      } catch (...) {
      }
    }
    if (!cancelled_.load()) emit error_occurred(message);
  }
}

}  // namespace gui
