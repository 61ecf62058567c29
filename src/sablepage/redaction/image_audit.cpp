/*
 * Gathers the raster images stored under a page by recursing through its resources and then
 * reading inline images from the content. One Collector serves both public functions: decoding
 * fills `result`, listing fills `listed`, and the shared walk gives both the same XObject order.
 * The set of seen images lasts for the whole walk, while the set of active Forms belongs to a
 * single path through it.
 */
#include "sablepage/redaction/image_audit.h"

#include "sablepage/_core/objects.h"
#include "sablepage/_core/page.h"
#include "sablepage/content/instructions.h"
#include "sablepage/images/codec.h"
#include "sablepage/images/geometry.h"

#include <QLoggingCategory>

#include <set>

namespace sablepage {

namespace {

Q_LOGGING_CATEGORY(lcImageAudit, "sablepage.redaction.image_audit")

// The state of one collection. Without `decode`, the image XObjects are listed in
// `listed` instead, and inline images are left alone.
class Collector {
 public:
  explicit Collector(bool decode = true) : decode_(decode) {}

  PageImages result;
  QList<QPDFObjectHandle> listed;

  void walk(QPDFObjectHandle owner, QPDFObjectHandle resources, int depth, const std::set<ObjectKey>& active) {
    QPDFObjectHandle xobjects = resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle::newNull();
    if (xobjects.isDictionary()) {
      for (const auto& entry : xobjects.ditems()) {
        QPDFObjectHandle xobject = entry.second;
        QPDFObjectHandle subtype;
        try {
          subtype = xobject.isStream() ? xobject.getDict().getKey("/Subtype") : xobject.getKey("/Subtype");
        } catch (const std::exception&) {
          // An entry whose subtype cannot be read is passed over without raising `undecodable`,
          // since nothing shows it to be an image.
          continue;
        }
        if (subtype.isNameAndEquals("/Image")) {
          take_image(xobject);
        } else if (subtype.isNameAndEquals("/Form") && xobject.isStream()) {
          const ObjectKey key = xobj_identity(xobject);
          // The page itself is depth 0, so with a limit of 2 a Form inside a Form is still entered
          // and a third level is not.
          if (active.count(key) || depth >= MAX_FORM_DEPTH) continue;
          // Copying the set keeps sibling branches independent: a Form listed by two others is
          // walked under each, and its inline images are taken both times.
          std::set<ObjectKey> inner = active;
          inner.insert(key);
          walk(xobject, form_resources(xobject, resources), depth + 1, inner);
        }
      }
    }

    if (!decode_) return;
    ContentInstructions content;
    try {
      content = parse_content(owner);
    } catch (const std::exception& e) {
      qCDebug(lcImageAudit, "Could not parse content stream for audit: %s", e.what());
      return;
    }
    for (const ContentInstruction& instruction : content) {
      if (!instruction.is_inline_image()) continue;
      try {
        result.images.append(decode_inline_image(instruction, resources));
      } catch (const std::exception& e) {
        ++result.undecodable;
        qCDebug(lcImageAudit, "Could not decode inline image for audit: %s", e.what());
      }
    }
  }

 private:
  void take_image(QPDFObjectHandle xobject) {
    // The key is recorded before decoding, so a failed image is not tried again when another
    // dictionary lists it.
    if (!seen_.insert(xobj_identity(xobject)).second) return;
    if (!decode_) {
      listed.append(xobject);
      return;
    }
    try {
      result.images.append(decode_image_xobject(xobject));
    } catch (const std::exception& e) {
      ++result.undecodable;
      qCDebug(lcImageAudit, "Could not decode embedded image for audit: %s", e.what());
    }
  }

  bool decode_;
  std::set<ObjectKey> seen_;
};

Collector collected(QPDFObjectHandle page, bool decode) {
  std::optional<QPDFObjectHandle> resources = inherited_page_attribute(page, "/Resources");
  Collector collector(decode);
  // An empty dictionary stands in for missing resources, so the walk still reaches the page's
  // inline images.
  collector.walk(page, resources && resources->isDictionary() ? *resources : QPDFObjectHandle::newDictionary(), 0, {});
  return collector;
}

}  // namespace

PageImages collect_page_images(QPDFObjectHandle page) { return std::move(collected(page, true).result); }

QList<QPDFObjectHandle> listed_page_images(QPDFObjectHandle page) { return std::move(collected(page, false).listed); }

// --- Page member: the images a page stores ---

PageImages Page::embedded_images() const { return collect_page_images(page_); }

}  // namespace sablepage
