#pragma once

#include <memory>

namespace pdf_backend {
class Document;
}

// Letting go of an open document off the window's thread. Freeing a long document's parsed
// objects, its cache of parsed pages and its renderer's state takes tens of milliseconds,
// which a file switch would otherwise spend on the window's thread.
namespace gui {

// Closes `doc` and destroys it on a background thread; never waits. The caller hands over
// the only handle: nothing may use the document or a page of it any more. A failure to
// close is logged. Without an application object it is closed and destroyed at once.
// Window thread only.
void close_in_background(std::unique_ptr<pdf_backend::Document> doc);

// Waits until every document handed over so far is closed and destroyed, and ends the
// thread that did it. Runs by itself when the application object is destroyed.
void finish_background_closes();

}  // namespace gui
