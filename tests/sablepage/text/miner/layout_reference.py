#!/usr/bin/python3
"""Lays out the pages of PDF files with pdfminer.six and prints what our layout code must give.

Default mode: the positioned text of every page, analysed with LAParams(line_margin=0.5,
word_margin=0.1, char_margin=2.0, boxes_flow=None), the parameters the program uses, and
converted to words, white-space spans and lines as sablepage::textbox_from_layout converts
our own layout (rewritten here over pdfminer's layout tree), the characters of its lines
without area included. One JSON object per file and
line: {"file": path, "pages": [[line, ...], ...]}, each line a list of spans
[text, x0, top, x1, bottom, block_id, line_id] in the top-down layout frame.

Both lay out each writing direction of the page's own characters apart, as our analysis does:
the characters running left to right as displayed with pdfminer.six's analysis of the page,
every other direction with the same analysis in the frame where it runs left to right, after
the upright text, ordered by position.

--tree: the analysed layout tree itself, with --detect-vertical / --all-texts on top of
those parameters: {"file": path, "pages": [[item, ...], ...]} with the page's items in
order: ["box", "H" or "V", x0, y0, x1, y1, [line, ...]] for a text box, a line being
["line", "H" or "V", x0, y0, x1, y1, text]; a top-level line (white space only) as a line;
["turned", angle, [item, ...]] for each group of turned text, after the page's items;
["figure", [item, ...]] with the figure's items (raw characters as ["char", text] unless
analysed); ["image"]. Vector graphics are left out.

Either way {"file": path, "error": message} when pdfminer cannot read the file or a page.

usage: layout_reference.py [--password PW] [--max-pages N] [--tree [--detect-vertical]
                           [--all-texts]] FILE...
"""
import argparse
import copy
import json
import math
import sys

from pdfminer.converter import PDFPageAggregator
from pdfminer.pdfinterp import PDFPageInterpreter, PDFResourceManager
from pdfminer.pdfpage import PDFPage
from pdfminer.layout import (LAParams, LTAnno, LTChar, LTFigure, LTImage, LTPage, LTTextBox,
                             LTTextBoxVertical, LTTextLine, LTTextLineVertical)
from pdfminer.utils import apply_matrix_pt, mult_matrix

BUCKET = 4.0


def is_blank(text):
    return text.strip() == ""


def top_down(x0, y0, x1, y1, h):
    return (x0, h - y1, x1, h - y0)


def space_advance(font_name, font_size):
    name = (font_name or "").lower()
    if "courier" in name or "mono" in name:
        w = 600
    elif "times" in name or "serif" in name or "roman" in name:
        w = 250
    elif "zapfdingbats" in name or "dingbat" in name:
        w = 278
    elif "symbol" in name:
        w = 250
    else:
        w = 278
    return font_size * w / 1000.0


class Words:
    """Runs of non-blank texts become one word span; blank texts are spans of their own."""

    def __init__(self, block_id, line_id):
        self.ids = (block_id, line_id)
        self.spans = []
        self.word = ""
        self.box = [0.0, 0.0, 0.0, 0.0]

    def put(self, text, rect):
        self.spans.append([text, *rect, *self.ids])

    def end_word(self):
        if self.word:
            self.put(self.word, tuple(self.box))
            self.word = ""

    def add(self, text, rect):
        if is_blank(text):
            self.end_word()
            self.put(text, rect)
            return
        if self.word:
            self.box = [min(self.box[0], rect[0]), min(self.box[1], rect[1]),
                        max(self.box[2], rect[2]), max(self.box[3], rect[3])]
        else:
            self.box = list(rect)
        self.word += text

    def take(self):
        self.end_word()
        return self.spans


def line_spans(line, block_id, line_id, h, to_display=None):
    """to_display maps a box (x0, y0, x1, y1, y up) of the line's frame to the top-down page."""
    td = to_display or (lambda x0, y0, x1, y1: top_down(x0, y0, x1, y1, h))
    items = [o for o in line if isinstance(o, (LTChar, LTAnno))]
    prev, nxt = [None] * len(items), [None] * len(items)
    last = None
    for i, o in enumerate(items):
        prev[i] = last
        if isinstance(o, LTChar):
            last = o
    last = None
    for i in range(len(items) - 1, -1, -1):
        nxt[i] = last
        if isinstance(items[i], LTChar):
            last = items[i]
    words = Words(block_id, line_id)
    for i, o in enumerate(items):
        p, q = prev[i], nxt[i]
        if isinstance(o, LTChar):
            rect = td(o.x0, o.y0, o.x1, o.y1)
        elif p is not None and q is not None and q.x0 > p.x1:
            rect = td(p.x1, p.y0, q.x0, p.y1)
        elif p is not None:
            a = space_advance(getattr(p, "fontname", None), float(getattr(p, "size", 0.0) or 0.0))
            rect = td(p.x1, p.y0, p.x1 + a, p.y1)
        else:
            rect = (0, 0, 0, 0)
        words.add(o.get_text(), rect)
    return words.take()


def figure_chars(figure, h, out):
    """Characters by writing direction; turned ones boxed in their own frame, y negated."""
    for o in figure:
        if isinstance(o, LTChar):
            angle = writing_angle(o)
            if angle == 0:
                rect = top_down(o.x0, o.y0, o.x1, o.y1, h)
                fs = float(getattr(o, "size", 0.0) or 0.0)
                out.setdefault(0, []).append((o.get_text(), rect, fs if fs != 0 else rect[3] - rect[1]))
            else:
                x0, y0, x1, y1 = turned_box(o, angle)
                out.setdefault(angle, []).append((o.get_text(), (x0, -y1, x1, -y0), y1 - y0))
        elif isinstance(o, LTFigure):
            figure_chars(o, h, out)


def figure_lines(figure, h, block_start):
    by_angle = {}
    figure_chars(figure, h, by_angle)
    lines = []
    for angle in sorted(by_angle):
        found = lines_by_baseline(by_angle[angle], block_start + len(lines))
        if angle != 0:
            back = unturned_frame(angle)
            for spans in found:
                for span in spans:
                    x0, t0, x1, t1 = span[1:5]
                    bx0, by0, bx1, by1 = box_through(back, x0, -t1, x1, -t0)
                    span[1:5] = top_down(bx0, by0, bx1, by1, h)
        lines.extend(found)
    return lines


def lines_by_baseline(chars, block_start):
    groups, refs, buckets, max_ref_fs = [], [], {}, 0.0
    for entry in chars:
        b, fs = entry[1][3], entry[2]
        t = 0.5 * max(max_ref_fs, fs)
        chosen = None
        for k in range(math.floor((b - t) / BUCKET), math.floor((b + t) / BUCKET) + 1):
            for g in buckets.get(k, ()):
                if chosen is not None and g >= chosen:
                    continue
                if abs(b - refs[g][0]) <= 0.5 * max(fs, refs[g][1]):
                    chosen = g
        if chosen is not None:
            groups[chosen].append(entry)
            continue
        buckets.setdefault(math.floor(b / BUCKET), []).append(len(groups))
        groups.append([entry])
        refs.append((b, fs))
        max_ref_fs = max(max_ref_fs, fs)
    lines = []
    for k, group in enumerate(groups):
        group.sort(key=lambda e: e[1][0])
        words = Words(block_start + k, 0)
        prev = None
        for text, rect, _ in group:
            if prev is not None and not is_blank(text):
                gap = rect[0] - prev[2]
                if gap > 2 * max(prev[2] - prev[0], rect[2] - rect[0], 1.0) and words.word:
                    words.end_word()
                    words.put(" ", (prev[2], rect[1], rect[0], rect[3]))
            words.add(text, rect)
            prev = rect
        spans = words.take()
        if spans:
            lines.append(spans)
    return lines


def page_lines(page):
    layout, turned = page
    h = float(layout.height)
    lines, block, without_area = [], 0, []
    for item in layout:
        if isinstance(item, LTTextBox):
            for line_id, line in enumerate(item):
                if isinstance(line, LTTextLine):
                    spans = line_spans(line, block, line_id, h)
                    if spans:
                        lines.append(spans)
            block += 1
        elif isinstance(item, LTFigure):
            fig = figure_lines(item, h, block)
            lines.extend(fig)
            block += len(fig) + 1
        elif isinstance(item, LTTextLine) and (item.width <= 0 or item.height <= 0):
            without_area.extend(o for o in item if isinstance(o, LTChar))
    # Text drawn without area, which pdfminer leaves out of its text boxes and every other
    # extractor reads: rebuilt by baseline as figures are, lines of white space alone dropped.
    found = figure_lines(without_area, h, block)
    lines.extend(spans for spans in found if not all(is_blank(span[0]) for span in spans))
    block += len(found)
    for angle, group in turned:
        back = unturned_frame(angle)

        def to_display(x0, y0, x1, y1, back=back):
            x0, y0, x1, y1 = box_through(back, x0, y0, x1, y1)
            return top_down(x0, y0, x1, y1, h)

        for item in group:
            if isinstance(item, LTTextBox):
                for line_id, line in enumerate(item):
                    if isinstance(line, LTTextLine):
                        spans = line_spans(line, block, line_id, h, to_display)
                        if spans:
                            lines.append(spans)
                block += 1
    return lines


# ---- writing direction: the characters of the page that do not run left to right as
# displayed, grouped by direction and laid out in the frame where they do.

def writing_angle(ch):
    a, b = ch.matrix[0], ch.matrix[1]
    if b == 0 and a > 0 or a == 0 and b == 0:
        return 0
    deg = math.degrees(math.atan2(b, a))
    if deg < 0:
        deg += 360.0
    quarter = round(deg / 90.0) * 90.0
    if abs(deg - quarter) < 0.01:
        return int(quarter) % 360
    return int(math.floor(deg + 0.5)) % 360


def turned_frame(angle):
    fixed = {0: (1, 0, 0, 1, 0, 0), 90: (0, -1, 1, 0, 0, 0), 180: (-1, 0, 0, -1, 0, 0),
             270: (0, 1, -1, 0, 0, 0)}
    if angle in fixed:
        return fixed[angle]
    r = math.radians(angle)
    return (math.cos(r), -math.sin(r), math.sin(r), math.cos(r), 0, 0)


def unturned_frame(angle):
    a, b, c, d, _, _ = turned_frame(angle)
    return (a, c, b, d, 0, 0)


def turned_box(ch, angle):
    turn = turned_frame(angle)
    if angle % 90 == 0:
        return box_through(turn, ch.x0, ch.y0, ch.x1, ch.y1)
    return box_through(mult_matrix(ch.matrix, turn), *ch.glyph_box)


def box_through(m, x0, y0, x1, y1):
    pts = [apply_matrix_pt(m, p) for p in ((x0, y0), (x1, y0), (x0, y1), (x1, y1))]
    return (min(p[0] for p in pts), min(p[1] for p in pts),
            max(p[0] for p in pts), max(p[1] for p in pts))


_char_init = LTChar.__init__


def _char_init_keeping_glyph_box(self, matrix, font, fontsize, scaling, rise, text, textwidth,
                                 textdisp, *args, **kwargs):
    """Keeps the glyph's corners before its matrix, computed as the reference computes them."""
    _char_init(self, matrix, font, fontsize, scaling, rise, text, textwidth, textdisp, *args, **kwargs)
    if font.is_vertical():
        vx, vy = textdisp
        vx = fontsize * 0.5 if vx is None else vx * fontsize * .001
        vy = (1000 - vy) * fontsize * .001
        self.glyph_box = (-vx, vy + rise + self.adv, -vx + fontsize, vy + rise)
    else:
        descent = font.get_descent() * fontsize
        self.glyph_box = (0, descent + rise, self.adv, descent + rise + fontsize)


LTChar.__init__ = _char_init_keeping_glyph_box


def analyse(raw, laparams):
    """The raw page analysed: (upright layout, [(angle, turned layout), ...])."""
    groups = {}
    upright = LTPage(raw.pageid, raw.bbox, raw.rotate)
    for o in raw:
        angle = writing_angle(o) if isinstance(o, LTChar) else 0
        if angle == 0:
            upright.add(o)
        else:
            groups.setdefault(angle, []).append(o)
    upright.analyze(laparams)
    placed = []
    for angle in sorted(groups):
        members = groups[angle]
        turn = turned_frame(angle)
        page = LTPage(raw.pageid, box_through(turn, *raw.bbox), raw.rotate)
        for ch in members:
            c = copy.copy(ch)
            was_width = c.size == c.width and c.size != c.height
            c.set_bbox(turned_box(ch, angle))
            c.size = c.width if was_width else c.height
            page.add(c)
        page.analyze(laparams)
        top = max(ch.y1 for ch in members)
        left = min(ch.x0 for ch in members)
        placed.append((-top, left, len(placed), angle, page))
    placed.sort(key=lambda p: p[:3])
    return upright, [(p[3], p[4]) for p in placed]


def orientation(obj):
    return "V" if isinstance(obj, (LTTextBoxVertical, LTTextLineVertical)) else "H"


def tree_page(page):
    layout, turned = page
    items = tree_items(layout)
    for angle, group in turned:
        items.append(["turned", angle, tree_items(group)])
    return items


def tree_items(container):
    items = []
    for o in container:
        if isinstance(o, LTTextBox):
            items.append(["box", orientation(o), o.x0, o.y0, o.x1, o.y1, tree_items(o)])
        elif isinstance(o, LTTextLine):
            items.append(["line", orientation(o), o.x0, o.y0, o.x1, o.y1, o.get_text()])
        elif isinstance(o, LTFigure):
            items.append(["figure", tree_items(o)])
        elif isinstance(o, LTImage):
            items.append(["image"])
        elif isinstance(o, LTChar):
            items.append(["char", o.get_text()])
    return items


def dump(path, args):
    laparams = LAParams(line_margin=0.5, word_margin=0.1, char_margin=2.0, boxes_flow=None,
                        detect_vertical=args.detect_vertical, all_texts=args.all_texts)
    convert = tree_page if args.tree else page_lines
    return [convert(analyse(raw, laparams)) for raw in raw_pages(path, args.password, args.max_pages)]


def raw_pages(path, password, maxpages):
    """The pages as drawn, not analysed (extract_pages always analyses)."""
    with open(path, "rb") as fp:
        rsrcmgr = PDFResourceManager(caching=True)
        device = PDFPageAggregator(rsrcmgr, laparams=None)
        interpreter = PDFPageInterpreter(rsrcmgr, device)
        for page in PDFPage.get_pages(fp, maxpages=maxpages, password=password, caching=True):
            interpreter.process_page(page)
            yield device.get_result()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--password", default="")
    parser.add_argument("--max-pages", type=int, default=0)
    parser.add_argument("--tree", action="store_true")
    parser.add_argument("--detect-vertical", action="store_true")
    parser.add_argument("--all-texts", action="store_true")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    for path in args.files:
        try:
            record = {"file": path, "pages": dump(path, args)}
        except Exception as e:  # noqa: BLE001 -- any failure means "cannot read"
            record = {"file": path, "error": repr(e)[:300]}
        sys.stdout.write(json.dumps(record) + "\n")


if __name__ == "__main__":
    main()
