#pragma once

#include <QCheckBox>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <utility>

#include "gui/style/theme.h"

class QLabel;
class QMouseEvent;

namespace gui {

// The group box of a category row. A user's click or Space goes Checked -> Unchecked and
// Unchecked or PartiallyChecked -> Checked; only the row sets the partial state.
class GroupCheckBox : public QCheckBox {
  Q_OBJECT
 public:
  using QCheckBox::QCheckBox;

 protected:
  void nextCheckState() override;
};

// One collapsible line of the "Redaction Categories" group: an arrow, a bold tri-state box with
// the category's title and the count of enabled types "(n/N)" over one line per PII type
// (palette swatch, the type's switch, the number of its detections).
//
// The child boxes are the program's per-type switches; the window reads and sets them through
// child_checks(). Each user click on the row's boxes emits toggled() once, after the header
// shows the new state; programmatic changes (set_enabled_keys, or setChecked on a child box
// with its signals unblocked, which the header follows) emit nothing. A press on the header
// outside the group box expands or collapses the row; it starts collapsed.
class CategoryRow : public QWidget, public Themed {
  Q_OBJECT
 public:
  // `item_labels` names the types; a key it lacks is shown as itself.
  CategoryRow(const QString& group_key, const QString& title, const QStringList& item_keys,
              const QHash<QString, QString>& item_labels, QWidget* parent = nullptr);

  QString group_key() const { return group_key_; }
  // The row's child boxes by type key, in item-key order. The boxes belong to the row.
  const QList<std::pair<QString, QCheckBox*>>& child_checks() const { return child_checks_; }
  // Checks exactly the boxes whose keys are in `enabled`; keys of other rows are ignored.
  void set_enabled_keys(const QStringList& enabled);
  // The keys of the checked boxes, in item-key order.
  QStringList enabled_keys() const;
  // Each pill shows its key's count, "0" for a key the mapping lacks; check states stay.
  void set_counts(const QHash<QString, int>& type_counts);
  bool is_expanded() const { return expanded_; }
  // Re-applies the child boxes', pills' and swatches' style sheets from the current theme.
  void refresh_styles() override;

 signals:
  void toggled();

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  static inline const QString ARROW_EXPANDED = QStringLiteral("\u25BC");   // ▼
  static inline const QString ARROW_COLLAPSED = QStringLiteral("\u25B6");  // ▶

  QWidget* build_child_row(const QString& key, const QString& label);
  void on_parent_clicked();
  void refresh_parent_state();
  void refresh_count_label();
  void set_expanded(bool expanded);

  QString group_key_;
  QStringList item_keys_;
  bool expanded_ = false;
  QWidget* header_;
  QLabel* arrow_label_;
  GroupCheckBox* parent_check_;
  QLabel* count_label_;
  QWidget* children_container_;
  QList<std::pair<QString, QCheckBox*>> child_checks_;
  QList<std::pair<QString, QLabel*>> child_count_labels_;
};

// The style sheets of a type's switch and of its count pill, from the current theme.
QString child_checkbox_style();
QString count_pill_style();

}  // namespace gui
