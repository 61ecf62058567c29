/*
 * Builds the row of buttons once, in the constructor, and restyles it later on request. Each
 * button is made by make_button, which also records it in buttons_ with its icon name and style
 * function; set_compact and refresh_styles then walk that list instead of naming buttons one by
 * one. The order of creation is part of the contract, since the header reads the first two entries
 * by index.
 */
#include "gui/window/main_toolbar.h"

#include <QFrame>
#include <QSizePolicy>
#include <QToolButton>

#include "gui/preview/search_bar.h"
#include "gui/style/constants.h"
#include "gui/style/icon_loader.h"

namespace gui {

MainToolbar::MainToolbar(QWidget* parent) : QToolBar(parent) {
  setMovable(false);
  setIconSize(QSize(24, 24));
  setMinimumHeight(64);
  setStyleSheet(toolbar_style());

  // The header's accessors take entries 0 and 1 of buttons_ for these two, so no other make_button
  // call may come before or between them.
  addWidget(make_button(QStringLiteral("Add Files..."), QStringLiteral("add-files-icon.svg")));
  addWidget(make_button(QStringLiteral("Add Folder"), QStringLiteral("add-folder-icon.svg")));
  rect_tool_btn_ =
      make_button(QStringLiteral("Draw Redaction"), QStringLiteral("rectangle-redaction-icon.svg"), {}, true);
  addWidget(rect_tool_btn_);
  undo_btn_ = make_button(QStringLiteral("Undo"), QStringLiteral("undo-icon.svg"));
  undo_btn_->setEnabled(false);
  addWidget(undo_btn_);
  redo_btn_ = make_button(QStringLiteral("Redo"), QStringLiteral("redo-icon.svg"));
  redo_btn_->setEnabled(false);
  addWidget(redo_btn_);
  profiles_btn_ = make_button(QStringLiteral("Profiles \u25BE"), QStringLiteral("profiles-icon.svg"));
  profiles_btn_->setToolTip(QStringLiteral("Save or load redaction profiles"));
  addWidget(profiles_btn_);
  save_profile_btn_ = make_button(QStringLiteral("Save Profile"), QStringLiteral("save-profile-icon.svg"));
  save_profile_btn_->setToolTip(QStringLiteral("Save current lists as a new profile"));
  addWidget(save_profile_btn_);
  auto* gap = new QWidget;
  gap->setFixedWidth(24);
  addWidget(gap);
  redact_btn_ = make_button(QStringLiteral("Redact All"), QString(), toolbar_cta_style);
  addWidget(redact_btn_);
  view_report_btn_ = make_button(QStringLiteral("View Report"), QString());
  view_report_action_ = addWidget(view_report_btn_);
  view_report_action_->setVisible(false);
  // An empty widget that takes up the spare width, which pushes the search bar, the separator and
  // Settings to the right edge.
  auto* stretch = new QWidget;
  stretch->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  addWidget(stretch);
  search_bar_ = new SearchBar;
  addWidget(search_bar_);
  separator_ = new QFrame;
  separator_->setFrameShape(QFrame::VLine);
  separator_->setFixedWidth(1);
  separator_->setStyleSheet(toolbar_separator_style());
  addWidget(separator_);
  settings_btn_ = make_button(QStringLiteral("Settings"), QStringLiteral("settings-icon.svg"));
  addWidget(settings_btn_);
}

QToolButton* MainToolbar::make_button(const QString& text, const QString& icon_name, std::function<QString()> style_fn,
                                      bool checkable) {
  // Without a style of its own a button gets the common one. The fallback must be set before
  // style_fn is called below, because calling an empty std::function throws.
  if (!style_fn) style_fn = toolbar_btn_style;
  auto* button = new QToolButton;
  button->setText(text);
  if (!icon_name.isEmpty()) {
    button->setIcon(load_icon(icon_name));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  } else {
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  }
  button->setStyleSheet(style_fn());
  buttons_.append(ToolbarButton{button, icon_name, style_fn});
  button->setCursor(Qt::PointingHandCursor);
  button->setCheckable(checkable);
  return button;
}

void MainToolbar::set_compact(bool compact) {
  if (compact == compact_) return;
  compact_ = compact;
  const Qt::ToolButtonStyle style = compact ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextUnderIcon;
  for (const ToolbarButton& entry : buttons_) {
    // A button without an icon would be blank in icon-only mode, so it keeps its text at every
    // width.
    if (entry.icon_name.isEmpty()) continue;
    entry.button->setToolButtonStyle(style);
    // A tool tip that is already set, such as the one on Profiles, is kept. The text put here
    // stays when the toolbar leaves compact mode.
    if (compact && entry.button->toolTip().isEmpty()) entry.button->setToolTip(entry.button->text());
  }
}

void MainToolbar::refresh_styles() {
  setStyleSheet(toolbar_style());
  separator_->setStyleSheet(toolbar_separator_style());
  // The stored functions are called again rather than their old results reused, so each button
  // gets the style in force now.
  for (const ToolbarButton& entry : buttons_) {
    entry.button->setStyleSheet(entry.style_fn());
    if (!entry.icon_name.isEmpty()) entry.button->setIcon(load_icon(entry.icon_name));
  }
  search_bar_->refresh_styles();
}

}  // namespace gui
