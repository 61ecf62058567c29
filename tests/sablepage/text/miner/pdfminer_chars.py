#!/usr/bin/python3
"""Prints every character that pdfminer.six lays out on the pages of PDF files.

One JSON object per file and line: {"file": path, "pages": [[char, ...], ...]} with each
char as [text, x0, y0, x1, y1, fontname, size, adv], in drawing order and walking into
figures where they stand; or {"file": path, "error": message} when pdfminer cannot read
the file or lay out one of its pages. The interpretation runs without layout analysis
(PDFPageAggregator with laparams=None).

usage: pdfminer_chars.py [--password PW] [--max-pages N] FILE...
"""
import argparse
import json
import sys

from pdfminer.converter import PDFPageAggregator
from pdfminer.layout import LTChar, LTFigure
from pdfminer.pdfdocument import PDFDocument
from pdfminer.pdfinterp import PDFPageInterpreter, PDFResourceManager
from pdfminer.pdfpage import PDFPage
from pdfminer.pdfparser import PDFParser


def collect(container, out):
    for item in container:
        if isinstance(item, LTChar):
            out.append([item.get_text(), item.x0, item.y0, item.x1, item.y1,
                        str(item.fontname), item.size, item.adv])
        elif isinstance(item, LTFigure):
            collect(item, out)


def dump(path, password, max_pages):
    with open(path, "rb") as f:
        doc = PDFDocument(PDFParser(f), password=password)
        rsrcmgr = PDFResourceManager()
        device = PDFPageAggregator(rsrcmgr, laparams=None)
        interpreter = PDFPageInterpreter(rsrcmgr, device)
        pages = []
        for number, page in enumerate(PDFPage.create_pages(doc)):
            if number >= max_pages:
                break
            interpreter.process_page(page)
            chars = []
            collect(device.get_result(), chars)
            pages.append(chars)
        return pages


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--password", default="")
    parser.add_argument("--max-pages", type=int, default=1 << 30)
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    for path in args.files:
        try:
            record = {"file": path, "pages": dump(path, args.password, args.max_pages)}
        except Exception as e:  # noqa: BLE001 -- any failure means "cannot read"
            record = {"file": path, "error": repr(e)[:300]}
        sys.stdout.write(json.dumps(record) + "\n")


if __name__ == "__main__":
    sys.setrecursionlimit(400)
    main()
