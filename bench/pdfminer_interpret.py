#!/usr/bin/python3
"""Times pdfminer.six's interpretation of every page of a PDF without layout analysis.

Parses the file and runs a PDFPageAggregator with laparams=None over all pages, as a
reference for the capture pass. Prints the seconds taken (imports excluded) and the
number of characters laid out: "<seconds> <chars>".

usage: pdfminer_interpret.py FILE
"""
import sys
import time

from pdfminer.converter import PDFPageAggregator
from pdfminer.layout import LTChar, LTFigure
from pdfminer.pdfdocument import PDFDocument
from pdfminer.pdfinterp import PDFPageInterpreter, PDFResourceManager
from pdfminer.pdfpage import PDFPage
from pdfminer.pdfparser import PDFParser


def count(container):
    n = 0
    for item in container:
        if isinstance(item, LTChar):
            n += 1
        elif isinstance(item, LTFigure):
            n += count(item)
    return n


def main():
    start = time.perf_counter()
    chars = 0
    with open(sys.argv[1], "rb") as f:
        doc = PDFDocument(PDFParser(f))
        rsrcmgr = PDFResourceManager()
        device = PDFPageAggregator(rsrcmgr, laparams=None)
        interpreter = PDFPageInterpreter(rsrcmgr, device)
        for page in PDFPage.create_pages(doc):
            interpreter.process_page(page)
            chars += count(device.get_result())
    print("%.6f %d" % (time.perf_counter() - start, chars))


if __name__ == "__main__":
    main()
