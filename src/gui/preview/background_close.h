#pragma once

#include <memory>

class QThread;

namespace pdf_backend {
class Document;
}

// Letting go of work off the window's thread: an open document, whose parsed objects, cache
// of parsed pages and renderer's state take tens of milliseconds to free, which a file switch
// would otherwise spend on the window's thread; and a thread that was asked to stop and is
// still inside a long step, which a closing window would otherwise wait for.
namespace gui {

// Closes `doc` and destroys it on a background thread; never waits. The caller hands over
// the only handle: nothing may use the document or a page of it any more. A failure to
// close is logged. Without an application object it is closed and destroyed at once.
// Window thread only.
void close_in_background(std::unique_ptr<pdf_backend::Document> doc);

// Waits until every document handed over so far is closed and destroyed, and ends the
// thread that did it. Runs by itself when the application object is destroyed.
void finish_background_closes();

// Lets `thread`, asked to stop already, end by itself: it leaves its parent, is deleted once
// it has finished, and is waited for and deleted when the application object is destroyed.
// It must touch nothing of its former owner. Window thread only.
void finish_in_background(QThread* thread);

}  // namespace gui
