/*
 * Appends items to a page's arrays and links each into a container's child list by index, so
 * references survive growth of the arrays. A figure takes two steps: new_figure only stores it,
 * and attach_figure later places it after whatever its parent has gained meanwhile.
 */
#include "sablepage/text/miner/layout_items.h"

namespace sablepage::miner {

bool is_unmapped(const LTChar& c) {
  // The placeholder is the only text that starts so: no font maps a code to it.
  return c.text.startsWith(u"(cid:") && c.text == QStringLiteral("(cid:%1)").arg(c.cid);
}

std::uint32_t LTPage::add_char(int figure, LTChar ch) {
  const auto index = static_cast<std::uint32_t>(chars_.size());
  chars_.push_back(std::move(ch));
  children_of(figure).push_back({LTItem::Kind::Char, index});
  return index;
}

std::uint32_t LTPage::add_image(int figure, LTImage image) {
  const auto index = static_cast<std::uint32_t>(images_.size());
  images_.push_back(std::move(image));
  children_of(figure).push_back({LTItem::Kind::Image, index});
  return index;
}

std::uint32_t LTPage::new_figure(LTFigure figure) {
  const auto index = static_cast<std::uint32_t>(figures_.size());
  figures_.push_back(std::move(figure));
  return index;
}

void LTPage::attach_figure(int parent, std::uint32_t figure) {
  children_of(parent).push_back({LTItem::Kind::Figure, figure});
}

// The pointer leads into the container's child list, so the next item added there may invalidate
// it.
const LTItem* LTPage::last_child(int figure) const {
  const std::vector<LTItem>& items = figure < 0 ? children_ : figures_[figure].children;
  return items.empty() ? nullptr : &items.back();
}

}  // namespace sablepage::miner
