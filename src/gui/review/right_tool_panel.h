#pragma once

#include <QList>
#include <QHash>
#include <QString>
#include <QWidget>
#include <memory>
#include <utility>

#include "gui/review/redaction_lists.h"
#include "gui/style/theme.h"

class QCheckBox;
class QLabel;

namespace gui {

class CategoryRow;
class CollapsibleGroupBox;
class DetectedItemsWidget;

// The right-hand column of the main window: a fixed header ("Detections" and a red "N marked"
// pill) over one vertically scrolling column with the "Redaction Categories" rows, the
// "Aggressive Detection" switch, the "Detected PII" chips and the "Also Redact" and "Don't
// Redact" lists.
//
// The panel keeps no detection state, lists or settings and touches no file. It hands its
// widgets to the window, turns user actions into two signals without arguments, passes the
// window's five list callbacks to the list manager unchanged, and spreads per-type counts over
// the rows. Window thread only.
class RightToolPanel : public QWidget, public Themed {
  Q_OBJECT

 public:
  // `callbacks` go to the list manager as they are; any of them may be empty.
  explicit RightToolPanel(RedactionListCallbacks callbacks = {}, QWidget* parent = nullptr);
  ~RightToolPanel() override;

  // Every PII type's switch by type key: rows in category order, and within a row the
  // category's own order. The check boxes belong to their rows; callers read and set them.
  const QList<std::pair<QString, QCheckBox*>>& type_checks() const { return type_checks_; }
  // The switch of one type key, or null for a key that no row has.
  QCheckBox* type_check(const QString& key) const;
  const QList<std::pair<QString, CategoryRow*>>& category_rows() const { return category_rows_; }
  DetectedItemsWidget* detected_items() const { return detected_items_; }
  QCheckBox* aggressive_toggle() const { return aggressive_toggle_; }
  RedactionListManager* list_manager() const { return list_manager_.get(); }
  QLabel* marked_pill() const { return marked_pill_; }

  // Shows the pill when a file is loaded, hides it otherwise; nothing else changes.
  void set_files_loaded(bool loaded);
  // Every row shows its types' counts (0 for a type without an entry); the pill shows the sum
  // over checked types as "N marked". Keys no row owns count nowhere; the pill's visibility
  // stays.
  void set_type_counts(const QHash<QString, int>& type_counts);
  // What the counts count ("in all files", "in this file"): the pill's tooltip says it.
  void set_count_scope(const QString& scope);

  void refresh_styles() override;

 signals:
  // Once per user click on a category row's group or type box; never for setChecked by code.
  void category_toggled();
  // Each time Aggressive Detection changes its checked state, by the user or by code.
  void processor_toggled();

 private:
  void build_ui(const RedactionListCallbacks& callbacks);

  QLabel* title_label_ = nullptr;
  QLabel* marked_pill_ = nullptr;
  QWidget* header_ = nullptr;
  CollapsibleGroupBox* cat_group_ = nullptr;
  QList<std::pair<QString, CategoryRow*>> category_rows_;
  QList<std::pair<QString, QCheckBox*>> type_checks_;
  QCheckBox* aggressive_toggle_ = nullptr;
  DetectedItemsWidget* detected_items_ = nullptr;
  std::unique_ptr<RedactionListManager> list_manager_;
};

// The help text beside Aggressive Detection.
QString aggressive_help_text();

// The panel's style sheets, from the current theme at each call.
QString panel_body_style();
QString panel_header_style();
QString panel_title_style();
QString marked_pill_style();
QString aggressive_toggle_style();

}  // namespace gui
