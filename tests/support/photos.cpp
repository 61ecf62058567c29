/*
 * Builds JPEG byte strings for tests: a generated picture is encoded once, and handmade segments
 * are then spliced in as raw bytes. The EXIF, Photoshop and comment payloads all pass through one
 * segment writer, which adds the length and throws when a payload is too big. Splicing looks only
 * at the start and end markers and decodes nothing, so the encoded picture data stays byte for
 * byte the same.
 */
#include "support/photos.h"

#include <QBuffer>
#include <QColor>
#include <QImageWriter>
#include <QPainter>

#include <stdexcept>

namespace testsupport {

namespace {

// A big-endian TIFF header and one IFD with the Artist tag (0x013B, ASCII) set to `artist`.
QByteArray exif_payload(const QByteArray& artist) {
  QByteArray tiff("MM\x00\x2A\x00\x00\x00\x08", 8);
  const QByteArray text = artist + '\0';
  auto be16 = [](int v) {
    QByteArray out;
    return out.append(char(v >> 8)).append(char(v & 0xFF));
  };
  auto be32 = [&](qint64 v) { return be16(int(v >> 16)) + be16(int(v & 0xFFFF)); };
  tiff += be16(1);                                          // one entry
  // The size counts the closing NUL. The offset 8 + 2 + 12 + 4 = 26 runs from the TIFF header, so
  // the "Exif" prefix must stay out of `tiff`.
  tiff += be16(0x013B) + be16(2) + be32(text.size()) + be32(8 + 2 + 12 + 4);
  tiff += be32(0);                                          // no next IFD
  tiff += text;
  return QByteArray("Exif\x00\x00", 6) + tiff;
}

}  // namespace

QByteArray jpeg_segment(unsigned char marker, const QByteArray& payload) {
  // The length field counts its own two bytes but not the marker, so a payload may hold at most
  // 65533 bytes.
  const int length = int(payload.size()) + 2;
  if (length > 0xFFFF) throw std::invalid_argument("JPEG segment too long");
  QByteArray out;
  out.append(char(0xFF)).append(char(marker)).append(char(length >> 8)).append(char(length & 0xFF));
  return out + payload;
}

QByteArray after_start_marker(const QByteArray& jpeg, const QByteArray& bytes) {
  if (!jpeg.startsWith("\xFF\xD8")) throw std::invalid_argument("not a JPEG");
  return jpeg.left(2) + bytes + jpeg.mid(2);
}

QByteArray exif_segment(const QString& artist) { return jpeg_segment(0xE1, exif_payload(artist.toUtf8())); }

QImage test_picture(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image.setPixelColor(x, y, QColor((x * 255) / width, (y * 255) / height, 120));
  }
  QPainter painter(&image);
  painter.fillRect(width / 4, height / 4, width / 2, height / 2, QColor(250, 220, 40));
  return image;
}

QByteArray plain_jpeg(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(90);
  if (!writer.write(image)) throw std::runtime_error("JPEG could not be written: " + writer.errorString().toStdString());
  return bytes;
}

QByteArray with_planted_metadata(const QByteArray& jpeg, const QString& value) {
  if (!jpeg.startsWith("\xFF\xD8") || !jpeg.endsWith("\xFF\xD9")) throw std::invalid_argument("not a whole JPEG");
  const QByteArray text = value.toUtf8();
  // The Photoshop literal is split because "\x00" would otherwise swallow the hex digits "8B"
  // after it; 20 is 13 + 1 + 4 + 2 bytes, NUL included.
  const QByteArray head = jpeg_segment(0xE1, exif_payload(text)) +
                          jpeg_segment(0xED, QByteArray("Photoshop 3.0\x00" "8BIM\x04\x04", 20) + "caption " + text) +
                          jpeg_segment(0xFE, "taken by " + text);
  const QByteArray body = jpeg.mid(2, jpeg.size() - 4);
  return jpeg.left(2) + head + body + jpeg_segment(0xFE, "owner " + text) + "\xFF\xD9" + "appended " + text;
}

}  // namespace testsupport
