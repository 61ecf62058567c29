/*
 * Checks the manager behind the "Also Redact" and "Don't Redact" lists by driving it as a user
 * would and reading the result back from its widgets. The tests load two string lists, then toggle
 * a text, click a chip or pick a menu entry, and compare the live lists, the chips, the group
 * titles and the recorded notices. Window wires the manager's callbacks to plain lists, so the
 * order of notices can be compared as one sequence. Replacements are looked up by case-folded
 * text, while entries keep the spelling they were given. Deferred deletions are flushed before
 * leftover chips are counted.
 */
#include "gui/review/redaction_lists.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "gui/widgets/clickable_chip.h"
#include "gui/widgets/collapsible_group_box.h"
#include "gui/support/review_test_support.h"
#include "redactor/tracing.h"
#include "textutil/text.h"
#include "workspace/undo_redo.h"

namespace {

using gui::RedactionListManager;
using testsupport_gui::chip_button;
using testsupport_gui::chip_labels;
using testsupport_gui::flow_widgets;

// Reads the named dynamic property off the laid-out widgets, in the order flow_widgets returns
// them. The property holds the whole entry even where the chip's label is cut. A widget without
// the property yields an empty string, the same as a chip for an empty entry.
QStringList chip_entries(const gui::CollapsibleGroupBox* group, const char* key) {
  QStringList out;
  for (const QWidget* w : flow_widgets(group)) out.append(w->property(key).toString());
  return out;
}

// Compares the whole text with its case, so "secret" does not find the chip of "Secret". Returns
// the first match, or nullptr, which callers assert on before they click. The pointer is good only
// until the next rebuild replaces the chips.
QWidget* chip_of(const gui::CollapsibleGroupBox* group, const char* key, const QString& text) {
  for (QWidget* w : flow_widgets(group)) {
    if (w->property(key).toString() == text) return w;
  }
  return nullptr;
}

// A window stand-in: records the notices in order, keeps the replacement texts and answers a
// cleared replacement the way the window does, by handing the new mapping back.
struct Window {
  Window() {
    // The callbacks capture this, so a Window has to stay where it was built. The manager is made
    // in the constructor body, and the callbacks reach it through the member only when they run.
    manager = std::make_unique<RedactionListManager>(gui::RedactionListCallbacks{
        [this] {
          // By the time the window hears of a change, chips and titles show it.
          EXPECT_EQ(chip_entries(manager->custom_group(), "custom_text"), *manager->manual_texts());
          EXPECT_EQ(chip_entries(manager->blocklist_group(), "blocklist_text"), *manager->blocklist());
          events.append(QStringLiteral("changed"));
        },
        [this](const QString& msg) { events.append(msg); },
        [this](const QString& text) { requested.append(text); },
        [this](const QString& text) {
          // Keys are case-folded, so clearing "Secret" removes the key "secret". The
          // set_replacements call below re-enters the manager while it is still handling the
          // user's action, which makes it rebuild chips in the middle of a click.
          cleared.append(text);
          replacements.remove(textutil::casefold(text));
          manager->set_replacements(replacements);
        },
        [this](const QString& text) { activated.append(text); },
    });
  }
  QStringList custom_chips() const { return chip_entries(manager->custom_group(), "custom_text"); }
  QStringList block_chips() const { return chip_entries(manager->blocklist_group(), "blocklist_text"); }
  // Counts exact matches of the marker, so status messages in the same list do not add to it.
  int changes() const { return static_cast<int>(events.count(QStringLiteral("changed"))); }

  std::unique_ptr<RedactionListManager> manager;
  workspace::Replacements replacements;
  QStringList events, requested, cleared, activated;
};

// Table of the toggle's decisions. A text already in Don't Redact is removed from there whatever
// its case; otherwise an exact match in Also Redact is removed; otherwise the text is added, to
// Don't Redact if it overlaps a detection and to Also Redact if not.
TEST(RedactionLists, ToggleRules) {
  // 26 letters and 4 digits make 30 characters, the longest text a message shows whole. With one
  // more, the message keeps 27, the letters and "0", and adds three dots, while the list still
  // stores all 31.
  const QString t30 = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123");
  const QString t31 = t30 + QStringLiteral("4");
  struct Case {
    const char* name;
    QStringList also, dont;  // before
    QString text;
    // Decides only where a new text goes. The "Acme" case shows that a listed text is removed even
    // when this is true.
    bool overlap;
    bool blocklist_add;  // handle_blocklist_add instead of the toggle
    QString result;
    QStringList also_after, dont_after;
    QStringList events;  // "changed" marks on_lists_changed among the status messages
  };
  const Case cases[] = {
      {"capitalised, double-spaced selection removes a Don't Redact entry", {}, {"john smith"}, "John  Smith", false,
       false, "removed", {}, {}, {"changed", "Removed \"John Smith\" from Don't Redact list."}},
      {"two case variants both go", {}, {"john smith", "other", "JOHN SMITH"}, "John Smith", false, false, "removed", {},
       {"other"}, {"changed", "Removed \"John Smith\" from Don't Redact list."}},
      {"a Don't Redact entry goes also over a detection", {}, {"acme"}, "Acme", true, false, "removed", {}, {},
       {"changed", "Removed \"Acme\" from Don't Redact list."}},
      {"an exact Also Redact entry goes, its replacement stays", {"secret"}, {}, "secret", false, false, "removed", {}, {},
       {"changed", "Removed \"secret\" from Also Redact list."}},
      {"a capitalised selection of a lower-case entry is a second entry", {"secret"}, {}, "Secret", false, false,
       "added_custom", {"secret", "Secret"}, {}, {"changed", "Added \"Secret\" to Also Redact list."}},
      {"over a detection: two messages", {}, {}, "Jane Doe", true, false, "added_blocklist", {}, {"Jane Doe"},
       {"changed", "\"Jane Doe\" added to Don't Redact.", "Added \"Jane Doe\" to Don't Redact list."}},
      {"a new text without a detection", {}, {}, "(Jane Doe),", false, false, "added_custom", {"Jane Doe"}, {},
       {"changed", "Added \"Jane Doe\" to Also Redact list."}},
      {"a selection over two lines is stored single-spaced", {}, {}, "Jane\n   Doe", false, false, "added_custom",
       {"Jane Doe"}, {}, {"changed", "Added \"Jane Doe\" to Also Redact list."}},
      {"30 characters are shown whole", {}, {}, t30, false, false, "added_custom", {t30}, {},
       {"changed", "Added \"" + t30 + "\" to Also Redact list."}},
      {"31 characters are cut to 27 and three dots", {}, {}, t31, false, false, "added_custom", {t31}, {},
       {"changed", "Added \"abcdefghijklmnopqrstuvwxyz0...\" to Also Redact list."}},
      {"handle_blocklist_add moves an Also Redact entry", {"first", "secret"}, {}, "secret", false, true, "",
       {"first"}, {"secret"}, {"changed", "\"secret\" moved from Also Redact to Don't Redact."}},
      {"handle_blocklist_add of a present entry only reports", {}, {"secret"}, " secret. ", false, true, "", {},
       {"secret"}, {"\"secret\" is already in the Don't Redact list."}},
      {"handle_blocklist_add of a case variant adds it", {}, {"secret"}, "Secret", false, true, "", {},
       {"secret", "Secret"}, {"changed", "\"Secret\" added to Don't Redact."}},
      {"brackets alone clean to nothing", {"a"}, {"b"}, "()", true, false, "", {"a"}, {"b"}, {}},
      {"punctuation alone cleans to nothing", {"a"}, {"b"}, ".,;", false, false, "", {"a"}, {"b"}, {}},
      {"punctuation alone, to the Don't Redact list", {"a"}, {"b"}, ".,;", false, true, "", {"a"}, {"b"}, {}},
  };
  for (const Case& t : cases) {
    // A fresh Window for each case keeps lists and events from carrying over to the next row.
    Window w;
    w.replacements = {{QStringLiteral("secret"), QStringLiteral("[S]")}};
    w.manager->set_replacements(w.replacements);
    // Loading sends no notice, or the exact comparison of events below would find an extra
    // "changed" in front.
    w.manager->load_lists(t.also, t.dont);
    // Stays empty for the handle_blocklist_add rows, whose expected result is therefore "".
    QString result;
    if (t.blocklist_add)
      w.manager->handle_blocklist_add(t.text);
    else
      result = w.manager->handle_text_selected(t.text, t.overlap);
    EXPECT_EQ(result, t.result) << t.name;
    EXPECT_EQ(*w.manager->manual_texts(), t.also_after) << t.name;
    EXPECT_EQ(*w.manager->blocklist(), t.dont_after) << t.name;
    EXPECT_EQ(w.custom_chips(), t.also_after) << t.name;
    EXPECT_EQ(w.block_chips(), t.dont_after) << t.name;
    // Compares order as well as content: "changed" comes before the status messages, and a text
    // that cleans to nothing produces neither.
    EXPECT_EQ(w.events, t.events) << t.name;
    // The lists and the replacements are separate: removing the entry "secret" leaves its mapping
    // to "[S]" in place, ready if the text is added again.
    EXPECT_EQ(w.manager->replacements(), w.replacements) << t.name;
  }
}

TEST(RedactionLists, TitlesCountTheListsAndPlaceholdersShowWhenEmpty) {
  Window w;
  w.manager->load_lists({"a", "b", "c"}, {});
  EXPECT_EQ(w.manager->custom_group()->title(), "Also Redact (3)");
  EXPECT_EQ(w.manager->blocklist_group()->title(), "Don't Redact");
  // The placeholder is found by its wording among the group's labels, so changing that wording
  // means changing it here too.
  const QLabel* placeholder = nullptr;
  for (const QLabel* l : w.manager->blocklist_group()->findChildren<QLabel*>()) {
    if (l->text() == "Select highlighted text to exclude") placeholder = l;
  }
  ASSERT_NE(placeholder, nullptr);
  // Uses isHidden because the group is never shown in this test: isVisible would be false either
  // way, while isHidden tells whether the label itself was hidden.
  EXPECT_FALSE(placeholder->isHidden());
  w.manager->handle_text_selected("x", true);
  EXPECT_TRUE(placeholder->isHidden());
  EXPECT_EQ(w.manager->blocklist_group()->title(), "Don't Redact (1)");
  // The second call finds "x" in Don't Redact and removes it, although the overlap flag is now
  // false. The list is empty again, so the title loses its count and the placeholder returns.
  w.manager->handle_text_selected("x", false);
  EXPECT_FALSE(placeholder->isHidden());
  EXPECT_EQ(w.manager->blocklist_group()->title(), "Don't Redact");
}

// Edges are peeled in layers: punctuation goes from either end, and brackets or quotes go only as
// a pair that encloses the whole text. "((word))." loses the dot, then two pairs. "(a) (b)" stays,
// because its first bracket closes before the end. "(a (b))" loses the outer pair, and "a (b)" is
// then left alone because it opens with a letter. Spaces inside a removed pair are kept, as in "(
// word )".
TEST(RedactionLists, CleanEdges) {
  const std::pair<QString, QString> cases[] = {
      {"(412) 478-5716", "(412) 478-5716"},
      {"(a) (b)", "(a) (b)"},
      {"(a (b))", "a (b)"},
      {"\u00ABword\u00BB", "word"},
      {"((word)).", "word"},
      {"(word.)", "word"},
      {"\"word", "\"word"},
      {"word)", "word)"},
      {"\"a\"b\"", "a\"b"},
      {"( word )", " word "},
      {",;word!?", "word"},
      {"[{'x'}]", "x"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(gui::clean_edges(in), out) << in.toStdString();
}

TEST(RedactionLists, AccessorsHandOutTheLiveLists) {
  Window w;
  // Both pointers are taken before anything is loaded, so the checks below prove that the manager
  // changes these same lists instead of swapping in new ones.
  const auto also = w.manager->manual_texts();
  const auto dont = w.manager->blocklist();
  w.manager->load_lists({"a", "b", "a"}, {"c"});
  // The second "a" is dropped on loading; the first keeps its place.
  EXPECT_EQ(*also, QStringList({"a", "b"}));
  EXPECT_EQ(*dont, QStringList({"c"}));

  // Given the live lists themselves, rebuild_ui keeps their contents and rebuilds every chip.
  w.manager->rebuild_ui(*also, *dont);
  EXPECT_EQ(*also, QStringList({"a", "b"}));
  EXPECT_EQ(w.custom_chips(), QStringList({"a", "b"}));
  EXPECT_EQ(w.block_chips(), QStringList({"c"}));

  // "c" may stand in both lists here: rebuild_ui takes what it is given and does not move entries
  // between them, unlike handle_blocklist_add.
  w.manager->rebuild_ui({"x", "c"}, {"c"});
  EXPECT_EQ(*also, QStringList({"x", "c"}));
  EXPECT_EQ(*dont, QStringList({"c"}));
  // Compares the pointers, not the contents: holders of the list still see the manager's own after
  // two rebuilds.
  EXPECT_EQ(also, w.manager->manual_texts());

  w.manager->clear_all();
  EXPECT_TRUE(also->isEmpty());
  EXPECT_TRUE(dont->isEmpty());
  // Loading, rebuilding and clearing come from the program, not the user, so none of them sends a
  // notice.
  EXPECT_TRUE(w.events.isEmpty());
}

// An empty entry is a normal entry with its own chip. It must survive rebuilds without gathering
// copies and leave no widget behind when the lists are cleared.
TEST(RedactionLists, AnEmptyLoadedEntryHasAChipThatClearingRemoves) {
  Window w;
  w.manager->load_lists({"", "a"}, {""});
  EXPECT_EQ(w.custom_chips(), QStringList({"", "a"}));
  for (int round = 0; round < 2; ++round) w.manager->rebuild_ui(*w.manager->manual_texts(), *w.manager->blocklist());
  w.manager->clear_all();
  // Chips waiting for deferred deletion are still children of the group, so they have to go before
  // findChildren can show that none is left.
  testsupport_gui::delete_later_now();
  EXPECT_TRUE(w.custom_chips().isEmpty());
  EXPECT_TRUE(w.manager->custom_group()->findChildren<gui::ClickableChip*>().isEmpty());
  EXPECT_TRUE(w.manager->blocklist_group()->findChildren<gui::ClickableChip*>().isEmpty());
}

// The click on the remove button sets off the cleared callback, where Window calls
// set_replacements and so has the chips rebuilt, including the one whose click is still being
// handled. That chip must therefore outlive its own handler.
TEST(RedactionLists, RemoveButtonWhoseNoticeRebuildsEveryChip) {
  Window w;
  w.replacements = {{"secret", "[S]"}};
  w.manager->set_replacements(w.replacements);
  w.manager->load_lists({"Secret", "other"}, {});
  QWidget* chip = chip_of(w.manager->custom_group(), "custom_text", "Secret");
  ASSERT_NE(chip, nullptr);
  QTest::mouseClick(chip_button(chip, QStringLiteral("\u00D7")), Qt::LeftButton);
  EXPECT_EQ(w.cleared, QStringList({"Secret"}));  // the text as written, not its key
  EXPECT_EQ(w.custom_chips(), QStringList({"other"}));
  EXPECT_EQ(w.manager->custom_group()->title(), "Also Redact (1)");
  // One notice for the whole action: the nested set_replacements adds none, and the remove button
  // sends no status message.
  EXPECT_EQ(w.events, QStringList({"changed"}));
  testsupport_gui::delete_later_now();
  // With deferred deletions done, only the chip of "other" may remain; a larger number would mean
  // that a rebuild left old chips in the group.
  EXPECT_EQ(w.manager->custom_group()->findChildren<gui::ClickableChip*>().size(), 1);

  // Without a replacement the remove button reports nothing but the change.
  QTest::mouseClick(chip_button(chip_of(w.manager->custom_group(), "custom_text", "other"), QStringLiteral("\u00D7")),
                    Qt::LeftButton);
  // "other" had no replacement, so the cleared callback was not called a second time.
  EXPECT_EQ(w.cleared.size(), 1);
  EXPECT_TRUE(w.custom_chips().isEmpty());
  EXPECT_EQ(w.events, QStringList({"changed", "changed"}));
}

TEST(RedactionLists, RemoveReplacementFromAChipMenuRebuildsTheChip) {
  Window w;
  w.replacements = {{"secret", "[S]"}};
  w.manager->set_replacements(w.replacements);
  w.manager->load_lists({}, {"Secret"});
  QWidget* chip = chip_of(w.manager->blocklist_group(), "blocklist_text", "Secret");
  ASSERT_NE(chip, nullptr);
  // The call returns the menu's entry texts and runs the given function on the open menu, so one
  // call checks the wording and triggers the entry.
  const QStringList entries = testsupport_gui::with_chip_menu(
      chip, [](QMenu* menu) { testsupport_gui::trigger_entry(menu, QStringLiteral("Remove replacement")); });
  EXPECT_EQ(entries, QStringList({"Edit replacement\u2026", "Remove replacement"}));
  EXPECT_EQ(w.cleared, QStringList({"Secret"}));
  EXPECT_EQ(*w.manager->blocklist(), QStringList({"Secret"}));
  // The chips are fetched again because the cleared callback had them rebuilt; the earlier chip
  // pointer no longer stands for what is shown.
  const QList<QWidget*> chips = flow_widgets(w.manager->blocklist_group());
  ASSERT_EQ(chips.size(), 1);
  EXPECT_EQ(chip_labels(chips[0]), QStringList({"Secret"}));  // no pill any more
  EXPECT_EQ(chip_button(chips[0], QStringLiteral("\u270E")), nullptr);
  // Dropping a replacement changes neither list, so no "changed" is sent.
  EXPECT_TRUE(w.events.isEmpty());
  testsupport_gui::delete_later_now();
}

TEST(RedactionLists, ChipTextsPillsAndMenus) {
  // The emoji takes two UTF-16 units but is one code point. A cut that counted QChars would keep
  // one letter fewer, and one landing between the two units would break the character.
  const QString emoji = QStringLiteral("\U0001F600");
  const QString long_text = emoji + QString(30, QLatin1Char('a'));   // 31 code points
  const QString long_repl = emoji + QString(30, QLatin1Char('r'));
  Window w;
  // The middle key is empty text, not a missing mapping, and the last is deliberately not in
  // folded form: "Straße" folds to "strasse", so this key matches none of the entries.
  w.replacements = {{textutil::casefold(long_text), long_repl}, {"empty", ""}, {"stra\u00DFe", "[street]"}};
  w.manager->set_replacements(w.replacements);
  w.manager->load_lists({long_text, "Empty", "STRASSE", QString(30, QLatin1Char('b')), "Stra\u00DFe"}, {});
  const QList<QWidget*> chips = flow_widgets(w.manager->custom_group());
  ASSERT_EQ(chips.size(), 5);

  // Of 31 code points the chip keeps 27, the emoji and 26 letters, and adds an ellipsis. The pill
  // cuts the replacement by the same rule, after its arrow.
  EXPECT_EQ(chip_labels(chips[0]),
            QStringList({emoji + QString(26, QLatin1Char('a')) + "\u2026", "\u2192 " + emoji + QString(26, 'r') + "\u2026"}));
  EXPECT_EQ(chips[0]->property("custom_text").toString(), long_text);
  // The second label is the pill. Its tooltip carries the whole replacement, the only place on the
  // chip where a cut one can be read in full.
  EXPECT_EQ(chips[0]->findChildren<QLabel*>().at(1)->toolTip(), "Replacement: " + long_repl);
  EXPECT_NE(chip_button(chips[0], QStringLiteral("\u270E")), nullptr);

  // A key mapping to "" shows no pill, yet the menu offers editing and removing.
  EXPECT_EQ(chip_labels(chips[1]), QStringList({"Empty"}));
  EXPECT_EQ(chip_button(chips[1], QStringLiteral("\u270E")), nullptr);
  EXPECT_EQ(testsupport_gui::with_chip_menu(chips[1]), QStringList({"Edit replacement\u2026", "Remove replacement"}));

  // "STRASSE" folds to the key "strasse"; the key is used as stored, so "straße" is no match.
  EXPECT_EQ(chip_labels(chips[2]), QStringList({"STRASSE"}));
  EXPECT_EQ(testsupport_gui::with_chip_menu(chips[3]), QStringList({"Set replacement\u2026"}));
  // Exactly 30 characters are shown whole, so the cut starts at 31, as in the status messages.
  EXPECT_EQ(chip_labels(chips[3]), QStringList({QString(30, QLatin1Char('b'))}));

  w.replacements = {{"strasse", "[street]"}};
  w.manager->set_replacements(w.replacements);
  // Chips are fetched anew after set_replacements. The folded key now matches both "STRASSE" and
  // "Straße", so one mapping gives two chips a pill.
  EXPECT_EQ(chip_labels(flow_widgets(w.manager->custom_group())[2]), QStringList({"STRASSE", "\u2192 [street]"}));
  EXPECT_EQ(chip_labels(flow_widgets(w.manager->custom_group())[4]), QStringList({"Stra\u00DFe", "\u2192 [street]"}));

  // The pencil and the body hand on the whole text.
  QWidget* first = flow_widgets(w.manager->custom_group())[0];
  QTest::mouseClick(first, Qt::LeftButton, Qt::NoModifier, QPoint(3, first->height() / 2));
  // The callback gets the stored entry, not the shortened label, so the window can search for the
  // real text.
  EXPECT_EQ(w.activated, QStringList({long_text}));
  EXPECT_TRUE(w.events.isEmpty());
  testsupport_gui::delete_later_now();
}

// A trace file is written to disk: the toggle's span records the selection's length only.
// The list chips' tooltips show entries and replacements as they are, never as markup.
TEST(RedactionLists, MarkupInTextsIsShownLiterallyInTooltips) {
  Window w;
  // Each text is its own replacement, so the chip, its label and its pill all have to show the
  // same markup literally.
  for (const QString& text : testsupport_gui::markup_texts()) w.replacements.set(textutil::casefold(text), text);
  w.manager->set_replacements(w.replacements);
  w.manager->load_lists(testsupport_gui::markup_texts(), {});
  const QList<QWidget*> chips = flow_widgets(w.manager->custom_group());
  ASSERT_EQ(chips.size(), 3);
  for (int i = 0; i < 3; ++i) {
    const QString text = testsupport_gui::markup_texts()[i];
    const QList<QLabel*> labels = chips[i]->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 2);  // text, pill
    EXPECT_EQ(testsupport_gui::shown_tooltip(chips[i]->toolTip()), text + "\nClick to scroll to first occurrence");
    EXPECT_EQ(testsupport_gui::shown_tooltip(labels[0]->toolTip()), text);
    EXPECT_EQ(testsupport_gui::shown_tooltip(labels[1]->toolTip()), "Replacement: " + text);
  }
}

// List chips are placed at the size they ask for when built, and a long list builds only the
// chips in view of the column that scrolls it.
TEST(RedactionLists, ALongListBuildsOnlyTheChipsInViewAtTheirSize) {
  int changes = 0;
  // Only the change callback is set. That is enough here because the entry removed at the end has
  // no replacement to clear.
  RedactionListManager manager(gui::RedactionListCallbacks{[&] { ++changes; }});
  manager.set_replacements({{QStringLiteral("jane"), QStringLiteral("Client")}});
  // Four shapes that affect a chip's size: one with a pill, one long enough to be cut, one with a
  // line break and one with an emoji. With the 2000 plain entries below, the list holds 2004.
  QStringList texts{"Jane", QString(31, u'n'), QStringLiteral("two\nlines"), QStringLiteral("\U0001F600 smile")};
  for (int i = 0; i < 2000; ++i) texts.append(QStringLiteral("entry %1").arg(i));
  manager.load_lists(texts, {});
  QScrollArea area;
  area.setWidgetResizable(true);
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->addWidget(manager.custom_group());
  layout->addWidget(manager.blocklist_group());
  area.setWidget(column);
  area.resize(600, 400);
  area.show();
  // Which chips are in view is known only once the area is on screen and laid out, so the test
  // waits for exposure and then lets the event loop run.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
  QTest::qWait(50);
  testsupport_gui::delete_later_now();
  const QList<QWidget*> chips = flow_widgets(manager.custom_group());
  // A loose bound: the exact number depends on font and style, but it has to stay far below the
  // 2004 entries.
  EXPECT_LT(manager.custom_group()->findChildren<gui::ClickableChip*>().size(), 400);
  ASSERT_GE(chips.size(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(chips[i]->property("custom_text").toString(), texts[i]);
    EXPECT_EQ(chips[i]->geometry().size(), chips[i]->sizeHint()) << texts[i].toStdString();
  }
  // The title counts entries, not the chips built so far.
  EXPECT_EQ(manager.custom_group()->title(), "Also Redact (2004)");

  // The remove button of the last entry, once scrolled to.
  area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
  QTest::qWait(50);
  // After scrolling, the last widget in the flow has to belong to the last entry; the assertion
  // below guards the click against hitting another one.
  QWidget* last = flow_widgets(manager.custom_group()).last();
  ASSERT_EQ(last->property("custom_text").toString(), "entry 1999");
  QTest::mouseClick(chip_button(last, QStringLiteral("\u00D7")), Qt::LeftButton);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(manager.manual_texts()->size(), 2003);
  EXPECT_FALSE(manager.manual_texts()->contains("entry 1999"));
  EXPECT_EQ(manager.custom_group()->title(), "Also Redact (2003)");
}

// Attached to a workspace, the manager edits its lists: each user action is one step of its
// history, a load or a rebuild puts the lists in place without one, and the workspace tells
// its observers of neither through the manager.
TEST(RedactionLists, AnAttachedManagerEditsTheWorkspacesListsThroughItsFunctions) {
  workspace::Workspace work;  // outlives the manager that edits it
  Window w;
  work.set_lists({"Acme"}, {});
  // Attaching takes over the lists the workspace already has and builds their chips at once, so
  // "Acme" shows without a load.
  w.manager->attach(work);
  EXPECT_EQ(w.custom_chips(), QStringList({"Acme"}));
  // Pointer comparison: once attached, the manager hands out the workspace's own lists, with no
  // second copy to keep in step.
  EXPECT_EQ(w.manager->manual_texts(), work.manual_texts());

  int replaced = 0;
  QObject::connect(&work, &workspace::Workspace::lists_replaced, [&] { ++replaced; });
  w.manager->load_lists({"Acme", "Jane Roe"}, {"Keep"});
  EXPECT_EQ(*work.manual_texts(), QStringList({"Acme", "Jane Roe"}));
  EXPECT_EQ(*work.blocklist(), QStringList({"Keep"}));
  // Loading replaces the lists in a single signal and leaves nothing to undo, so a user cannot
  // undo past the load.
  EXPECT_EQ(replaced, 1);
  EXPECT_FALSE(work.undo_stack().can_undo());

  w.manager->handle_text_selected(QStringLiteral("Invoice 42"), false);
  // "Acme" leaves one list and enters the other, yet this counts as one step: the two user actions
  // give a history of two, and one undo reverses the whole move.
  w.manager->handle_blocklist_add(QStringLiteral("Acme"));
  EXPECT_EQ(*work.manual_texts(), QStringList({"Jane Roe", "Invoice 42"}));
  EXPECT_EQ(*work.blocklist(), QStringList({"Keep", "Acme"}));
  EXPECT_EQ(work.undo_stack().count(), 2);
  EXPECT_EQ(replaced, 1);
  EXPECT_EQ(w.changes(), 2);

  // Undo takes the move back alone; the window's answer to the workspace is a rebuild.
  EXPECT_EQ(work.undo()->description(), "Edit redaction list");
  // Undo puts "Acme" back at its old place in front, not at the end, and keeps "Invoice 42" from
  // the step before.
  EXPECT_EQ(*work.manual_texts(), QStringList({"Acme", "Jane Roe", "Invoice 42"}));
  EXPECT_EQ(*work.blocklist(), QStringList({"Keep"}));
  w.manager->rebuild_ui(*work.manual_texts(), *work.blocklist());
  EXPECT_EQ(w.custom_chips(), QStringList({"Acme", "Jane Roe", "Invoice 42"}));
  EXPECT_EQ(w.block_chips(), QStringList({"Keep"}));
  EXPECT_EQ(replaced, 1) << "the lists given are the workspace's: nothing to put in place";
  EXPECT_EQ(w.changes(), 2);
}

TEST(RedactionLists, TheToggleTracesTheLengthNotTheText) {
  redactor::Tracer& tracer = redactor::tracer();
  // The tracer is shared by the whole process. Resetting it first drops earlier events, and
  // resetting it after the copy is taken leaves nothing for later tests.
  tracer.reset();
  tracer.enable();
  Window w;
  w.manager->handle_text_selected(QStringLiteral("Jane \U0001F600 Doe"), false);
  tracer.disable();
  const QList<redactor::TraceEvent> events = tracer.events();
  tracer.reset();
  // One span gives two events, a beginning with the arguments and an end marked "E".
  ASSERT_EQ(events.size(), 2);
  EXPECT_EQ(events[0].name, "handle_text_selected");
  EXPECT_EQ(events[0].cat, "gui.selection");
  ASSERT_EQ(events[0].args.size(), 1);
  EXPECT_EQ(events[0].args[0].first, "length");
  // Counted in code points: "Jane " is 5, the emoji 1 and " Doe" 4, which makes 10; in UTF-16
  // units it would be 11. As the only argument, it leaves no room for the text itself.
  EXPECT_EQ(std::get<qint64>(events[0].args[0].second), 10);
  EXPECT_EQ(events[1].ph, "E");
}

}  // namespace
