// The search across files and the jump to a list text, on a shown window with the real
// detection helper: searching off the window's thread with hits as they come, a keystroke
// replacing the search before it, no document left open, Return going to the first hit,
// text placed outside the page counted apart and never gone to, and form fields on turned
// pages hit where pdftotext places their values.

#include <QDir>
#include "support/processes.h"
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>

#include "gui/window/main_window.h"
#include "gui/preview/page_container.h"
#include "gui/preview/preview_panel.h"
#include "gui/preview/search_across_files.h"
#include "gui/preview/search_bar.h"
#include "main_window_fixture.h"
#include "pdf_backend/backend.h"
#include "support/corpus.h"
#include "support/pdf_builder.h"

namespace {

using gui::MainWindow;
using Rect = pdf_backend::Rect;

const QString FOUR_PAGES = QStringLiteral("004-pdflatex-4-pages/pdflatex-4-pages.pdf");

class MainWindowSearchTest : public testsupport_gui::MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    ASSERT_TRUE(dir_.isValid());
  }
  MainWindow& open() {
    window_ = std::make_unique<MainWindow>();
    testsupport_gui::show_window(*window_);
    return *window_;
  }
  // Types `text` into the search box as a person does, key by key.
  void type(const QString& text) { QTest::keyClicks(window_->search_bar()->input(), text); }
  void press_return() { QTest::keyClick(window_->search_bar()->input(), Qt::Key_Return); }
  QString count() const { return window_->search_bar()->count_label()->text(); }
  // Waits until the window shows its file and nothing more is opened or closed for it.
  void settle() {
    QTest::qWait(300);
    ASSERT_TRUE(testsupport::wait_until([this] { return window_->preview_panel()->current_doc() != nullptr; }, std::chrono::milliseconds(10000)));
    QTest::qWait(300);
  }

  QTemporaryDir dir_;
};

// Every rectangle of `state` lies on its page as shown (`width` x `height`).
void expect_on_page(const gui::SearchState& state, double width, double height) {
  for (const auto& [path, page, rect] : state.matches()) {
    EXPECT_TRUE(rect.intersects(Rect(0, 0, width, height))) << rect.to_string().toStdString();
  }
}

TEST_F(MainWindowSearchTest, KeystrokesSearchOffTheWindowThreadAndCloseWhatTheyOpen) {
  // Twenty files, each a file of its own to the window.
  QStringList files;
  for (int i = 0; i < 20; ++i) {
    const QString link = dir_.filePath(QStringLiteral("copy-%1.pdf").arg(i, 2, 10, QLatin1Char('0')));
    ASSERT_TRUE(QFile::link(testsupport::corpus_path(FOUR_PAGES), link));
    files.append(link);
  }
  MainWindow& w = open();
  w.add_files(files);
  settle();
  const int before = pdf_backend::open_document_count();

  // The keystroke returns before the files are read; the hits come in as they are found.
  type(QStringLiteral("nonsense"));
  ASSERT_TRUE(w.search_state().has_value());
  EXPECT_TRUE(w.search_running());
  ASSERT_TRUE(testsupport_gui::wait_for_search(w, 120000));
  const gui::SearchState all = w.build_global_search(QStringLiteral("nonsense"));
  ASSERT_GT(all.total(), 20);
  EXPECT_EQ(*w.search_state(), all);
  EXPECT_EQ(count(), QStringLiteral("1 of ") + QString::number(all.total()));
  EXPECT_LE(pdf_backend::open_document_count(), before) << "a document the search opened is still open";

  // Each keystroke replaces the search before it: only the last one's hits stay.
  w.search_bar()->input()->selectAll();
  type(QStringLiteral("non"));
  type(QStringLiteral("s"));
  QTest::keyClick(w.search_bar()->input(), Qt::Key_Backspace);
  type(QStringLiteral("sens"));
  ASSERT_TRUE(testsupport_gui::wait_for_search(w, 120000));
  EXPECT_EQ(w.search_state()->query(), QStringLiteral("nonsens"));
  EXPECT_EQ(*w.search_state(), w.build_global_search(QStringLiteral("nonsens")));

  // Clearing the field in the middle of a search: nothing is left open and nothing shows.
  type(QStringLiteral("e"));
  w.search_bar()->input()->selectAll();
  QTest::keyClick(w.search_bar()->input(), Qt::Key_Backspace);
  ASSERT_TRUE(testsupport_gui::wait_for_search(w));
  EXPECT_FALSE(w.search_state().has_value());
  EXPECT_TRUE(count().isEmpty());
  EXPECT_EQ(pdf_backend::open_document_count(), before);
}

// Text placed outside the page (hidden text) is found and counted, but Return steps only
// through the hits that can be shown; a list text found only there says so.
TEST_F(MainWindowSearchTest, HitsOutsideTheVisiblePageAreCountedApartAndNeverGoneTo) {
  testsupport::PdfBuilder builder;
  const int page = builder.add_page();
  builder.add_text(page, 72, 700, QStringLiteral("Apollo appears here"));
  builder.add_text(page, 700, 400, QStringLiteral("Apollo off the right edge"));
  builder.add_text(page, 72, -60, QStringLiteral("Apollo below the page"));
  builder.add_text(page, 72, 500, QStringLiteral("and Apollo again"));
  builder.add_text(page, -400, 300, QStringLiteral("Zephyr only off the left edge"));
  const QString path = builder.save(dir_.filePath(QStringLiteral("hidden.pdf")));

  MainWindow& w = open();
  w.add_files({path});
  settle();
  type(QStringLiteral("apollo"));
  ASSERT_TRUE(testsupport_gui::wait_for_search(w));
  ASSERT_TRUE(w.search_state().has_value());
  EXPECT_EQ(w.search_state()->total(), 2);
  EXPECT_EQ(w.search_state()->hidden(), 2);
  expect_on_page(*w.search_state(), 612, 792);
  EXPECT_EQ(count(), QStringLiteral("1 of 2"));
  EXPECT_EQ(status(),
            QStringLiteral("2 hits of \"apollo\" lie outside the visible pages in hidden.pdf and are not shown."));

  // The first Return shows the first hit; then the second, then the first again.
  QStringList counts;
  QList<double> tops;
  for (int i = 0; i < 3; ++i) {
    press_return();
    counts.append(count());
    tops.append(std::get<2>(*w.search_state()->current_location()).y0());
  }
  EXPECT_EQ(counts, QStringList({"1 of 2", "2 of 2", "1 of 2"}));
  EXPECT_LT(tops[0], tops[1]);
  EXPECT_EQ(tops[0], tops[2]);

  // A list text that occurs only off the page is not jumped to.
  const gui::SearchState shown = *w.search_state();
  w.scroll_to_list_text(QStringLiteral("Zephyr"));
  ASSERT_TRUE(testsupport_gui::wait_for_search(w));
  EXPECT_EQ(status(), QStringLiteral("\"Zephyr\" lies only outside the visible pages and cannot be shown."));
  EXPECT_EQ(*w.search_state(), shown);
  EXPECT_EQ(w.search_bar()->input()->text(), QStringLiteral("apollo"));

  // The next search, with every hit on show, leaves no hint of the last one behind.
  w.search_bar()->input()->clear();
  type(QStringLiteral("apollo"));
  ASSERT_TRUE(testsupport_gui::wait_for_search(w));
  ASSERT_TRUE(status().contains(QStringLiteral("in hidden.pdf"))) << status().toStdString();
  w.search_bar()->input()->clear();
  type(QStringLiteral("appears"));
  ASSERT_TRUE(testsupport_gui::wait_for_search(w));
  EXPECT_EQ(w.search_state()->total(), 1);
  EXPECT_FALSE(status().contains(QStringLiteral("outside the visible"))) << status().toStdString();
}

// A filled text field on a page turned a quarter: the search hit and the jump's hit cover the
// field where pdftotext places its value on the page as shown.
TEST_F(MainWindowSearchTest, AFieldOnAQuarterTurnedPageIsHitWhereItsValueShows) {
  testsupport::PdfBuilder builder;
  const int page = builder.add_page(testsupport::PageOptions{612, 792, 0, 0, 90});
  testsupport::FieldOptions field;
  field.name = QStringLiteral("client");
  field.value = QStringLiteral("Ezekiel");
  field.rect = QRectF(100, 600, 200, 20);
  builder.add_field(page, field);
  builder.add_text(page, 72, 400, QStringLiteral("Ordinary text on the page"));
  const QString path = builder.save(dir_.filePath(QStringLiteral("turned-form.pdf")));
  const std::optional<QRectF> value = testsupport::pdftotext_word_box(path, QStringLiteral("Ezekiel"));
  ASSERT_TRUE(value.has_value()) << "pdftotext does not show the field's value";

  MainWindow& w = open();
  w.add_files({path});
  settle();
  type(QStringLiteral("ezekiel"));
  ASSERT_TRUE(testsupport_gui::wait_for_search(w));
  ASSERT_EQ(w.search_state()->total(), 1);
  const Rect hit = std::get<2>(w.search_state()->matches().first());
  // The field, [100 600 300 620] in the page's own space, shows at x 600-620, y 100-300.
  const Rect field_shown(600, 100, 620, 300);
  for (const auto& [got, want] : {std::pair{hit.x0(), field_shown.x0()}, std::pair{hit.y0(), field_shown.y0()},
                                  std::pair{hit.x1(), field_shown.x1()}, std::pair{hit.y1(), field_shown.y1()}}) {
    EXPECT_NEAR(got, want, 2.0) << hit.to_string().toStdString();
  }
  EXPECT_GE(value->left(), hit.x0() - 2);
  EXPECT_LE(value->right(), hit.x1() + 2);
  EXPECT_GE(value->top(), hit.y0() - 2);
  EXPECT_LE(value->bottom(), hit.y1() + 2);

  w.search_bar()->input()->clear();
  w.scroll_to_list_text(QStringLiteral("Ezekiel"));
  ASSERT_TRUE(testsupport_gui::wait_for_search(w));
  ASSERT_TRUE(w.search_state().has_value());
  EXPECT_EQ(std::get<2>(*w.search_state()->current_location()), hit);
  EXPECT_EQ(count(), QStringLiteral("1 of 1"));
}

// The search thread by itself: hits handed over file by file in order, unreadable files
// skipped, an abandoned search silent, the first-page search ending at its page, and every
// document closed again.
TEST(SearchAcrossFiles, HandsOverHitsFileByFileAndClosesEveryDocument) {
  QTemporaryDir dir;
  const QString book = testsupport::corpus_path(FOUR_PAGES);
  const QList<gui::SearchSource> sources{{QStringLiteral("a"), book},
                                         {QStringLiteral("missing"), dir.filePath(QStringLiteral("none.pdf"))},
                                         {QStringLiteral("b"), book}};
  const int before = pdf_backend::open_document_count();
  gui::SearchAcrossFiles search;
  QStringList events;
  int hits = 0;
  QObject::connect(&search, &gui::SearchAcrossFiles::found,
                   [&](quint64 id, const QString& path, const QList<gui::PageHits>& pages) {
                     events.append(QString::number(id) + ":" + path);
                     for (const gui::PageHits& p : pages) hits += int(p.visible.size());
                   });
  QObject::connect(&search, &gui::SearchAcrossFiles::finished, [&](quint64 id, int hidden, const QString& error) {
    events.append(QString::number(id) + ":end " + QString::number(hidden) + " " + error);
  });

  const quint64 all = search.search_all(QStringLiteral("nonsense"), sources);
  ASSERT_TRUE(testsupport::wait_until([&] { return !search.busy(); }, std::chrono::milliseconds(60000)));
  ASSERT_GE(events.size(), 3);
  EXPECT_EQ(events.first(), QString::number(all) + ":a");
  EXPECT_EQ(events.last(), QString::number(all) + ":end 0 ");
  // Every part of the first file before any of the second.
  const QStringList parts = events.mid(0, events.size() - 1);
  ASSERT_TRUE(parts.contains(QString::number(all) + ":b")) << events.join(u'|').toStdString();
  EXPECT_LT(parts.lastIndexOf(QString::number(all) + ":a"), parts.indexOf(QString::number(all) + ":b"));
  EXPECT_GT(hits, 0);
  EXPECT_EQ(pdf_backend::open_document_count(), before);

  // Abandoned at once: nothing of it arrives, and nothing stays open.
  events.clear();
  search.search_all(QStringLiteral("nonsense"), sources);
  search.stop_search();
  ASSERT_TRUE(testsupport::wait_until([&] { return !search.busy(); }, std::chrono::milliseconds(60000)));
  QTest::qWait(50);
  EXPECT_TRUE(events.isEmpty()) << events.join(u'|').toStdString();
  EXPECT_EQ(pdf_backend::open_document_count(), before);

  // The first page with a hit, and no further.
  hits = 0;
  const quint64 first = search.search_first(QStringLiteral("nonsense"), sources);
  ASSERT_TRUE(testsupport::wait_until([&] { return !search.busy(); }, std::chrono::milliseconds(60000)));
  EXPECT_EQ(events, QStringList({QString::number(first) + ":a", QString::number(first) + ":end 0 "}));
  EXPECT_EQ(pdf_backend::open_document_count(), before);
}

}  // namespace
