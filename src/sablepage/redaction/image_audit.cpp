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

// The state of one collection.
class Collector {
 public:
  PageImages result;

  void walk(QPDFObjectHandle owner, QPDFObjectHandle resources, int depth, const std::set<ObjectKey>& active) {
    QPDFObjectHandle xobjects = resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle::newNull();
    if (xobjects.isDictionary()) {
      for (const auto& entry : xobjects.ditems()) {
        QPDFObjectHandle xobject = entry.second;
        QPDFObjectHandle subtype;
        try {
          subtype = xobject.isStream() ? xobject.getDict().getKey("/Subtype") : xobject.getKey("/Subtype");
        } catch (const std::exception&) {
          continue;
        }
        if (subtype.isNameAndEquals("/Image")) {
          decode_xobject(xobject);
        } else if (subtype.isNameAndEquals("/Form") && xobject.isStream()) {
          const ObjectKey key = xobj_identity(xobject);
          if (active.count(key) || depth >= MAX_FORM_DEPTH) continue;
          std::set<ObjectKey> inner = active;
          inner.insert(key);
          walk(xobject, form_resources(xobject, resources), depth + 1, inner);
        }
      }
    }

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
  void decode_xobject(QPDFObjectHandle xobject) {
    if (!seen_.insert(xobj_identity(xobject)).second) return;
    try {
      result.images.append(decode_image_xobject(xobject));
    } catch (const std::exception& e) {
      ++result.undecodable;
      qCDebug(lcImageAudit, "Could not decode embedded image for audit: %s", e.what());
    }
  }

  std::set<ObjectKey> seen_;
};

}  // namespace

PageImages collect_page_images(QPDFObjectHandle page) {
  std::optional<QPDFObjectHandle> resources = inherited_page_attribute(page, "/Resources");
  Collector collector;
  collector.walk(page, resources && resources->isDictionary() ? *resources : QPDFObjectHandle::newDictionary(), 0, {});
  return std::move(collector.result);
}

// --- Page member: the images a page stores ---

PageImages Page::embedded_images() const { return collect_page_images(page_); }

}  // namespace sablepage
