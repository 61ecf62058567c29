#pragma once

#include <QByteArray>
#include <QString>

// The segments of a JPEG that a decoder needs, and nothing else.
//
// A JPEG carries beside its picture whatever its writer put into application segments
// (APP1 EXIF with the camera's owner and a thumbnail, APP2 ICC profiles and FlashPix data,
// APP13 IPTC captions, APP12 and APP15 notes, ...) and comments. None of it is drawn, all of
// it stays readable in a file that embeds the JPEG. What a decoder needs is kept: the frame,
// Huffman, arithmetic-coding and quantisation tables, restart interval, scans with their
// entropy-coded data, and of the application segments only the JFIF header (APP0, without
// its thumbnail) and Adobe's colour-transform flags (APP14), each cut to its fixed fields.
namespace sablepage {

struct CleanedJpeg {
  enum class Outcome {
    Unchanged,   // nothing to remove: `jpeg` is the input
    Cleaned,     // `jpeg` holds the same picture without the other segments
    Unreadable,  // the data is no JPEG a decoder can read: `reason` says why, `jpeg` is empty
  };
  Outcome outcome = Outcome::Unchanged;
  QByteArray jpeg;
  QString reason;
};

// `jpeg` with only the segments a decoder needs.
//
// The segments are walked as libjpeg walks them: after the start marker, bytes that begin
// no marker (stray bytes, a stuffed zero) are passed over, runs of fill bytes (0xFF) before
// a marker are one marker, a scan's entropy-coded data runs to the next marker that is no
// restart marker, and what follows the end marker is no part of the picture. Every byte
// that a decoder reads is kept as it was, so the decoded pixels are the same; the result
// is then read back with libjpeg, which must find no segment but those kept.
//
// Data that this walk cannot follow (a marker libjpeg refuses, a segment longer than the
// data) is handed to libjpeg whole: where libjpeg reads it, the picture's coefficients are
// written into a new JPEG of the same kind (baseline or progressive), without re-encoding
// the pixels; where libjpeg cannot read it either, the result is Unreadable.
CleanedJpeg clean_jpeg_segments(const QByteArray& jpeg);

}  // namespace sablepage
