#pragma once

#include "sablepage/text/extraction/extraction.h"

namespace sablepage {

class Page;

// The positioned text of a page, read from its content streams: the native text behind
// Page::extract_text_box. Normally the page's result from the document's cache of parsed
// pages; once the document is marked dirty, from a parse of its current content (made
// once per change and shared by all pages). A page without a document, and a page number
// the document does not have, give an empty text box. Keeps nothing itself; failures of
// parsing or interpretation reach the caller.
TextBox extract_text_box_from_page(const Page& page);

}  // namespace sablepage
