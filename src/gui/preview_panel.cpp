/*
 * Builds a panel widget with a thumbnail strip beside a scroll area, plus buttons and labels that
 * belong to the same panel. The work happens in the constructor, which stores the caller's
 * callbacks, sets the starting zoom and creates the children. The remaining methods do not read
 * their arguments and change no state, and those with a result return a fixed value. The panel
 * therefore stays as constructed after any sequence of these calls, and they need no particular
 * order.
 */
#include "gui/preview_panel.h"

#include "gui/page_container.h"
#include "gui/thumbnail_strip.h"
#include "pdf_backend/spg_backend.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

namespace gui {

// The callbacks arrive by value and are moved into the member, which saves a second copy; the
// parameter must not be used in the body after that. The zoom factor starts at 1.5.
PreviewPanel::PreviewPanel(PageCallbacks callbacks, QWidget* parent) : QWidget(parent), callbacks_(std::move(callbacks)), zoom_(1.5) {
  provider_ = new DetectionProvider(this);
  // Passing `this` installs the layout on the panel, so the two widgets added below share its area
  // in the order they are added: strip first, scroll area second.
  auto* root = new QHBoxLayout(this);
  thumb_strip_ = new ThumbnailStrip(this);
  scroll_area_ = new QScrollArea(this);
  root->addWidget(thumb_strip_);
  root->addWidget(scroll_area_);
  // The list holds the addresses of the pointer members, so `*b = ...` assigns the members
  // themselves; a list of the pointers' values would only change copies.
  for (QPushButton** b : {&prev_btn_, &next_btn_, &zoom_out_btn_, &zoom_in_btn_, &fit_width_btn_, &fit_page_btn_}) *b = new QPushButton(this);
  page_label_ = new QLabel(this);
  zoom_label_ = new QLabel(this);
}

// The child widgets need no delete here: they were created with the panel as parent, and Qt
// destroys children with their parent.
PreviewPanel::~PreviewPanel() = default;

int PreviewPanel::current_page() const { return 0; }
// The result is null, as it is for active_label(), so a caller must test it before use.
PreviewLabel* PreviewPanel::preview_label() const { return nullptr; }
QString PreviewPanel::placeholder_text() const { return {}; }
QString PreviewPanel::ocr_hint_text() const { return {}; }
void PreviewPanel::load_file(const QString& path, const QString& source_path, bool preserve_state, bool viewing_redacted) {}
void PreviewPanel::clear() {}
void PreviewPanel::render_page() {}
void PreviewPanel::refresh_detection() {}
void PreviewPanel::shutdown() {}
void PreviewPanel::prev_page() {}
void PreviewPanel::next_page() {}
void PreviewPanel::zoom_in() {}
void PreviewPanel::zoom_out() {}
void PreviewPanel::fit_width() {}
void PreviewPanel::fit_page() {}
void PreviewPanel::go_to_page(int page_num) {}
void PreviewPanel::set_context(const fields::Json* settings, const QStringList* manual_texts, const QStringList* blocklist) {}
void PreviewPanel::set_output_paths(const OutputPaths* output_paths) {}
void PreviewPanel::set_rect_redactions(const RectRedactions* rect_redactions) {}
void PreviewPanel::set_replacements(const Replacements& replacements) {}
void PreviewPanel::invalidate_ocr_cache(const std::optional<QString>& path) {}
void PreviewPanel::update_rect_overlays() {}
void PreviewPanel::toggle_rect_mode(bool enabled) {}
void PreviewPanel::set_interaction_enabled(bool enabled) {}
void PreviewPanel::clear_selection() {}
bool PreviewPanel::selection_overlaps_detections() const { return false; }
void PreviewPanel::expand_selection_to_detection() {}
QString PreviewPanel::selected_text() const { return {}; }
void PreviewPanel::commit_selection_as_manual() {}
void PreviewPanel::hide_detections_overlapping_selection() {}
void PreviewPanel::drop_manual_overlays_for_text(const QString& text) {}
void PreviewPanel::set_search_state(const std::optional<SearchState>& state) {}
void PreviewPanel::clear_search() {}
void PreviewPanel::scroll_to_rect(int page_num, const pdf_backend::Rect& rect) {}
void PreviewPanel::refresh_styles() {}
// The layout still follows a resize although this override is empty, because Qt passes resize
// events to a widget's layout apart from this handler.
void PreviewPanel::resizeEvent(QResizeEvent* event) {}
void PreviewPanel::dragEnterEvent(QDragEnterEvent* event) {}
void PreviewPanel::dropEvent(QDropEvent* event) {}
void PreviewPanel::build_ui() {}
void PreviewPanel::set_nav_enabled(bool enabled) {}
void PreviewPanel::show_placeholder(const QString& text) {}
void PreviewPanel::discard_container() {}
void PreviewPanel::close_doc() {}
void PreviewPanel::emit_ocr_active() {}
QString PreviewPanel::display_path() const { return {}; }
void PreviewPanel::scroll_to_page(int page_num) {}
void PreviewPanel::apply_zoom(double new_zoom) {}
void PreviewPanel::apply_fit() {}
void PreviewPanel::on_scroll() {}
void PreviewPanel::update_visible() {}
void PreviewPanel::update_page_indicator() {}
void PreviewPanel::set_zoom_text() {}
void PreviewPanel::on_page_needs_setup(int page_num) {}
void PreviewPanel::setup_page(int page_num, PreviewLabel* label) {}
void PreviewPanel::run_detection_for_page(int page_num, PreviewLabel* label) {}
void PreviewPanel::request_ocr_detection(int page_num) {}
void PreviewPanel::trigger_prefetch() {}
void PreviewPanel::apply_result(int page_num, PreviewLabel* label, const DetectionResult& result, bool signalled) {}
void PreviewPanel::on_detection_ready(const DetectionResultPtr& result) {}
void PreviewPanel::on_ocr_started() {}
void PreviewPanel::on_ocr_error(const QString& message) {}
void PreviewPanel::on_text_request_failed(const QString& path, int page_num, const QString& message) {}
void PreviewPanel::update_rect_overlays_for_page(int page_num, PreviewLabel* label) {}
void PreviewPanel::apply_search_highlights() {}
void PreviewPanel::apply_search_highlights_for_page(int page_num, PreviewLabel* label) {}
PreviewLabel* PreviewPanel::active_label() const { return nullptr; }
void PreviewPanel::show_ocr_hint(const QString& text) {}
void PreviewPanel::hide_ocr_hint() {}

}  // namespace gui
