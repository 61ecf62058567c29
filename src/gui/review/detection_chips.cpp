#include "gui/review/detection_chips.h"

#include <algorithm>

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

void DetectionChips::refresh() {
  const QStringList& enabled = workspace_.enabled_types();
  const QSet<QString> enabled_set(enabled.begin(), enabled.end());
  const auto& detections = workspace_.detected_matches();
  ocr_helper::DetectedMatches items;
  QHash<QString, QStringList> files_by_text;
  for (const auto& [key, match] : detections) {
    if (!enabled_set.contains(match.key)) continue;
    items.append(match);
    files_by_text.insert(match.text, file_names(key));
  }
  chips_.set_items(items, files_by_text);
  files_shown_ = true;
  shown_type_counts_ = workspace_.type_counts();
  shown_type_counts_size_ = detections.size();
  panel_.set_type_counts(shown_type_counts_);
}

void DetectionChips::show_new(qsizetype first_new, const QSet<QString>& renamed) {
  // After a rebuild without file names, only the whole list brings them back.
  if (!files_shown_) {
    refresh();
    return;
  }
  const QStringList& enabled = workspace_.enabled_types();
  const QSet<QString> enabled_set(enabled.begin(), enabled.end());
  const auto shown = [&](const ocr_helper::DetectedMatch& match) { return enabled_set.contains(match.key); };
  const auto& detections = workspace_.detected_matches();
  ocr_helper::DetectedMatches items;
  QHash<QString, QStringList> files_by_text;
  // The counts of the detections before the new ones, unless they have changed otherwise.
  if (shown_type_counts_size_ != first_new) {
    shown_type_counts_ = workspace_.type_counts();
  } else {
    for (qsizetype i = first_new; i < detections.size(); ++i) {
      const QString& type = detections.at(i).second.key;
      if (!type.isEmpty()) ++shown_type_counts_[type];
    }
  }
  shown_type_counts_size_ = detections.size();
  for (qsizetype i = first_new; i < detections.size(); ++i) {
    const auto& [key, match] = detections.at(i);
    if (!shown(match)) continue;
    items.append(match);
    files_by_text.insert(match.text, file_names(key));
  }
  for (const QString& key : renamed) {
    const ocr_helper::DetectedMatch& match = detections.at(workspace_.detection_index(key)).second;
    if (shown(match)) chips_.set_files(match.text, file_names(key));
  }
  chips_.add_items(items, files_by_text);
  panel_.set_type_counts(shown_type_counts_);
}

}  // namespace gui
