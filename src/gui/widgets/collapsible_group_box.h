#pragma once

#include <QFrame>
#include <QString>

#include "gui/style/theme.h"

class QHBoxLayout;
class QLabel;
class QMouseEvent;
class QVBoxLayout;

namespace gui {

// A section with a clickable header row (an arrow, the title, optional header widgets) over
// a content area that the header collapses and expands.
//
// Owners add their rows to content_layout() and may put small widgets such as a HelpIcon in
// the header; they call refresh_styles() from their own after a theme change. A press with
// any mouse button on the header toggles the box, unless a header child takes the press
// itself. With `list_style` the content area is drawn as a bordered list surface.
//
// Every set_expanded() call emits toggled() with the requested state, also when the box was
// already in it; construction emits nothing and leaves the box expanded.
class CollapsibleGroupBox : public QFrame, public Themed {
  Q_OBJECT

 public:
  explicit CollapsibleGroupBox(const QString& title, QWidget* parent = nullptr, bool list_style = false);

  void setTitle(const QString& title);
  QString title() const { return title_base_; }

  // Puts `widget` into the header row after the title and after any widget added before.
  void add_header_widget(QWidget* widget);

  QWidget* content_widget() const { return content_; }
  QVBoxLayout* content_layout() const;

  bool is_expanded() const { return expanded_; }
  // Shows or hides the content area, sets the arrow and emits toggled(expanded).
  void set_expanded(bool expanded);

  // Re-applies the header, arrow, title and (in the list style) list-surface style sheets
  // from the current theme; nothing else changes.
  void refresh_styles() override;

 signals:
  void toggled(bool expanded);

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  static inline const QString ARROW_EXPANDED = QStringLiteral("\u25BC");   // ▼
  static inline const QString ARROW_COLLAPSED = QStringLiteral("\u25B6");  // ▶

  void apply_list_surface_style();

  QString title_base_;
  bool expanded_ = true;
  bool list_style_;
  QWidget* header_;
  QHBoxLayout* header_stretch_;
  QLabel* arrow_label_;
  QLabel* title_label_;
  QWidget* content_;
};

}  // namespace gui
