/*
 * Shows one PDF at a time as a scrolling stack of pages with a thumbnail strip and zoom controls,
 * and draws detections, drawn rectangles and search hits over it. load_file and clear both go
 * through close_doc, which ends requests and the page container before the document goes. A page
 * the container asks for runs through setup_page to text detection or OCR; the answer returns in
 * on_detection_ready and reaches label, strip and workspace in apply_result. Two sets of page
 * numbers, verdict_pending_ and ocr_pending_pages_, tie answers to requests. Changes of workspace
 * or settings ask the visible pages again.
 */
#include "gui/preview/preview_panel.h"

#include "gui/preview/background_close.h"
#include "gui/style/constants.h"
#include "gui/widgets/native_dialog.h"
#include "gui/files/open_failure.h"
#include "gui/preview/page_container.h"
#include "gui/style/theme.h"
#include "gui/preview/thumbnail_strip.h"
#include "hooks/bundle_dir.h"
#include "pdf_backend/backend.h"
#include "redactor/redaction_targets.h"
#include "redactor/tracing.h"
#include "textutil/text.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLoggingCategory>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>

namespace gui {

namespace {

Q_LOGGING_CATEGORY(lcPreviewPanel, "gui.preview_panel")

const QString PLACEHOLDER_EMPTY = QStringLiteral("Select a file to preview");

// The selector names one object, so the background does not spread to the child widgets; build_ui
// has to give the viewer exactly this object name.
QString viewer_style() {
  return QStringLiteral("QWidget#previewViewer { background: %1; }").arg(c(QStringLiteral("surface_primary")));
}

QString nav_text_style() {
  return QStringLiteral("QLabel { font-family: %1; font-size: 11px; color: %2; background: transparent; }")
      .arg(FONT_FAMILY_MONO, c(QStringLiteral("text_secondary")));
}

QString canvas_style() {
  return QStringLiteral("QScrollArea#previewCanvas { background: %1; border: none; }")
      .arg(c(QStringLiteral("surface_elevated")));
}

QString hint_style() {
  return QStringLiteral(
             "QLabel { background: %1; color: %2; padding: 12px 20px; border-radius: 10px; font-size: 14px; "
             "font-weight: 500; }")
      .arg(c(QStringLiteral("hint_bg")), c(QStringLiteral("hint_fg")));
}

// The placeholder: the faded program icon over a muted text, centred in the viewport.
QWidget* build_placeholder(const QString& text) {
  auto* widget = new QWidget;
  widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  auto* layout = new QVBoxLayout(widget);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addStretch(1);
  const QIcon icon(QDir(hooks::get_bundle_dir()).filePath(QStringLiteral("icons/app-icon-p-variant.svg")));
  const QPixmap source = icon.pixmap(64, 64);
  // Without a usable icon the placeholder shows its text alone.
  if (!source.isNull()) {
    QPixmap faded(source.size());
    // The copy takes the source's size in device pixels and then its ratio, so both cover the same
    // logical area: a 128 pixel source of ratio 2 is drawn as 64 by 64. Without the ratio the icon
    // would appear enlarged on such a screen.
    faded.setDevicePixelRatio(source.devicePixelRatio());
    faded.fill(Qt::transparent);
    {
      // The inner block ends the painter before the pixmap is handed to the label; a pixmap should
      // not be used elsewhere while a painter is still active on it.
      QPainter painter(&faded);
      painter.setOpacity(0.5);
      painter.drawPixmap(0, 0, source);
    }
    auto* icon_label = new QLabel(widget);
    icon_label->setPixmap(faded);
    icon_label->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon_label);
  }
  // The text may carry a file name or a library's message: never read as markup.
  auto* text_label = new QLabel(widget);
  text_label->setTextFormat(Qt::PlainText);
  text_label->setText(text);
  // placeholder_text() finds the label by this object name, so the two strings must stay equal.
  text_label->setObjectName(QStringLiteral("placeholderText"));
  text_label->setStyleSheet(QStringLiteral("color: %1; font-size: 14px;").arg(c(QStringLiteral("text_muted"))));
  text_label->setAlignment(Qt::AlignCenter);
  text_label->setWordWrap(true);
  layout->addWidget(text_label);
  layout->addStretch(1);
  return widget;
}

QPushButton* nav_button(const QString& text, const QString& tooltip, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setFixedWidth(NAV_BTN_W);
  if (!tooltip.isEmpty()) button->setToolTip(tooltip);
  return button;
}

}  // namespace

// Looks at no more than the five pages after the current one and keeps those known to be
// image-only. With page 7 current in a document of 10, pages 8 and 9 are asked about and the loop
// stops at 10, as page numbers start at 0. A page with no verdict yet counts as not image-only and
// is left out.
QList<int> prefetch_candidates(int current_page, int page_count,
                               const std::function<std::optional<bool>(int page)>& image_only) {
  QList<int> pages;
  for (int offset = 1; offset <= 5; ++offset) {
    const int candidate = current_page + offset;
    if (candidate >= page_count) break;
    if (image_only(candidate).value_or(false)) pages.append(candidate);
  }
  return pages;
}

// --- construction -------------------------------------------------------------------------

PreviewPanel::PreviewPanel(PageCallbacks callbacks, QWidget* parent)
    : QWidget(parent), callbacks_(std::move(callbacks)), zoom_(DEFAULT_ZOOM) {
  // The panel is the provider's parent, so Qt deletes the provider with the panel.
  provider_ = new DetectionProvider(this);
  connect(provider_, &DetectionProvider::detection_ready, this, &PreviewPanel::on_detection_ready);
  connect(provider_, &DetectionProvider::ocr_started, this, &PreviewPanel::on_ocr_started);
  connect(provider_, &DetectionProvider::ocr_error, this, &PreviewPanel::on_ocr_error);
  connect(provider_, &DetectionProvider::prefetch_status, this, &PreviewPanel::ocr_status);
  connect(provider_, &DetectionProvider::text_detect_status, this, [this](const QString& text) {
    // A failure stays on the status line until the next page is detected.
    emit ocr_status(text.isEmpty() && !detection_failure_.isEmpty() ? detection_failure_ : text);
  });
  // Takes a page off the pending set when its request ends. If on_detection_ready has already
  // removed the page, remove() returns false and ocr_active is not emitted a second time; a
  // request for another file is ignored.
  connect(provider_, &DetectionProvider::image_request_ended, this,
          [this](const QString& path, int page_num, const QString&) {
            if (path != display_path() || !ocr_pending_pages_.remove(page_num)) return;
            emit_ocr_active();
          });
  // An interval of zero fires on a later turn of the event loop, after the event being handled.
  // Single shot lets on_refresh_timer decide after each step whether another turn is needed.
  refresh_timer_.setSingleShot(true);
  refresh_timer_.setInterval(0);
  connect(&refresh_timer_, &QTimer::timeout, this, &PreviewPanel::on_refresh_timer);
  build_ui();
}

PreviewPanel::~PreviewPanel() {
  // The container's render thread is told to stop; the document goes after it.
  if (page_container_) page_container_->clear();
}

void PreviewPanel::build_ui() {
  auto* root = new QHBoxLayout(this);
  root->setSpacing(0);
  root->setContentsMargins(0, 0, 0, 0);
  setAcceptDrops(true);
  // The hover callback does nothing here. Dropped paths are only passed on as a signal; the panel
  // does not load them itself.
  accept_pdf_drops(this, [](bool) {}, [this](const QStringList& paths) { emit files_dropped(paths); });

  thumb_strip_ = new ThumbnailStrip(this);
  connect(thumb_strip_, &ThumbnailStrip::page_requested, this, &PreviewPanel::go_to_page);
  thumb_strip_->hide();
  root->addWidget(thumb_strip_);

  auto* viewer = new QWidget(this);
  viewer->setObjectName(QStringLiteral("previewViewer"));
  viewer->setStyleSheet(viewer_style());
  auto* viewer_layout = new QVBoxLayout(viewer);
  viewer_layout->setSpacing(SP_4);
  viewer_layout->setContentsMargins(SP_4, SP_4, SP_4, SP_4);

  scroll_area_ = new QScrollArea(viewer);
  scroll_area_->setObjectName(QStringLiteral("previewCanvas"));
  scroll_area_->setStyleSheet(canvas_style());
  scroll_area_->setFrameShape(QFrame::NoFrame);
  // The placeholder must fill the viewport for its stretches to centre it. load_file turns this
  // off for the page container, and show_placeholder turns it on again.
  scroll_area_->setWidgetResizable(true);
  scroll_area_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  scroll_area_->unsetCursor();
  scroll_area_->viewport()->unsetCursor();
  scroll_area_->viewport()->setMouseTracking(true);
  placeholder_ = build_placeholder(PLACEHOLDER_EMPTY);
  scroll_area_->setWidget(placeholder_);
  // Wheel, bar and code such as scroll_to_page all end in this signal, so the visible pages and
  // the page indicator follow a change of the value without further calls.
  connect(scroll_area_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { on_scroll(); });
  viewer_layout->addWidget(scroll_area_);

  auto* bar = new QHBoxLayout;
  prev_btn_ = nav_button(QStringLiteral("\u25C0"), QString(), viewer);
  page_label_ = new QLabel(viewer);
  page_label_->setAlignment(Qt::AlignCenter);
  next_btn_ = nav_button(QStringLiteral("\u25B6"), QString(), viewer);
  zoom_out_btn_ = nav_button(QStringLiteral("\u2212"), QString(), viewer);
  zoom_label_ = new QLabel(viewer);
  zoom_label_->setFixedWidth(ZOOM_LABEL_W);
  zoom_label_->setAlignment(Qt::AlignCenter);
  zoom_in_btn_ = nav_button(QStringLiteral("+"), QString(), viewer);
  fit_width_btn_ = nav_button(QStringLiteral("\u2194"), QStringLiteral("Fit width"), viewer);
  fit_page_btn_ = nav_button(QStringLiteral("\u2922"), QStringLiteral("Fit whole page"), viewer);
  bar->addWidget(prev_btn_);
  bar->addWidget(page_label_);
  bar->addWidget(next_btn_);
  bar->addSpacing(SP_16);
  bar->addWidget(zoom_out_btn_);
  bar->addWidget(zoom_label_);
  bar->addWidget(zoom_in_btn_);
  bar->addSpacing(SP_16);
  bar->addWidget(fit_width_btn_);
  bar->addWidget(fit_page_btn_);
  connect(prev_btn_, &QPushButton::clicked, this, [this] { prev_page(); });
  connect(next_btn_, &QPushButton::clicked, this, [this] { next_page(); });
  connect(zoom_out_btn_, &QPushButton::clicked, this, [this] { zoom_out(); });
  connect(zoom_in_btn_, &QPushButton::clicked, this, [this] { zoom_in(); });
  connect(fit_width_btn_, &QPushButton::clicked, this, [this] { fit_width(); });
  connect(fit_page_btn_, &QPushButton::clicked, this, [this] { fit_page(); });
  viewer_layout->addLayout(bar);
  root->addWidget(viewer, 1);

  for (QPushButton* button : {prev_btn_, next_btn_, zoom_out_btn_, zoom_in_btn_, fit_width_btn_, fit_page_btn_})
    button->setStyleSheet(nav_btn_style());
  page_label_->setStyleSheet(nav_text_style());
  zoom_label_->setStyleSheet(nav_text_style());
  // The buttons have nothing to act on until load_file has a document on show.
  set_nav_enabled(false);
}

// The style sheets hold the colours as finished text, so a change of theme reaches these widgets
// only when the strings are built and set again.
void PreviewPanel::refresh_styles() {
  for (QPushButton* button : {prev_btn_, next_btn_, zoom_in_btn_, zoom_out_btn_, fit_width_btn_, fit_page_btn_})
    button->setStyleSheet(nav_btn_style());
  page_label_->setStyleSheet(nav_text_style());
  zoom_label_->setStyleSheet(nav_text_style());
  scroll_area_->setStyleSheet(canvas_style());
  // build_ui made the viewer the parent of the scroll area, which is how it is reached here.
  if (QWidget* viewer = scroll_area_->parentWidget()) viewer->setStyleSheet(viewer_style());
  thumb_strip_->refresh_styles();
  if (ocr_hint_label_) ocr_hint_label_->setStyleSheet(hint_style());
  update();
}

// Switches all six buttons alike. While a document is shown, update_page_indicator then decides
// about the previous and next buttons by position, so it has to run after this.
void PreviewPanel::set_nav_enabled(bool enabled) {
  for (QPushButton* button : {prev_btn_, next_btn_, zoom_in_btn_, zoom_out_btn_, fit_width_btn_, fit_page_btn_})
    button->setEnabled(enabled);
}

// --- state --------------------------------------------------------------------------------

int PreviewPanel::current_page() const {
  // The current page is not stored but worked out from the scroll bar on each call. content_y
  // turns the bar's value into a position in the page stack first, as the two can differ in a long
  // document. With no container or no pages the answer is 0, so a caller cannot take 0 as proof
  // that a page exists.
  if (!page_container_ || page_container_->page_count() == 0) return 0;
  return page_container_->page_at_y(page_container_->content_y(scroll_area_->verticalScrollBar()->value()));
}

// Null when there is no container or when the container has no label for the current page, so
// callers must test it.
PreviewLabel* PreviewPanel::preview_label() const {
  return page_container_ ? page_container_->label_for_page(current_page()) : nullptr;
}

QString PreviewPanel::placeholder_text() const {
  if (!placeholder_) return {};
  const auto* label = placeholder_->findChild<QLabel*>(QStringLiteral("placeholderText"));
  return label ? label->text() : QString();
}

QString PreviewPanel::ocr_hint_text() const { return ocr_hint_label_ ? ocr_hint_label_->text() : QString(); }

// Gives the path used for detection requests and for matching their answers: the entry in
// output_paths_ for the previewed file if there is one, else the file itself. Drawn rectangles,
// search hits and accumulated detections are keyed by preview_path_ instead, so the two must not
// be swapped.
QString PreviewPanel::display_path() const {
  if (!preview_path_ || preview_path_->isEmpty()) return {};
  if (output_paths_) {
    const auto it = output_paths_->constFind(*preview_path_);
    if (it != output_paths_->cend()) return *it;
  }
  return *preview_path_;
}

void PreviewPanel::shutdown() { provider_->shutdown(); }

// --- loading ------------------------------------------------------------------------------

void PreviewPanel::discard_container() {
  // The scroll area gives the container up rather than destroying it: a handler of one of
  // its pages (a context menu's nested loop) may be on the stack below this call.
  if (QWidget* old = scroll_area_->widget(); old && old == page_container_) scroll_area_->takeWidget();
  if (PageContainer* container = page_container_) {
    // clear() runs at once because close_doc gives the document away right after this call; only
    // the deletion of the widget waits for the event loop.
    container->clear();
    container->hide();
    container->deleteLater();
  }
  // The other methods test this pointer before they use the container, so it must not outlive this
  // call.
  page_container_ = nullptr;
}

void PreviewPanel::show_placeholder(const QString& text) {
  // setWidget destroys the widget it replaces, so the container has to be taken out first. An
  // earlier placeholder may be destroyed that way.
  discard_container();
  placeholder_ = build_placeholder(text);
  scroll_area_->setWidget(placeholder_);
  scroll_area_->setWidgetResizable(true);
}

// Call this after each change of ocr_pending_pages_, so that hint and signal agree with the set. A
// hint that reports a failure has ocr_hint_running_ false and therefore stays when the set becomes
// empty.
void PreviewPanel::emit_ocr_active() {
  // "Running OCR..." speaks of this preview's pages: it ends when none of them waits.
  if (ocr_pending_pages_.isEmpty() && ocr_hint_running_) hide_ocr_hint();
  emit ocr_active(!ocr_pending_pages_.isEmpty());
}

void PreviewPanel::close_doc() {
  // Requests are cancelled before the state they would report to is reset.
  provider_->cancel();
  // A refresh still scheduled was for this document's pages and view.
  refresh_timer_.stop();
  refresh_pages_.clear();
  // Called directly because emit_ocr_active below would leave a failure hint of the old file in
  // place.
  hide_ocr_hint();
  ocr_pending_pages_.clear();
  verdict_pending_.clear();
  emit_ocr_active();
  detection_failure_.clear();
  if (current_doc_) {
    // The container reads the document's page boxes: it goes first.
    discard_container();
    close_in_background(std::move(current_doc_));
  }
}

void PreviewPanel::load_file(const QString& path, const QString& source_path, bool preserve_state,
                             bool viewing_redacted) {
  // Each load or clear takes a new number. processEvents below can run another one inside this
  // call, and the comparison after it tells whether this load is still the latest.
  const quint64 generation = ++load_generation_;
  QScrollBar* vbar = scroll_area_->verticalScrollBar();
  QScrollBar* hbar = scroll_area_->horizontalScrollBar();
  // The offsets are read before close_doc, which takes the container out of the scroll area and
  // with it the range they belong to.
  const int old_v = vbar ? vbar->value() : 0;
  const int old_h = hbar ? hbar->value() : 0;

  close_doc();
  // source_path is the file the user works on when path is another file made from it, such as a
  // redacted output. Overlays, search and accumulated detections use it as their key.
  preview_path_ = source_path.isEmpty() ? path : source_path;
  viewing_redacted_ = viewing_redacted;

  std::unique_ptr<pdf_backend::Document> doc;
  try {
    // Opening has its own try block: a failure here leaves a placeholder with the reason and ends
    // the load, while a failure in the later block is only logged.
    doc = std::make_unique<pdf_backend::Document>(pdf_backend::Document::open(path));
  } catch (...) {
    // Nothing of the previous file stays on show.
    show_placeholder(QStringLiteral("Cannot open PDF: ") + open_failure_text(path, std::current_exception()));
    set_nav_enabled(false);
    page_label_->clear();
    zoom_label_->clear();
    thumb_strip_->clear();
    thumb_strip_->hide();
    return;
  }

  try {
    current_doc_ = std::move(doc);
    discard_container();
    auto* container = new PageContainer(callbacks_);
    // A lock set while a batch runs holds for every document shown until it is lifted.
    container->setEnabled(interaction_enabled_);
    connect(container, &PageContainer::page_needs_setup, this, &PreviewPanel::on_page_needs_setup);
    container->load_document(current_doc_.get(), zoom_, path);
    // From here on the slots act on this container. A page_needs_setup emitted before this line
    // meets a null page_container_ and is ignored.
    page_container_ = container;
    // The container has a size of its own, given by pages and zoom. A resizable scroll area would
    // stretch it to the viewport.
    scroll_area_->setWidgetResizable(false);
    scroll_area_->setWidget(container);  // destroys the placeholder
    placeholder_ = nullptr;
    thumb_strip_->load(current_doc_->size(), path);
    thumb_strip_->show();
    set_nav_enabled(true);

    if (preserve_state) {
      // A scroll bar clamps a value to its present range, so pending events are handled before the
      // old offsets are put back. The zoom is kept as well, since zoom_ was passed to
      // load_document and no fit is made on this path.
      QApplication::processEvents();
      // A load or clear run meanwhile owns the panel now.
      if (generation != load_generation_ || page_container_ != container) return;
      vbar->setValue(old_v);
      hbar->setValue(old_h);
    } else {
      vbar->setValue(0);
      fit_mode_ = QStringLiteral("width");
      apply_fit();
    }
    // These three calls are needed even after apply_fit, which does nothing when the zoom already
    // fits, and after setValue, which emits no signal when the value stays the same.
    update_visible();
    update_page_indicator();
    set_zoom_text();
  } catch (const std::exception& e) {
    qCWarning(lcPreviewPanel) << "Showing" << path << "failed:" << e.what();
  }
}

// Goes further than the closing in load_file: the search state and the previewed path are dropped
// too, and listeners get an empty set of matches. The raised generation makes a load that is
// waiting in processEvents give up.
void PreviewPanel::clear() {
  ++load_generation_;
  close_doc();
  search_state_.reset();
  preview_path_.reset();
  show_placeholder(PLACEHOLDER_EMPTY);
  page_label_->clear();
  zoom_label_->clear();
  set_nav_enabled(false);
  thumb_strip_->clear();
  thumb_strip_->hide();
  emit matches_updated({});
}

// Draws nothing itself: it invalidates the container's detection state and has the visible pages
// asked for again. viewing_redacted_ is left as it is, which is the difference from
// refresh_detection.
void PreviewPanel::render_page() {
  if (!page_container_) return;
  page_container_->invalidate_detection();
  page_container_->request_detection_for_visible();
}

void PreviewPanel::refresh_detection() {
  // Whatever a scheduled refresh had left to do is done here.
  refresh_timer_.stop();
  refresh_pages_.clear();
  // Must be cleared before the requests go out, as apply_result reads the flag and leaves out the
  // engine's detections while it is set.
  viewing_redacted_ = false;
  if (!current_doc_ || !page_container_) return;
  render_page();
}

// Replaces any refresh still under way. Starting a running timer restarts it, so several calls
// within one turn of the event loop lead to one pass over the pages.
void PreviewPanel::schedule_refresh_detection() {
  // The redacted view is left at once; only the requests wait.
  viewing_redacted_ = false;
  refresh_pages_.clear();
  refresh_started_ = false;
  refresh_timer_.start();
}

void PreviewPanel::on_refresh_timer() {
  try {
    // The texts to mark on one turn, then the pages on show one a turn, the current one first,
    // each with the requests that carry those texts.
    if (targets_stale_) {
      // This turn ends before refresh_started_ is set, so the next turn begins the pass over the
      // pages with the new texts.
      ensure_redaction_targets();
      refresh_timer_.start();
      return;
    }
    if (!refresh_started_) {
      refresh_started_ = true;
      viewing_redacted_ = false;
      if (!current_doc_ || !page_container_) return;
      page_container_->invalidate_detection();
      refresh_pages_ = page_container_->visible_pages();
      // Sorts by distance from the current page; the stable sort keeps page order between equals.
      // With pages 3, 4, 5 and 6 visible and 5 current, the distances are 2, 1, 0 and 1, so the
      // requests go out as 5, 4, 6, 3. Page 5 is asked for on this turn, the others on one turn
      // each.
      std::stable_sort(refresh_pages_.begin(), refresh_pages_.end(), [current = current_page()](int a, int b) {
        return std::abs(a - current) < std::abs(b - current);
      });
    }
    if (refresh_pages_.isEmpty() || !page_container_) return;
    page_container_->request_detection_for(refresh_pages_.takeFirst());
    if (!refresh_pages_.isEmpty()) refresh_timer_.start();
  } catch (const std::exception& e) {
    qCWarning(lcPreviewPanel) << "Asking for the pages' detection again failed:" << e.what();
  }
}

// --- navigation and zoom ------------------------------------------------------------------

void PreviewPanel::prev_page() {
  if (!page_container_) return;
  const int page = current_page();
  // On the first page nothing happens; next_page stops at the last page in the same way.
  if (page > 0) scroll_to_page(page - 1);
}

void PreviewPanel::next_page() {
  if (!page_container_) return;
  const int page = current_page();
  if (page < page_container_->page_count() - 1) scroll_to_page(page + 1);
}

void PreviewPanel::go_to_page(int page_num) {
  // Page numbers come from outside, here from the thumbnail strip, so they are checked against the
  // document on show.
  if (!page_container_ || page_num < 0 || page_num >= page_container_->page_count()) return;
  scroll_to_page(page_num);
}

// scroll_value_for is the way back from content_y: it turns a position in the page stack into a
// value of the scroll bar. Setting the value runs on_scroll, which brings in the pages and updates
// the indicator. The page number is not checked here, so callers must pass a valid one.
void PreviewPanel::scroll_to_page(int page_num) {
  if (!page_container_) return;
  const int value = page_container_->scroll_value_for(page_container_->page_y_offset(page_num));
  scroll_area_->verticalScrollBar()->setValue(value);
}

void PreviewPanel::zoom_in() {
  // A zoom chosen by hand ends the fit mode; otherwise the next resize would fit the page again
  // and undo it.
  fit_mode_.reset();
  if (zoom_ < ZOOM_MAX) apply_zoom(std::min(zoom_ + ZOOM_STEP, ZOOM_MAX));
}

void PreviewPanel::zoom_out() {
  fit_mode_.reset();
  // A fit has a lower limit of its own, FIT_ZOOM_MIN. Without this test a zoom below ZOOM_MIN
  // would be raised to it, and zooming out would enlarge the page.
  if (zoom_ > ZOOM_MIN) apply_zoom(std::max(zoom_ - ZOOM_STEP, ZOOM_MIN));
}

void PreviewPanel::fit_width() {
  fit_mode_ = QStringLiteral("width");
  apply_fit();
}

void PreviewPanel::fit_page() {
  fit_mode_ = QStringLiteral("page");
  apply_fit();
}

void PreviewPanel::set_zoom_text() {
  // zoom_ is a factor, shown in per cent: 1.25 reads as 125%.
  zoom_label_->setText(textutil::format_fixed(zoom_ * 100.0, 0) + QLatin1Char('%'));
}

void PreviewPanel::apply_zoom(double new_zoom) {
  if (!page_container_) {
    // With no document the value is only kept; load_file hands it to the next container.
    zoom_ = new_zoom;
    set_zoom_text();
    return;
  }
  QScrollBar* vbar = scroll_area_->verticalScrollBar();
  // Holds the reading position by noting how far the view's top lies into its page, as a fraction
  // of the height, before the sizes change. If the page begins at 1000, is 800 high and the view
  // starts at 1200, the fraction is 0.25. At twice the zoom, with the page at 2000 and 1600 high,
  // the view goes to 2400.
  const qint64 y = page_container_->content_y(vbar->value());
  const int page = page_container_->page_at_y(y);
  const qint64 top = page_container_->page_y_offset(page);
  const int height = page_container_->page_height(page);
  const double fraction = height > 0 ? double(y - top) / height : 0.0;
  zoom_ = new_zoom;
  page_container_->set_zoom(new_zoom);
  const qint64 new_top = page_container_->page_y_offset(page);
  const int new_height = page_container_->page_height(page);
  vbar->setValue(page_container_->scroll_value_for(new_top + qint64(fraction * new_height)));
  set_zoom_text();
  // Called explicitly because an unchanged scroll value emits no signal, yet other pages may be in
  // view at the new zoom.
  update_visible();
}

void PreviewPanel::apply_fit() {
  if (!page_container_ || zoom_ <= 0) return;
  const int width = page_container_->max_page_width();
  if (width <= 0) return;
  const QWidget* viewport = scroll_area_->viewport();
  // Page sizes are in pixels at the present zoom, so the wanted zoom is the present one times free
  // space over size. At zoom 2.0 with a widest page of 1200 and 900 free, the result is 1.5. In
  // page mode a height of 1600 with 800 free gives 1.0, and the smaller of the two is taken so
  // that both directions fit. The lower bound of 1 keeps the result positive in a tiny viewport.
  double z = zoom_ * std::max(1, viewport->width() - FIT_MARGIN) / width;
  if (fit_mode_ == QLatin1String("page")) {
    const int height = page_container_->page_height(current_page());
    if (height > 0) z = std::min(z, zoom_ * std::max(1, viewport->height() - FIT_MARGIN) / height);
  }
  z = std::max(FIT_ZOOM_MIN, std::min(z, ZOOM_MAX));
  // Differences of up to half a percentage point are ignored, so rounding does not cause a new
  // layout: from 1.500 to 1.503 nothing happens.
  if (std::abs(z - zoom_) > 0.005) apply_zoom(z);
}

void PreviewPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The fit follows the window only while a fit mode is set; after zoom_in or zoom_out the chosen
  // zoom stays.
  if (fit_mode_) apply_fit();
}

void PreviewPanel::on_scroll() {
  const redactor::trace_block span(u"on_scroll", u"gui.scroll");
  update_visible();
  update_page_indicator();
}

void PreviewPanel::update_visible() {
  if (!page_container_) return;
  const QWidget* viewport = scroll_area_->viewport();
  // The rectangle carries the bar's raw value, not a position from content_y, and its x is 0
  // whatever the horizontal scroll.
  page_container_->update_visible_pages(
      QRect(0, scroll_area_->verticalScrollBar()->value(), viewport->width(), viewport->height()));
}

void PreviewPanel::update_page_indicator() {
  if (!current_doc_ || !page_container_) return;
  const int page = current_page();
  const int count = page_container_->page_count();
  // Pages count from 0 in the code and from 1 on screen: page 0 of 12 reads "Page 1 / 12".
  page_label_->setText(QStringLiteral("Page %1 / %2").arg(page + 1).arg(count));
  prev_btn_->setEnabled(page > 0);
  next_btn_->setEnabled(page < count - 1);
  thumb_strip_->set_active_page(page);
}

// --- detection ----------------------------------------------------------------------------

void PreviewPanel::on_page_needs_setup(int page_num) {
  if (!current_doc_ || !page_container_) return;
  PreviewLabel* label = page_container_->label_for_page(page_num);
  if (!label) return;
  try {
    setup_page(page_num, label);
  } catch (const std::exception& e) {
    // The page keeps what it shows; the other pages go on.
    qCWarning(lcPreviewPanel) << "Setting up page" << page_num + 1 << "failed:" << e.what();
  }
}

void PreviewPanel::setup_page(int page_num, PreviewLabel* label) {
  const redactor::trace_block span(u"page_needs_setup", u"gui.setup", {{"page", qint64(page_num)}});
  // The verdict comes with the page's render; nothing is read here. A page whose render
  // could not read its text goes to the helper as a text page, and its answer says whether
  // it needs OCR after all (on_detection_ready).
  const std::optional<bool> image_only = page_container_->is_image_only(page_num);
  // The verdict has three states. True sends the page to OCR, false to text detection, and none
  // also to text detection but with the page noted in verdict_pending_. The removal matters when a
  // page is set up again after its verdict has arrived.
  if (image_only) {
    verdict_pending_.remove(page_num);
  } else {
    verdict_pending_.insert(page_num);
  }
  label->set_debug_ocr(debug_ocr_overlay());
  label->set_replacements(replacement_map_);
  if (image_only.value_or(false)) {
    if (preview_path_ && !preview_path_->isEmpty()) {
      request_ocr_detection(page_num);
    } else {
      label->set_words({}, zoom_);
      label->set_detections({}, {});
      label->set_detection_texts({});
    }
  } else {
    const redactor::trace_block run(u"run_detection", u"gui.setup", {{"page", qint64(page_num)}});
    run_detection_for_page(page_num, label);
  }
  {
    const redactor::trace_block apply(u"apply_overlays", u"gui.setup", {{"page", qint64(page_num)}});
    // Drawn rectangles and search hits do not depend on detection, so they are set now, whether or
    // not an answer is still awaited.
    update_rect_overlays_for_page(page_num, label);
    apply_search_highlights_for_page(page_num, label);
  }
  trigger_prefetch();
}

const settings::Settings& PreviewPanel::context_settings() const {
  // Stands in when no store is set: its list of enabled types is explicitly empty. It is static
  // because a reference is returned, which must stay valid after the call.
  static const settings::Settings none = [] {
    settings::Settings out;
    out.enabled_types = QStringList();
    return out;
  }();
  return settings_store_ ? settings_store_->settings() : none;
}

bool PreviewPanel::debug_ocr_overlay() const { return context_settings().debug_ocr_overlay; }

void PreviewPanel::run_detection_for_page(int page_num, PreviewLabel* label) {
  const QString path = display_path();
  const settings::Settings& settings = context_settings();
  const QStringList manual = context_manual_texts();
  const QStringList blocklist = context_blocklist();
  // A cached result is applied within this call, so the page gets its boxes without a turn through
  // the provider's signals. Otherwise the answer comes later through on_detection_ready.
  if (const DetectionResultPtr hit = provider_->detect_cached(page_num, settings, manual, blocklist, path)) {
    // remove() comes first in the condition, so the page leaves the set whatever the result says;
    // an answer that arrives later is not sent on to OCR a second time.
    if (verdict_pending_.remove(page_num) && hit->is_image_only) {
      request_ocr_detection(page_num);
      return;
    }
    apply_result(page_num, label, *hit, false);
    return;
  }
  if (path.isEmpty()) return;
  provider_->detect_text_async(path, page_num, settings, manual, blocklist, /*urgent=*/true);
}

void PreviewPanel::request_ocr_detection(int page_num) {
  if (!preview_path_) return;
  // The page is noted before the request goes out, because on_ocr_started shows no hint while the
  // set is empty.
  ocr_pending_pages_.insert(page_num);
  emit_ocr_active();
  provider_->detect_async(display_path(), page_num, context_settings(), context_manual_texts(), context_blocklist());
}

void PreviewPanel::trigger_prefetch() {
  if (!current_doc_ || !preview_path_ || preview_path_->isEmpty() || !page_container_) return;
  const PageContainer* container = page_container_;
  // The candidates follow the page being read, not the page that was just set up. Pages whose
  // verdict is still open are left out, but each later setup comes through here again and can pick
  // them up.
  const QList<int> pages = prefetch_candidates(current_page(), container->page_count(),
                                               [container](int page) { return container->is_image_only(page); });
  if (pages.isEmpty()) return;
  provider_->prefetch(display_path(), pages, context_settings());
}

// Shows one page's result on its label and thumbnail and passes the matches on. signalled is false
// for a cached result, in which case the recognised words are not set on the label again. The
// lists of rectangles, types and texts are matched by index, so entries must be added or left out
// together.
void PreviewPanel::apply_result(int page_num, PreviewLabel* label, const DetectionResult& result, bool signalled) {
  QList<pdf_backend::Rect> engine_rects = result.engine_rects;
  QStringList engine_types = result.engine_rect_types;
  QStringList engine_texts = result.engine_rect_texts;
  // In the redacted view the engine's boxes are left out, while hits of the texts to redact are
  // still drawn. The thumbnail lists below are copied after this, so they follow the same rule.
  if (viewing_redacted_) {
    engine_rects.clear();
    engine_types.clear();
    engine_texts.clear();
  }
  // Rectangles and words come in the page's displayed frame: they are used as they are.
  if (signalled && !result.ocr_words.isEmpty()) label->set_words(result.ocr_words, zoom_);
  // A hit of a text carried from the detections takes its type's colour, as its chip does
  // (one that only repeats a detection's own box is left to it); the thumbnail paints it as
  // the detection it is.
  QList<pdf_backend::Rect> manual_rects;
  QStringList manual_texts, manual_types;
  QList<pdf_backend::Rect> thumb_rects = engine_rects, thumb_manual;
  QStringList thumb_types = engine_types;
  // manual_target_keys_ is read in the loop and may be out of date after a category switch.
  ensure_redaction_targets();
  for (qsizetype i = 0; i < result.manual_rects.size(); ++i) {
    const pdf_backend::Rect& rect = result.manual_rects[i];
    // value() gives an empty string when there are fewer texts than rectangles; the test before
    // the append below keeps such a filler out of the list.
    const QString text = result.manual_rect_texts.value(i);
    QString type;
    if (workspace_ != nullptr) {
      const QString key = redactor::target_key(text);
      // A text the user entered keeps an empty type, even if the workspace also carries it from a
      // detection. Only the other hits are looked up for a type.
      if (!manual_target_keys_.contains(key)) type = workspace_->carried_type(key);
    }
    // Two boxes count as the same when each of their four edges differs by at most 1. A hit at
    // (100.4, 199.6, 150.2, 212.3) repeats an engine box at (100, 200, 150, 212) and is skipped;
    // one that begins at x 102 is kept. A hit without a type is never skipped.
    if (!type.isEmpty() && std::any_of(engine_rects.cbegin(), engine_rects.cend(), [&rect](const auto& engine) {
          return std::abs(engine.x0() - rect.x0()) <= 1.0 && std::abs(engine.y0() - rect.y0()) <= 1.0 &&
                 std::abs(engine.x1() - rect.x1()) <= 1.0 && std::abs(engine.y1() - rect.y1()) <= 1.0;
        })) {
      continue;
    }
    manual_rects.append(rect);
    if (i < result.manual_rect_texts.size()) manual_texts.append(text);
    manual_types.append(type);
    if (type.isEmpty()) {
      thumb_manual.append(rect);
    } else {
      thumb_rects.append(rect);
      thumb_types.append(type);
    }
  }
  label->set_detection_texts(viewing_redacted_ ? QStringList() : result.detection_texts);
  label->set_detections(engine_rects, manual_rects, engine_types, manual_types);
  label->set_per_rect_texts(engine_texts, manual_texts);
  thumb_strip_->set_page_detections(page_num, thumb_rects, thumb_types, thumb_manual);
  // In the redacted view nothing is added to the workspace, and listeners are told of no matches.
  const ocr_helper::DetectedMatches found = viewing_redacted_ ? ocr_helper::DetectedMatches() : result.matches;
  if (detections_ != nullptr && !found.isEmpty()) {
    // The workspace's observers may fail: the page stays shown and its notice still goes out.
    try {
      detections_->accumulate_detections(found, preview_path_);
    } catch (const std::exception& e) {
      qCWarning(lcPreviewPanel) << "Adding the page's detections failed:" << e.what();
    }
  }
  // Sent for an empty set too, so listeners learn that this page has nothing to show.
  emit matches_updated(found);
}

void PreviewPanel::on_detection_ready(const DetectionResultPtr& result) {
  try {
    if (!result || !page_container_ || !preview_path_) return;
    const QString path = display_path();
    // An answer for a file shown earlier is dropped here. One without a path is accepted.
    if (!result->pdf_path.isEmpty() && result->pdf_path != path) return;
    hide_ocr_hint();
    if (result->page_num < 0) return;
    // The helper's answer for a page without a verdict: one it finds image-only is read by
    // OCR instead (that route's results carry the recognised words).
    if (verdict_pending_.remove(result->page_num) && !result->failed && result->is_image_only &&
        result->ocr_words.isEmpty()) {
      // Suppose page 4 had no verdict. setup_page put 4 into verdict_pending_ and asked for text
      // detection; the answer says image-only and has no words, so 4 leaves that set and OCR is
      // requested. The OCR answer then finds 4 no longer in the set and is applied below.
      request_ocr_detection(result->page_num);
      return;
    }
    if (ocr_pending_pages_.remove(result->page_num)) emit_ocr_active();
    if (result->failed) {
      // A page that could not be detected is not a clean page: it keeps what it shows.
      detection_failure_ = QStringLiteral("Detection failed on page %1: %2").arg(result->page_num + 1).arg(result->error);
      qCWarning(lcPreviewPanel) << detection_failure_;
      emit ocr_status(detection_failure_);
      return;
    }
    // A success ends the stored failure, after which the provider's empty status text is passed on
    // again and clears the status line.
    detection_failure_.clear();
    PreviewLabel* label = page_container_->label_for_page(result->page_num);
    // With no label for the page there is nothing to draw on, and the result is not added to the
    // workspace from here either.
    if (!label) return;
    label->set_debug_ocr(debug_ocr_overlay());
    apply_result(result->page_num, label, *result, true);
  } catch (const std::exception& e) {
    qCWarning(lcPreviewPanel) << "Showing a detection result failed:" << e.what();
  }
}

void PreviewPanel::on_ocr_started() {
  // The provider also recognises pages that the background scan asks for, of any file.
  if (ocr_pending_pages_.isEmpty()) return;
  show_ocr_hint(QStringLiteral("Running OCR..."));
  // Set after show_ocr_hint, which resets the flag through hide_ocr_hint.
  ocr_hint_running_ = true;
}

// The message names no page, so the pending pages are all given up together. The failure hint
// stays on show because its running flag is false when emit_ocr_active finds the set empty.
void PreviewPanel::on_ocr_error(const QString& message) {
  if (ocr_pending_pages_.isEmpty()) return;
  hide_ocr_hint();
  show_ocr_hint(QStringLiteral("OCR failed: ") + message);
  ocr_pending_pages_.clear();
  emit_ocr_active();
}

void PreviewPanel::invalidate_ocr_cache(const std::optional<QString>& path) { provider_->invalidate(path); }

// --- context ------------------------------------------------------------------------------

void PreviewPanel::set_workspace(workspace::Workspace* workspace) {
  workspace_ = workspace;
  detections_ = workspace;
  sync_redaction_targets();
  // The texts to mark are read through a pointer to the panel's own redaction_targets_, so
  // ensure_redaction_targets can replace the contents without setting the context again. The other
  // pointers lead into the workspace, which has to live as long as the panel uses them.
  set_context(settings_store_, &redaction_targets_, workspace_->blocklist().get());
  set_output_paths(&workspace_->output_paths());
  set_rect_redactions(&workspace_->rect_redactions());

  const auto retarget = [this] {
    sync_redaction_targets();
    refresh_detection();
  };
  // Drawn rectangles need no detection, so only the overlays are set again. New detections only
  // bring the targets up to date: apply_result itself feeds the workspace, and asking the pages
  // again here could start a circle.
  connect(workspace_, &workspace::Workspace::rects_changed, this, [this] { update_rect_overlays(); });
  connect(workspace_, &workspace::Workspace::detections_added, this, [this] { sync_redaction_targets(); });
  connect(workspace_, &workspace::Workspace::lists_restored, this, retarget);
  connect(workspace_, &workspace::Workspace::scope_changed, this, retarget);
  connect(workspace_, &workspace::Workspace::enabled_types_changed, this, [this] {
    // A category switch shows its chips first: the texts to mark are taken when first asked
    // for or on a later turn of the event loop, and the pages are asked again after that.
    targets_stale_ = true;
    schedule_refresh_detection();
  });
}

void PreviewPanel::ensure_redaction_targets() const {
  if (!targets_stale_) return;
  // Const, yet it fills members: the targets are a cache that is rebuilt on first use after
  // targets_stale_ was set. Without a workspace the present contents stay.
  targets_stale_ = false;
  if (workspace_ == nullptr) return;
  redaction_targets_ = workspace_->current_redaction_targets();
  manual_target_keys_ = redactor::target_keys(*workspace_->manual_texts());
}

void PreviewPanel::sync_redaction_targets() {
  targets_stale_ = true;
  ensure_redaction_targets();
}

void PreviewPanel::set_settings_store(const settings::Store* store) {
  if (store == settings_store_) return;
  // Changes of the former store must no longer reach the panel. The early return above keeps one
  // connection when the same store is set twice.
  disconnect(settings_connection_);
  settings_store_ = store;
  if (store == nullptr) return;
  settings_connection_ = connect(store, &settings::Store::changed, this, [this](const QStringList& keys) {
    try {
      on_settings_changed(keys);
    } catch (const std::exception& e) {
      qCWarning(lcPreviewPanel) << "Following a change of the settings failed:" << e.what();
    }
  });
}

void PreviewPanel::on_settings_changed(const QStringList& keys) {
  const auto has = [&](auto member) { return keys.contains(QLatin1String(settings::key_name(member))); };
  // Returns when the list is empty or names enabled_types alone; that change comes through the
  // workspace's enabled_types_changed. With enabled_types and one other key the size is 2 against
  // 1, and with one other key alone 1 against 0, so both go on.
  if (keys.size() == (has(&settings::Settings::enabled_types) ? 1 : 0)) return;
  // A switch of the detectors leaves a redacted output on show for the file's detections;
  // another change asks the pages on show again as they are.
  const bool detectors = has(&settings::Settings::aggressive_detection) || has(&settings::Settings::regex_detection) ||
                         has(&settings::Settings::spatial_detection) ||
                         has(&settings::Settings::form_field_detection);
  if (detectors || !current_doc_) {
    refresh_detection();
  } else {
    render_page();
  }
}

void PreviewPanel::set_context(const settings::Store* store, const QStringList* manual_texts,
                               const QStringList* blocklist) {
  set_settings_store(store);
  // Both lists are kept as pointers, not copied, so they must outlive their use here, and changes
  // made by their owner are seen at the next request.
  manual_texts_ = manual_texts;
  blocklist_ = blocklist;
}

void PreviewPanel::set_output_paths(const OutputPaths* output_paths) { output_paths_ = output_paths; }

void PreviewPanel::set_rect_redactions(const workspace::RectRedactions* rect_redactions) {
  rect_redactions_ = rect_redactions;
}

void PreviewPanel::set_replacements(const workspace::Replacements& replacements) {
  replacements_ = replacements;
  replacement_map_.clear();
  for (const auto& entry : replacements_) replacement_map_.insert(entry.first, entry.second);
  // Visible pages get the new map now; a page that comes into view later gets it in setup_page.
  if (page_container_) {
    for (int page : page_container_->visible_pages())
      if (PreviewLabel* label = page_container_->label_for_page(page)) label->set_replacements(replacement_map_);
  }
  update();
}

// --- drawn rectangles and interaction -----------------------------------------------------

void PreviewPanel::update_rect_overlays_for_page(int page_num, PreviewLabel* label) {
  QList<pdf_backend::Rect> rects;
  if (preview_path_ && !preview_path_->isEmpty() && rect_redactions_) {
    const auto file = rect_redactions_->constFind(*preview_path_);
    // A page without drawn rectangles yields an empty list, which is still set below so that
    // rectangles removed since then disappear from the label.
    if (file != rect_redactions_->cend()) rects = file->value(page_num);
  }
  label->set_rect_overlays(rects);
}

void PreviewPanel::update_rect_overlays() {
  if (!page_container_) return;
  for (int page : page_container_->visible_pages())
    if (PreviewLabel* label = page_container_->label_for_page(page)) update_rect_overlays_for_page(page, label);
}

void PreviewPanel::toggle_rect_mode(bool enabled) {
  if (page_container_) page_container_->set_rect_mode(enabled);
}

void PreviewPanel::set_interaction_enabled(bool enabled) {
  interaction_enabled_ = enabled;
  if (page_container_) page_container_->setEnabled(enabled);
}

// --- the selection ------------------------------------------------------------------------

PreviewLabel* PreviewPanel::active_label() const {
  if (!page_container_) return nullptr;
  // Takes the first visible page whose selection holds more than white space. A selection on a
  // page that is no longer visible is not found, and the selection methods below then do nothing
  // or return an empty result.
  for (int page : page_container_->visible_pages()) {
    PreviewLabel* label = page_container_->label_for_page(page);
    if (label && !textutil::strip(label->selected_text()).isEmpty()) return label;
  }
  return nullptr;
}

void PreviewPanel::clear_selection() {
  if (page_container_) page_container_->clear_selection();
}

bool PreviewPanel::selection_overlaps_detections() const {
  const PreviewLabel* label = active_label();
  return label && label->selection_overlaps_detections();
}

void PreviewPanel::expand_selection_to_detection() {
  if (PreviewLabel* label = active_label()) label->expand_selection_to_detection();
}

QString PreviewPanel::selected_text() const {
  const PreviewLabel* label = active_label();
  return label ? label->selected_text() : QString();
}

void PreviewPanel::commit_selection_as_manual() {
  // Puts the selected words on the label as manual boxes straight away. The workspace is not
  // changed here.
  if (PreviewLabel* label = active_label()) label->append_manual_detections(label->selected_word_rects());
}

void PreviewPanel::hide_detections_overlapping_selection() {
  if (PreviewLabel* label = active_label()) label->hide_detections_overlapping_selection();
}

void PreviewPanel::drop_manual_overlays_for_text(const QString& text) {
  if (text.isEmpty() || !page_container_) return;
  // Only visible labels are touched, and only their overlays; the workspace's list of texts stays
  // as it is.
  for (int page : page_container_->visible_pages())
    if (PreviewLabel* label = page_container_->label_for_page(page)) label->drop_manual_detections_for_text(text);
}

// --- search -------------------------------------------------------------------------------

void PreviewPanel::set_search_state(const std::optional<SearchState>& state) {
  search_state_ = state;
  apply_search_highlights();
}

void PreviewPanel::clear_search() {
  search_state_.reset();
  apply_search_highlights();
}

void PreviewPanel::apply_search_highlights() {
  if (!page_container_) return;
  for (int page : page_container_->visible_pages())
    if (PreviewLabel* label = page_container_->label_for_page(page)) apply_search_highlights_for_page(page, label);
}

void PreviewPanel::apply_search_highlights_for_page(int page_num, PreviewLabel* label) {
  if (!search_state_ || !preview_path_) {
    // Empty highlights are set rather than skipped, since the label may still show those of a
    // former search.
    label->set_search_highlights({}, std::nullopt);
    return;
  }
  label->set_search_highlights(search_state_->rects_for_file_page(*preview_path_, page_num),
                               search_state_->current_rect_index_on_page(*preview_path_, page_num));
}

void PreviewPanel::scroll_to_rect(int page_num, const pdf_backend::Rect& rect) {
  if (!page_container_) return;
  const double z = zoom_;
  const qint64 top = page_container_->page_y_offset(page_num);
  // A page narrower than the widest one is centred: with widths of 800 and 1000 it starts at 100.
  const int left = (page_container_->max_page_width() - page_container_->page_width(page_num)) / 2;
  // Rectangles are in page units and are scaled by the zoom. With the page at 5000, zoom 2 and a
  // rectangle from 100 to 120, the centre lies at 5000 + 220 = 5220.
  const qint64 y = top + qint64((rect.y0() + rect.y1()) / 2 * z);
  const int x = left + int((rect.x0() + rect.x1()) / 2 * z);
  // Up and down in the page stack's own frame (a long document's scroll range is scaled),
  // across as the scroll area does it.
  constexpr int margin = 100;
  QScrollBar* vbar = scroll_area_->verticalScrollBar();
  const int view_height = scroll_area_->viewport()->height();
  const qint64 view_top = page_container_->content_y(vbar->value());
  // Scrolls only if the centre is less than 100 pixels inside the view or outside it. For y 5220
  // and a view 600 high that starts at 3000, the limit is 3500, so the view moves to 4720 and the
  // centre lies 100 above its lower edge. From a view that starts at 6000 it moves up to 5120,
  // with the centre 100 below the upper edge.
  if (y - margin < view_top) {
    vbar->setValue(page_container_->scroll_value_for(std::max<qint64>(0, y - margin)));
  } else if (y > view_top + view_height - margin) {
    vbar->setValue(page_container_->scroll_value_for(y - view_height + margin));
  }
  // The present scroll value with a vertical margin of 0 is already in view, so this call moves
  // the area sideways only.
  scroll_area_->ensureVisible(x, vbar->value(), margin, 0);
}

// --- drops and the OCR hint ---------------------------------------------------------------

void PreviewPanel::show_ocr_hint(const QString& text) {
  // Only one hint exists at a time; the old one goes before the pointer is set anew.
  hide_ocr_hint();
  QWidget* viewport = scroll_area_->viewport();
  auto* hint = new QLabel(viewport);
  hint->setTextFormat(Qt::PlainText);  // an OCR failure's message is the helper's text
  hint->setText(text);
  hint->setWordWrap(true);
  hint->setStyleSheet(hint_style());
  // The label lies over the pages, so clicks and selections must pass through it.
  hint->setAttribute(Qt::WA_TransparentForMouseEvents);
  hint->setAlignment(Qt::AlignCenter);
  hint->adjustSize();
  // Rounds down for negative numbers too, where integer division rounds towards zero. With a
  // viewport 300 wide and a hint of 305, the offset is -3 instead of -2.
  const auto floor_div = [](int a, int b) { return int(std::floor(double(a) / b)); };
  hint->move(floor_div(viewport->width() - hint->width(), 2), floor_div(viewport->height() - hint->height(), 3));
  hint->show();
  hint->raise();
  ocr_hint_label_ = hint;
}

void PreviewPanel::hide_ocr_hint() {
  ocr_hint_running_ = false;
  if (!ocr_hint_label_) return;
  ocr_hint_label_->hide();
  // Deletion waits for the event loop, so the label is hidden first, and the pointer is cleared so
  // that ocr_hint_text and refresh_styles no longer use it.
  ocr_hint_label_->deleteLater();
  ocr_hint_label_ = nullptr;
}

}  // namespace gui
