#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// JPEG photos as cameras and editors write them: the picture, and around it segments that
// describe it (EXIF with the photographer's name, IPTC, comments), for tests of what an
// output keeps of an image besides its pixels.
namespace testsupport {

// A small colourful picture of `width` x `height`, the same every time.
QImage test_picture(int width = 48, int height = 32);

// `image` as a baseline JPEG of quality 90, with no segment but those the picture needs
// (JFIF, tables, frame, scan).
QByteArray plain_jpeg(const QImage& image);

// `jpeg` with `value` planted where a photo carries text that is not drawn: an APP1 EXIF
// segment whose Artist tag holds it, an APP13 Photoshop/IPTC segment and a comment right
// after the start marker, a second comment between the scan and the end marker, and a few
// bytes written after the end marker. Removing exactly those gives `jpeg` back.
QByteArray with_planted_metadata(const QByteArray& jpeg, const QString& value);

// One JPEG segment: the marker (0xE2 for APP2, 0xFE for a comment, ...), its length and
// `payload`.
QByteArray jpeg_segment(unsigned char marker, const QByteArray& payload);

// `jpeg` with `bytes` put right after its start marker.
QByteArray after_start_marker(const QByteArray& jpeg, const QByteArray& bytes);

// An APP1 EXIF segment whose Artist tag holds `artist`.
QByteArray exif_segment(const QString& artist);

}  // namespace testsupport
