/*
 * Takes a page's text box from a live session when its document is dirty, otherwise from the
 * page's own session; without a document it is empty.
 */
#include "sablepage/text/page_text.h"

#include "sablepage/_core/page.h"
#include "sablepage/text/miner_session.h"

namespace sablepage {

TextBox extract_text_box_from_page(const Page& page) {
  const PdfPtr& pdf = page.pikepdf_pdf();
  if (!pdf) return {};
  if (is_dirty(pdf.get())) return live_session_for(pdf)->page_result(page.number())->text_box;
  return page.miner_session()->page_result(page.number())->text_box;
}

}  // namespace sablepage
