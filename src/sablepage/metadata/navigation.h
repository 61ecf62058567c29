#pragma once

#include <QStringList>

#include <qpdf/QPDF.hh>

// Texts that a document keeps for finding one's way in it, outside its pages: page labels,
// whose prefix viewers show in their page box ("Roe-457-55-3" in place of "3"), and the
// names of destinations that links and bookmarks jump to ("ssn-457-55-5462"). A producer
// makes both from the document's contents, a value included, and neither is drawn on a
// page, so redacting the pages never reaches them.
namespace sablepage {

// The most entries read from one store (the labels' number tree, the destinations' name
// tree, the catalog's old /Dests dictionary), and the most nodes of one tree.
inline constexpr int MAX_NAVIGATION_ENTRIES = 200'000;

struct NavigationTexts {
  QStringList label_prefixes;     // the /P of each page label, each text once, in tree order
  QStringList destination_names;  // each name once: the name tree's keys, then the old dictionary's
  // False when a store holds more than MAX_NAVIGATION_ENTRIES entries or nodes, or a part
  // of it cannot be read: the texts above are then not all there are.
  bool complete = true;
};

// Reads both stores; changes nothing. Never throws: what cannot be read makes the result
// incomplete.
NavigationTexts navigation_texts(QPDF& pdf);

// Removes the prefix (/P) of every page label (of those navigation_texts reads) whose
// prefix is one of `prefixes`; the labels' numbering stays. Returns how many labels lost
// their prefix.
int remove_page_label_prefixes(QPDF& pdf, const QStringList& prefixes);

// Gives each destination named in `names` a neutral name that no other destination has
// ("dest-1", "dest-2", ...), in the name tree (written anew, its keys in order) and in the
// old /Dests dictionary, and points every reference at the new name: the /Dest of link
// annotations and outline items and the /D of GoTo actions, wherever they are stored. So
// every link still lands where it did. Returns how many destinations were renamed. Renames
// nothing when the stores cannot be read whole, since writing the tree anew would then lose
// the part not read.
int rename_destinations(QPDF& pdf, const QStringList& names);

// Names and texts that the document stores for its own use, outside its pages and its
// destinations, where a producer puts the document's contents too: the keys of every other
// name tree of the catalog's /Names (named appearances, scripts, page templates, web-capture
// identifiers and addresses, embedded files, alternate presentations, renditions, ...), the
// entries of actions that name a place or a file (GoToR, GoToE, Launch, Thread, and GoTo
// actions, wherever they stand: /A, /AA, /OpenAction, /Next chains: the destination's or
// thread's name, the file opened, a GoToE target's names, a program's parameters), and the texts of
// structure elements (/Alt, /ActualText, /E, /T, /Lang, /ID and the /IDTree's keys, and
// each user property's name and values).
struct StoredNames {
  QStringList texts;      // each text once, in the order above
  bool complete = true;   // false when a tree or the structure could not be read whole
};

// Reads them; changes nothing. Never throws: what cannot be read makes the result incomplete.
StoredNames stored_names(QPDF& pdf);

// Removes every one of `texts` from where stored_names found it: a name tree's key becomes a
// neutral key the tree has nowhere else ("name-1", ...; the tree is written anew, and an
// action that opens a renamed embedded file follows it); an action's named destination
// becomes the first page of its document, any other entry of an action an empty string; a
// structure element loses the entry (an /ID leaves the /IDTree with it), a user property
// the entry. Returns how many entries changed.
int remove_stored_names(QPDF& pdf, const QStringList& texts);

}  // namespace sablepage
