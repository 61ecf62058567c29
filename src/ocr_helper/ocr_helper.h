#pragma once

// The detection helper: the program started with --ocr-helper. It keeps PDF work off the
// window's thread by answering requests on its standard streams, one JSON object per line
// in, one reply per line out:
//
//   ocr            recognise a scanned page (one at a time, in arrival order, in a worker
//                  process, so that text pages never wait for a recognition) and keep the
//                  recognised page under its cache key "<path>:<page>:<dpi>:<lang>"
//   detect         detect PII on a recognised page with the request's settings
//   search_manual  find "Also Redact" texts on a recognised page
//   detect_text    detect PII on a page's text layer (4 at a time, beside the reading; one
//                  marked "urgent": true, a page on show, goes ahead of the others and has
//                  a fifth thread of its own when the four are busy)
//   invalidate     forget a file (or every file), cancel  answer the queued "ocr" requests
//                  as "cancelled", shutdown  stop reading, get_status  the OCR queue's length
//
// Every request gets exactly one reply ("ok", "error" with the failure's text, or
// "cancelled"), except an "ocr" request still queued when the helper ends and one that a
// cancel catches as the OCR thread takes it. Only reply lines reach standard output;
// diagnostics go to standard error. A line that is not a JSON object within textutil's
// bounds gets no reply (its id cannot be read); a line longer than 16 MiB is answered with
// an error under the id "unknown". Only a string or a number is echoed as an id.
//
// The open documents and recognised pages are kept within a memory budget, least recently
// used first; a page let go is answered as a cache miss and recognised again when asked.
namespace ocr_helper {

// How much lower than the window the helper and its children run.
inline constexpr int HELPER_NICENESS = 5;

// Runs the helper until "shutdown", the end of standard input or a failed write to standard
// output (the reader is gone). Returns once the accepted "detect_text" requests have been
// answered and standard output is flushed; the caller then ends the process at once (other
// threads of the helper may still be busy and must not be waited for). Every child process
// the helper started (OCR runs, text-prefetch workers) is stopped before it returns.
void main();

}  // namespace ocr_helper
