#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace workspace {
class Workspace;
}

namespace gui {

class DetectedItemsWidget;
class RightToolPanel;

// The workspace's detections across files as the review column shows them: a chip per text of
// an enabled type, with the names of the files it was found in, and the per-type counts on the
// category rows. In the global scope they count every file; in the per-document scope only the
// file whose lists are on show, and the counts say which. New detections touch only their own
// chips and the counts. Window thread only.
class DetectionChips {
 public:
  DetectionChips(const workspace::Workspace& work, DetectedItemsWidget& chips, RightToolPanel& panel);

  // Rebuilds every chip and the per-type counts for the enabled types.
  void refresh();
  // Shows the detections from position `first_new` on, and the new file names of the texts
  // of `renamed` (accumulation keys): only their chips are touched.
  void show_new(qsizetype first_new, const QSet<QString>& renamed);
  // The chips were rebuilt without their file names (for new replacement texts or a new
  // theme): only the whole list brings them back.
  void forget_file_names() { files_shown_ = false; }

 private:
  // The names of the files in which the text of accumulation key `key` was found, sorted.
  QStringList file_names(const QString& key) const;
  // The name of the file whose detections are shown in the per-document scope (empty when
  // none is on show); none in the global scope, where every file's are.
  std::optional<QString> shown_file() const;
  // Whether the detection of accumulation key `key` was found in `file` (every one for none).
  bool in_scope(const QString& key, const std::optional<QString>& file) const;
  QHash<QString, int> scope_type_counts(const std::optional<QString>& file) const;
  // Brings files_by_text_ up to the workspace's detections.
  void follow_file_names();
  // The chips' title and the pill say what they count.
  void show_scope(const std::optional<QString>& file);

  const workspace::Workspace& workspace_;
  DetectedItemsWidget& chips_;
  RightToolPanel& panel_;
  // Whether the chips carry their file names.
  bool files_shown_ = true;
  // The sorted file names of accumulation keys, each with the set it was sorted from: valid
  // while that set is the workspace's (the same shared data, or equal).
  mutable QHash<QString, std::pair<QSet<QString>, QStringList>> file_names_;
  // The sorted file names of every accumulated text, by its exact text, as the chips take them,
  // for the workspace's detections of revision files_by_text_revision_: a category switch
  // hands them over whole instead of looking thousands of texts up again.
  QHash<QString, QStringList> files_by_text_;
  std::optional<quint64> files_by_text_revision_;
  // The counts of the first `shown_type_counts_size_` accumulated detections, as the
  // category rows show them; new detections are counted on top. They count the detections of
  // revision shown_type_counts_revision_ in the scope shown_scope_.
  QHash<QString, int> shown_type_counts_;
  qsizetype shown_type_counts_size_ = -1;
  std::optional<quint64> shown_type_counts_revision_;
  // The scope the chips were last made for.
  std::optional<QString> shown_scope_;
};

}  // namespace gui
