#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <utility>

#include "workspace/replacements.h"

class QCheckBox;
class QLineEdit;

namespace gui {

// One titled group of ticked check boxes: a header box and a row per item. Rows show the row
// texts and hand back the values they were built from.
//
// Unticking some rows shows the header partly ticked; from then on the header is a tri-state
// box, and a user's click on it moves it Unchecked -> PartiallyChecked -> Checked ->
// Unchecked, ticking every row when it becomes Checked and unticking them otherwise.
class ProfileSectionWidget : public QWidget {
  Q_OBJECT
 public:
  // Rows pair `items` (texts) with `orig_items` (values; `items` when empty); the shorter
  // list sets their number.
  ProfileSectionWidget(const QString& title, const QStringList& items, const QStringList& orig_items = {},
                       QWidget* parent = nullptr);
  // The values of the ticked rows, in row order.
  QStringList selected_items() const;
  QCheckBox* header() const { return header_; }
  const QList<QCheckBox*>& checks() const { return checks_; }

 private:
  void on_child_toggled();
  void on_header_toggled(int state);

  QCheckBox* header_;
  QList<QCheckBox*> checks_;
  QStringList orig_items_;
};

// The "Save Profile" dialog: a name and a section of check boxes per non-empty list
// (distinct detected texts, "Also Redact" and "Don't Redact" entries), all ticked. Rows of
// texts with a replacement show "  → " and the replacement. It judges nothing and writes
// nothing: once accepted, the caller reads the name and the ticked values, which are the
// strings handed in.
class ProfileSaveDialog : public QDialog {
  Q_OBJECT
 public:
  // `detected_pii` holds (label, text) pairs; only the texts are used.
  ProfileSaveDialog(const QList<std::pair<QString, QString>>& detected_pii, const QStringList& also_redact,
                    const QStringList& dont_redact, const workspace::Replacements& replacements = {},
                    QWidget* parent = nullptr);
  // The name without blanks at either end; may be empty.
  QString profile_name() const;
  QStringList selected_detected() const;
  QStringList selected_also_redact() const;
  QStringList selected_dont_redact() const;
  QLineEdit* name_edit() const { return name_edit_; }

 private:
  QStringList add_replacement_labels(const QStringList& texts) const;

  QLineEdit* name_edit_;
  workspace::Replacements replacements_;
  ProfileSectionWidget* detected_section_ = nullptr;
  ProfileSectionWidget* also_section_ = nullptr;
  ProfileSectionWidget* dont_section_ = nullptr;
};

}  // namespace gui
