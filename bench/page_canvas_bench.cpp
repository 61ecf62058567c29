// The preview's page canvas on a generated 500-page text document, in a real scroll area on
// the offscreen platform:
//   - opening: from opening the file to its first page rendered on screen (target < 300 ms);
//   - scrolling: the longest stall of the window's thread, measured by an event-loop latency
//     probe (a 1 ms timer whose late firings are the stalls), while scrolling through every
//     page: once flinging (a step every frame, renders cancelled as pages leave the view)
//     and once reading (each page waits for its render) (target < 50 ms);
//   - memory: the pixmap bytes of the render cache and of the live page widgets after two
//     reading passes, at 150 % over the whole file and at 400 % over its first pages
//     (the cache's budget is 256 MiB).
//
// A small timing program, not a Google Benchmark: it drives the event loop itself.
// Usage: page_canvas_bench [pages]   (500 by default)

#include "latency_probe.h"

#include "gui/preview/page_container.h"
#include "pdf_backend/backend.h"
#include "support/pdf_builder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <utility>
#include <functional>

namespace {

using benchsupport::describe;
using benchsupport::run_until;
using benchsupport::LatencyProbe;
using benchsupport::Stall;

QString make_document(const QTemporaryDir& dir, int pages) {
  testsupport::PdfBuilder b;
  for (int p = 0; p < pages; ++p) {
    const int page = b.add_page();
    for (int l = 0; l < 45; ++l) {
      b.add_text(page, 72, 740 - l * 15,
                 QStringLiteral("Page %1 line %2: the quick brown fox jumps over the lazy dog, account %3")
                     .arg(p + 1)
                     .arg(l + 1)
                     .arg(100000 + p * 50 + l),
                 10);
    }
  }
  return b.save(dir.filePath(QStringLiteral("canvas-%1.pdf").arg(pages)));
}

struct Preview {
  QScrollArea area;
  gui::PageContainer* container = new gui::PageContainer();
  QSet<int> shown;  // pages announced since the last load or zoom

  Preview() {
    area.resize(900, 1000);
    area.setWidget(container);
    QObject::connect(container, &gui::PageContainer::page_needs_setup, [this](int page) { shown.insert(page); });
    QObject::connect(area.verticalScrollBar(), &QScrollBar::valueChanged, [this] { update(); });
    area.show();
  }
  void update() {
    container->update_visible_pages(
        QRect(0, area.verticalScrollBar()->value(), area.viewport()->width(), area.viewport()->height()));
  }
  qint64 label_bytes() const {
    qint64 bytes = 0;
    // Shared with the cache's entries while those last.
    for (int page : container->visible_pages()) {
      const QPixmap& pix = container->label_for_page(page)->page_pixmap();
      bytes += qint64(pix.width()) * pix.height() * pix.depth() / 8;
    }
    return bytes;
  }
};

// Scrolls from the top to the page `last` (down) or back (up), a step each frame (16 ms);
// when `reading`, a step waits for the page at the top of the view to be shown.
std::pair<Stall, double> scroll_pass(Preview& preview, int last, bool down, bool reading, int* stuck) {
  gui::PageContainer& c = *preview.container;
  QScrollBar* bar = preview.area.verticalScrollBar();
  const int end_y = std::min(bar->maximum(), c.scroll_value_for(c.page_y_offset(last)));
  const int step = preview.area.viewport()->height() / 2;
  bar->setValue(down ? 0 : end_y);
  LatencyProbe probe;
  probe.start();
  bool finished = false;
  QElapsedTimer waiting;
  waiting.start();
  QTimer frame;
  frame.setInterval(16);
  QObject::connect(&frame, &QTimer::timeout, [&] {
    const int page = c.page_at_y(c.content_y(bar->value()));
    if (reading && !preview.shown.contains(page) && waiting.elapsed() < 10000) return;
    if (reading && !preview.shown.contains(page)) ++*stuck;
    const int y = bar->value();
    if ((down && y >= end_y) || (!down && y <= 0)) {
      finished = true;
      return;
    }
    bar->setValue(down ? std::min(end_y, y + step) : std::max(0, y - step));
    waiting.restart();
  });
  frame.start();
  run_until([&] { return finished; }, 30 * 60 * 1000);
  frame.stop();
  return probe.stop();
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int pages = argc > 1 ? std::max(2, atoi(argv[1])) : 500;

  QTemporaryDir dir;
  QElapsedTimer t;
  t.start();
  const QString path = make_document(dir, pages);
  std::printf("generated %d pages in %.0f ms (%lld bytes)\n", pages, double(t.elapsed()),
              static_cast<long long>(QFileInfo(path).size()));

  Preview preview;
  QElapsedTimer open;
  open.start();
  pdf_backend::Document doc = pdf_backend::Document::open(path);
  preview.container->load_document(&doc, 1.5, path);
  preview.update();
  const double laid_out = open.nsecsElapsed() / 1e6;
  if (!run_until([&] { return preview.shown.contains(0); }, 60000)) {
    std::printf("first page never shown\n");
    return 1;
  }
  QCoreApplication::processEvents();  // the frame that shows it
  std::printf("open to first page shown at 150 %%: %.1f ms (open and layout %.1f ms)   target < 300 ms\n",
              open.nsecsElapsed() / 1e6, laid_out);

  int stuck = 0;
  const auto fling = scroll_pass(preview, pages - 1, true, false, &stuck);
  std::printf("fling through %d pages at 150 %%: longest stall %s   target < 50 ms\n", pages,
              qPrintable(describe(fling)));
  preview.shown.clear();
  const auto read_down = scroll_pass(preview, pages - 1, true, true, &stuck);
  const auto read_up = scroll_pass(preview, pages - 1, false, true, &stuck);
  std::printf("read through %d pages at 150 %%: longest stall down %s, up %s   target < 50 ms\n", pages,
              qPrintable(describe(read_down)), qPrintable(describe(read_up)));
  std::printf("after two passes at 150 %%: cache %d pages, %.1f MiB; live widgets %d pages, %.1f MiB   budget %.0f MiB\n",
              preview.container->cached_page_count(), preview.container->cached_pixmap_bytes() / 1048576.0,
              int(preview.container->visible_pages().size()), preview.label_bytes() / 1048576.0,
              gui::PIXMAP_CACHE_MAX_BYTES / 1048576.0);

  const int zoomed_pages = std::min(pages, 40);
  preview.container->set_zoom(4.0);
  preview.shown.clear();
  preview.area.verticalScrollBar()->setValue(0);
  preview.update();
  qint64 peak = 0;
  QTimer watch;
  watch.setInterval(5);
  QObject::connect(&watch, &QTimer::timeout, [&] { peak = std::max(peak, preview.container->cached_pixmap_bytes()); });
  watch.start();
  const auto zoom_down = scroll_pass(preview, zoomed_pages - 1, true, true, &stuck);
  const auto zoom_up = scroll_pass(preview, zoomed_pages - 1, false, true, &stuck);
  watch.stop();
  std::printf("read through %d pages at 400 %%: longest stall down %s, up %s\n", zoomed_pages,
              qPrintable(describe(zoom_down)), qPrintable(describe(zoom_up)));
  std::printf("after two passes at 400 %%: cache %d pages, %.1f MiB (peak %.1f MiB); live widgets %d pages, %.1f MiB\n",
              preview.container->cached_page_count(), preview.container->cached_pixmap_bytes() / 1048576.0,
              peak / 1048576.0, int(preview.container->visible_pages().size()), preview.label_bytes() / 1048576.0);
  if (stuck > 0) std::printf("%d steps gave up waiting for a render\n", stuck);
  preview.container->clear();
  return 0;
}
