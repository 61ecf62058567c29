#!/usr/bin/python3
"""Lays out the pages of PDF files with pdfminer.six and prints what our layout code must give.

Default mode: the positioned text of every page, analysed with LAParams(line_margin=0.5,
word_margin=0.1, char_margin=2.0, boxes_flow=None), the parameters the program uses, and
converted to words, white-space spans and lines as sablepage::textbox_from_layout converts
our own layout (rewritten here over pdfminer's layout tree). One JSON object per file and
line: {"file": path, "pages": [[line, ...], ...]}, each line a list of spans
[text, x0, top, x1, bottom, block_id, line_id] in the top-down layout frame.

--tree: the analysed layout tree itself, with --detect-vertical / --all-texts on top of
those parameters: {"file": path, "pages": [[item, ...], ...]} with the page's items in
order: ["box", "H" or "V", x0, y0, x1, y1, [line, ...]] for a text box, a line being
["line", "H" or "V", x0, y0, x1, y1, text]; a top-level line (white space only) as a line;
["figure", [item, ...]] with the figure's items (raw characters as ["char", text] unless
analysed); ["image"]. Vector graphics are left out.

Either way {"file": path, "error": message} when pdfminer cannot read the file or a page.

usage: layout_reference.py [--password PW] [--max-pages N] [--tree [--detect-vertical]
                           [--all-texts]] FILE...
"""
import argparse
import json
import math
import sys

from pdfminer.high_level import extract_pages
from pdfminer.layout import (LAParams, LTAnno, LTChar, LTFigure, LTImage, LTTextBox,
                             LTTextBoxVertical, LTTextLine, LTTextLineVertical)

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


def line_spans(line, block_id, line_id, h):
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
            rect = top_down(o.x0, o.y0, o.x1, o.y1, h)
        elif p is not None and q is not None and q.x0 > p.x1:
            rect = (p.x1, h - p.y1, q.x0, h - p.y0)
        elif p is not None:
            a = space_advance(getattr(p, "fontname", None), float(getattr(p, "size", 0.0) or 0.0))
            rect = (p.x1, h - p.y1, p.x1 + a, h - p.y0)
        else:
            rect = (0, 0, 0, 0)
        words.add(o.get_text(), rect)
    return words.take()


def figure_chars(figure, h, out):
    for o in figure:
        if isinstance(o, LTChar):
            rect = top_down(o.x0, o.y0, o.x1, o.y1, h)
            fs = float(getattr(o, "size", 0.0) or 0.0)
            out.append((o.get_text(), rect, fs if fs != 0 else rect[3] - rect[1]))
        elif isinstance(o, LTFigure):
            figure_chars(o, h, out)


def figure_lines(figure, h, block_start):
    chars = []
    figure_chars(figure, h, chars)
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


def page_lines(layout):
    h = float(layout.height)
    lines, block = [], 0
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
    return lines


def orientation(obj):
    return "V" if isinstance(obj, (LTTextBoxVertical, LTTextLineVertical)) else "H"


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
    convert = tree_items if args.tree else page_lines
    return [convert(layout) for layout in
            extract_pages(path, password=args.password, maxpages=args.max_pages, laparams=laparams)]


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
