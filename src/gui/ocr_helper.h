#pragma once

// The detection helper: the program started with --ocr-helper. It keeps PDF work off the
// window's thread by answering requests on its standard streams, one JSON object per line
// in, one reply per line out:
//
//   ocr            recognise a scanned page (one at a time, in arrival order) and keep the
//                  recognised page under its cache key "<path>:<page>:<dpi>:<lang>"
//   detect         detect PII on a recognised page with the request's settings
//   search_manual  find "Also Redact" texts on a recognised page
//   detect_text    detect PII on a page's text layer (4 at a time, beside the reading)
//   invalidate     forget a file (or every file), cancel  answer the queued "ocr" requests
//                  as "cancelled", shutdown  stop reading, get_status  the OCR queue's length
//
// Every request gets exactly one reply ("ok", "error" with the failure's text, or
// "cancelled"), except an "ocr" request still queued when the helper ends and one that a
// cancel catches as the OCR thread takes it. Only reply lines reach standard output;
// diagnostics go to standard error.
namespace gui::ocr_helper {

// Runs the helper until "shutdown", the end of standard input or a failed write to standard
// output (the reader is gone). Returns once the accepted "detect_text" requests have been
// answered and standard output is flushed; the caller then ends the process at once (other
// threads of the helper may still be busy and must not be waited for). Every child process
// the helper started (OCR runs, text-prefetch workers) is stopped before it returns.
void main();

}  // namespace gui::ocr_helper
