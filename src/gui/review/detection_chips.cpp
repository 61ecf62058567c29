#include "gui/review/detection_chips.h"

#include <algorithm>

#include <QFileInfo>

#include "gui/review/detected_items.h"
#include "gui/review/right_tool_panel.h"
#include "workspace/workspace.h"

namespace gui {

DetectionChips::DetectionChips(const workspace::Workspace& work, DetectedItemsWidget& chips, RightToolPanel& panel)
    : workspace_(work), chips_(chips), panel_(panel) {}

QStringList DetectionChips::file_names(const QString& key) const {
  const QSet<QString> files = workspace_.detected_files().value(key);
  auto known = file_names_.find(key);
  // Comparing sets that share their data costs nothing; an unchanged set is not sorted again.
  if (known != file_names_.end() && known->first == files) return known->second;
  // Keys that left the accumulation are dropped now and then.
  if (file_names_.size() > 2 * workspace_.detected_files().size() + 64) file_names_.clear();
  QStringList names = files.values();
  std::sort(names.begin(), names.end());
  file_names_.insert(key, {files, names});
  return names;
}

std::optional<QString> DetectionChips::shown_file() const {
  if (!workspace_.is_per_document_scope()) return std::nullopt;
  const std::optional<QString>& path = workspace_.per_doc_active_path();
  return path ? QFileInfo(*path).fileName() : QString();
}

bool DetectionChips::in_scope(const QString& key, const std::optional<QString>& file) const {
  return !file || workspace_.detected_files().value(key).contains(*file);
}

QHash<QString, int> DetectionChips::scope_type_counts(const std::optional<QString>& file) const {
  if (!file) return workspace_.type_counts();
  QHash<QString, int> counts;
  for (const auto& [key, match] : workspace_.detected_matches()) {
    if (!match.key.isEmpty() && in_scope(key, file)) ++counts[match.key];
  }
  return counts;
}

void DetectionChips::show_scope(const std::optional<QString>& file) {
  const QString scope = file ? QStringLiteral("in this file") : QStringLiteral("in all files");
  chips_.set_count_scope(scope);
  panel_.set_count_scope(scope);
}

void DetectionChips::follow_file_names() {
  const quint64 revision = workspace_.detections_revision();
  if (files_by_text_revision_ == revision) return;
  files_by_text_.clear();
  for (const auto& [key, match] : workspace_.detected_matches()) files_by_text_.insert(match.text, file_names(key));
  files_by_text_revision_ = revision;
}

void DetectionChips::refresh() {
  const QStringList& enabled = workspace_.enabled_types();
  const QSet<QString> enabled_set(enabled.begin(), enabled.end());
  const auto& detections = workspace_.detected_matches();
  const std::optional<QString> file = shown_file();
  ocr_helper::DetectedMatches items;
  for (const auto& [key, match] : detections) {
    if (enabled_set.contains(match.key) && in_scope(key, file)) items.append(match);
  }
  follow_file_names();
  show_scope(file);
  chips_.set_items(items, files_by_text_);
  files_shown_ = true;
  // Switching a category changes neither the detections nor what they count.
  const quint64 revision = workspace_.detections_revision();
  if (shown_type_counts_revision_ != revision || shown_type_counts_size_ != detections.size() || shown_scope_ != file) {
    shown_type_counts_ = scope_type_counts(file);
    shown_type_counts_size_ = detections.size();
    shown_type_counts_revision_ = revision;
  }
  shown_scope_ = file;
  panel_.set_type_counts(shown_type_counts_);
}

void DetectionChips::show_new(qsizetype first_new, const QSet<QString>& renamed) {
  // After a rebuild without file names, only the whole list brings them back.
  const std::optional<QString> file = shown_file();
  // Another scope, or the chips rebuilt without their file names: only the whole list fits.
  if (!files_shown_ || file != shown_scope_) {
    refresh();
    return;
  }
  const QStringList& enabled = workspace_.enabled_types();
  const QSet<QString> enabled_set(enabled.begin(), enabled.end());
  const auto& detections = workspace_.detected_matches();
  ocr_helper::DetectedMatches items;
  QHash<QString, QStringList> files_by_text;
  // In the per-document scope an earlier text found now in the shown file joins its chips:
  // the whole list is made again.
  if (file) {
    for (const QString& key : renamed) {
      if (in_scope(key, file)) {
        refresh();
        return;
      }
    }
  }
  // The counts of the detections before the new ones, unless they have changed otherwise.
  const quint64 revision = workspace_.detections_revision();
  if (shown_type_counts_size_ != first_new || !shown_type_counts_revision_ || *shown_type_counts_revision_ + 1 != revision) {
    shown_type_counts_ = scope_type_counts(file);
  } else {
    for (qsizetype i = first_new; i < detections.size(); ++i) {
      const auto& [key, match] = detections.at(i);
      if (!match.key.isEmpty() && in_scope(key, file)) ++shown_type_counts_[match.key];
    }
  }
  shown_type_counts_size_ = detections.size();
  for (qsizetype i = first_new; i < detections.size(); ++i) {
    const auto& [key, match] = detections.at(i);
    if (!enabled_set.contains(match.key) || !in_scope(key, file)) continue;
    items.append(match);
    files_by_text.insert(match.text, file_names(key));
  }
  shown_type_counts_revision_ = revision;
  for (const QString& key : renamed) {
    const ocr_helper::DetectedMatch& match = detections.at(workspace_.detection_index(key)).second;
    if (enabled_set.contains(match.key) && in_scope(key, file)) chips_.set_files(match.text, file_names(key));
  }
  // The names of every text, shown or not, follow the one step of the detections made since.
  if (files_by_text_revision_ && *files_by_text_revision_ + 1 == revision) {
    for (qsizetype i = first_new; i < detections.size(); ++i) {
      const auto& [key, match] = detections.at(i);
      files_by_text_.insert(match.text, file_names(key));
    }
    for (const QString& key : renamed) {
      files_by_text_.insert(detections.at(workspace_.detection_index(key)).second.text, file_names(key));
    }
    files_by_text_revision_ = revision;
  }
  chips_.add_items(items, files_by_text);
  panel_.set_type_counts(shown_type_counts_);
}

}  // namespace gui
