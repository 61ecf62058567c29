#!/usr/bin/python3
"""Times pdfminer.six's extract_pages over every page of a PDF with the program's layout parameters.

LAParams(line_margin=0.5, word_margin=0.1, char_margin=2.0, boxes_flow=None), everything
else at its default. Prints the seconds taken (imports excluded) and the number of pages
and text boxes laid out: "<seconds> <pages> <boxes>".

usage: pdfminer_extract_pages.py FILE
"""
import sys
import time

from pdfminer.high_level import extract_pages
from pdfminer.layout import LAParams, LTTextBox


def main():
    start = time.perf_counter()
    laparams = LAParams(line_margin=0.5, word_margin=0.1, char_margin=2.0, boxes_flow=None)
    pages = boxes = 0
    for layout in extract_pages(sys.argv[1], laparams=laparams):
        pages += 1
        boxes += sum(1 for item in layout if isinstance(item, LTTextBox))
    print("%.6f %d %d" % (time.perf_counter() - start, pages, boxes))


if __name__ == "__main__":
    main()
