#pragma once

#include "pdf_backend/geometry.h"

#include <QHash>
#include <QLabel>
#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

class QMenu;

namespace gui {

// What a page widget reports of the user's actions. Each is optional (empty = absent) and
// is called synchronously on the window's thread, inside the event handler that triggers
// it. Pages are 0-based; coordinates are in the displayed frame of the page (points, after
// its rotation, origin at its displayed top left); an index counts in the page's drawn
// rectangles.
struct PageCallbacks {
  // A finished word selection, its text trimmed and not empty.
  std::function<void(int page, const QString& text)> on_selection{};
  // A rectangle drawn in rectangle mode, corners ordered, wider and taller than 2 points.
  std::function<void(int page, double x0, double y0, double x1, double y1)> on_rect_drawn{};
  // A drawn rectangle moved (or pressed and released in place) to these coordinates.
  std::function<void(int page, int index, double x0, double y0, double x1, double y1)> on_rect_moved{};
  // The delete button of a drawn rectangle pressed.
  std::function<void(int page, int index)> on_rect_deleted{};
  // "Copy text" chosen in the context menu.
  std::function<void(const QString& text)> on_copy{};
  // A short note for the status line: a drag selected nothing.
  std::function<void(const QString& message)> on_notice{};
  // Which list holds `text`: "custom" ("Also Redact"), "blocklist" ("Don't Redact"), or none.
  std::function<std::optional<QString>(const QString& text)> list_membership{};
  // The context menu's item that takes `text` out of its list chosen.
  std::function<void(const QString& text)> on_remove_from_list{};
  // "Add to blocklist (false positive)" chosen.
  std::function<void(const QString& text)> on_add_to_blocklist{};
};

// The widget of one page of the preview: the rendered page with the page's overlays painted
// over it (detections in their type's colours, "Also Redact" matches, replacement-text
// previews, the word selection, drawn rectangles with the hovered one's delete button, the
// band being dragged, search hits and a debug view of the words), turning mouse input into
// word selections, drawn, moved and deleted rectangles and context-menu actions.
//
// Every rectangle and word it holds is in the displayed frame of the page; a widget pixel is
// a displayed point times the zoom. The widget never edits the redaction lists or the drawn
// rectangles of its owner: it reports through the callbacks, and the owner hands the new
// state back through the setters. Window thread only.
class PreviewLabel : public QLabel {
  Q_OBJECT

 public:
  using Rect = pdf_backend::Rect;
  using Word = pdf_backend::Word;

  // Slack, in widget pixels, around a drawn rectangle within which a point still hits it.
  static constexpr int RECT_HIT_MARGIN = 4;
  // Side of a drawn rectangle's delete button, and how far it reaches beyond the
  // rectangle's right and top edges, in widget pixels.
  static constexpr int DELETE_BTN_SIZE = 16;
  static constexpr int DELETE_BTN_OFFSET = 4;

  // Runs a context menu at a global position and returns when it has closed.
  using MenuRunner = std::function<void(QMenu* menu, const QPoint& global_pos)>;

  explicit PreviewLabel(PageCallbacks callbacks = {}, QWidget* parent = nullptr);

  int page_number() const { return page_number_; }
  void set_page_number(int page) { page_number_ = page; }

  // --- state handed over by the owner ---

  // The page's words and the zoom they are laid out at; clears the selection.
  void set_words(const QList<Word>& words, double zoom);
  // Engine and "Also Redact" rectangles, with one PII type key per engine rectangle (a
  // list of another length counts as no types), and per "Also Redact" rectangle the PII type
  // whose colour it takes (a text carried from the detections), empty or missing for the
  // list's own colour.
  void set_detections(const QList<Rect>& engine_rects, const QList<Rect>& manual_rects = {},
                      const std::optional<QStringList>& engine_rect_types = std::nullopt,
                      const QStringList& manual_rect_types = {});
  // The matched text of each engine and manual rectangle, by position; may be shorter.
  void set_per_rect_texts(const QStringList& engine_rect_texts = {}, const QStringList& manual_rect_texts = {});
  // Replacement texts keyed by the case-folded text they replace.
  void set_replacements(const QHash<QString, QString>& replacements);
  void clear_selection();
  // The page's matched texts, kept lower-cased with their whitespace runs collapsed.
  void set_detection_texts(const QStringList& texts);
  // Cancels a band being dragged; a release after it draws nothing.
  void set_rect_mode(bool enabled);
  void set_debug_ocr(bool enabled);
  void set_search_highlights(const QList<Rect>& rects, std::optional<int> current_idx = std::nullopt);
  void set_rect_overlays(const QList<Rect>& rects);

  // The rendered page (or its placeholder), carrying the screen's device pixel ratio. It is
  // drawn at the widget's top-left corner; one whose size is more than a pixel off the
  // widget's (a capped render, the placeholder) is drawn scaled to the widget.
  void set_page_pixmap(const QPixmap& pixmap);
  const QPixmap& page_pixmap() const { return page_pixmap_; }

  const QList<Word>& words() const { return words_; }
  double zoom() const { return zoom_; }
  bool rect_mode() const { return rect_mode_; }
  const QList<Rect>& engine_detections() const { return engine_detections_; }
  const QStringList& engine_detection_types() const { return engine_detection_types_; }
  const QStringList& engine_rect_texts() const { return engine_rect_texts_; }
  const QList<Rect>& manual_detections() const { return manual_detections_; }
  const QStringList& manual_rect_texts() const { return manual_rect_texts_; }
  const QStringList& manual_detection_types() const { return manual_detection_types_; }
  const QList<Rect>& rect_overlays() const { return rect_overlays_; }
  std::optional<int> rect_hover_idx() const { return rect_hover_idx_; }
  Qt::CursorShape current_cursor_shape() const { return current_cursor_shape_; }

  // --- hit testing and the selection (read-only) ---

  // The engine rectangle, else the manual rectangle, under a widget position.
  std::optional<Rect> detection_rect_at(const QPoint& pos) const;
  // The texts of the words whose centres lie inside `rect`, joined by one space.
  QString text_for_detection_rect(const Rect& rect) const;
  // What a right-click at `pos` acts on: the selection under it, else the detection under
  // it, else the word under it; never empty.
  std::optional<QString> text_for_copy(const QPoint& pos) const;
  std::optional<int> rect_index_at(const QPoint& pos) const;
  std::optional<QRect> delete_btn_rect(std::optional<int> rect_idx) const;
  // The word containing `pos`; with `nearest`, else the word of the nearest horizontal gap
  // among those whose box, stretched by half its height up and down, holds pos's height.
  std::optional<int> word_at(const QPoint& pos, bool nearest = false) const;
  std::optional<std::pair<int, int>> selection_range() const;
  QString selected_text() const;
  QList<Rect> selected_word_rects() const;

  // --- provisional overlay edits, until the next detection result replaces them ---

  bool hide_detections_overlapping_selection();
  void append_manual_detections(const QList<Rect>& rects);
  bool drop_manual_detections_for_text(const QString& text);
  void expand_selection_to_detection();
  bool selection_overlaps_detections() const;

  // --- context menu ---

  QMenu* build_context_menu(const QString& text);
  // How menus are run; by default QMenu::exec, a nested modal event loop in which this
  // widget may be destroyed.
  void set_menu_runner(MenuRunner runner);

  // The Helvetica size at which `text` fits a box of that size, in points.
  static double compute_fitted_font_size(const QString& text, double rect_width, double rect_height);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  bool over_detection(const QPoint& pos) const;
  void set_cursor_shape(Qt::CursorShape shape, bool force = false);
  void start_selection_at(const QPoint& pos);
  // The gesture that a left-button press started and no release has ended yet.
  enum class Gesture { none, moving, band, selecting };
  Gesture gesture() const;
  // Ends the gesture in progress as its left-button release does, reporting what it
  // finished. False when a callback destroyed the widget.
  bool end_gesture();
  std::optional<QString> replacement_for(int rect_idx, bool is_engine) const;
  void paint_replacement(class QPainter& painter, const Rect& rect, const QString& text) const;

  PageCallbacks callbacks_;
  MenuRunner menu_runner_;
  QPixmap page_pixmap_;
  int page_number_ = 0;
  QList<Word> words_;
  double zoom_ = 1.0;
  std::optional<int> sel_start_;
  std::optional<int> sel_end_;
  bool selecting_ = false;
  QList<Rect> engine_detections_;
  QStringList engine_detection_types_;
  QStringList engine_rect_texts_;
  QList<Rect> manual_detections_;
  QStringList manual_rect_texts_;
  QStringList manual_detection_types_;
  QSet<QString> detection_texts_;
  QHash<QString, QString> replacements_;
  bool rect_mode_ = false;
  std::optional<QPoint> rect_start_;
  std::optional<QPoint> rect_current_;
  bool rect_dragging_ = false;
  QList<Rect> rect_overlays_;
  std::optional<int> rect_hover_idx_;
  std::optional<int> rect_moving_idx_;
  std::optional<std::pair<double, double>> rect_move_offset_;
  bool temp_rect_ = false;
  QList<Rect> search_rects_;
  std::optional<int> search_current_idx_;
  Qt::CursorShape current_cursor_shape_ = Qt::CrossCursor;
  bool debug_ocr_ = false;
};

}  // namespace gui
