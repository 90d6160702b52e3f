#!/usr/bin/env python3
"""The search's scraping of an engine page, written with Python's re and gbk codec.

The reference of the scrape benchmark: for each page file given, the page is cut at its
first NUL, re-encoded from UTF-8 to GBK, the bold marks are removed, the hit count is taken
and the five columns are extracted, with the same delimiters in GBK bytes and the same
pattern (start, a lazy group, end; DOTALL and IGNORECASE). Only the work is timed, not the
interpreter's start-up or the reading of the file.

Usage: scrape_reference.py REPETITIONS PAGE...
Prints one line per page: path, median seconds, the hit count text, and the number of
entries in each of the five columns (so the caller can check that both did the same work).
"""

import re
import statistics
import sys
import time


def gbk(text):
    return text.encode("gbk")


FLAGS = re.DOTALL | re.IGNORECASE
HITS = re.compile(gbk("获得约 <strong>") + b"(.*?)" + b"</strong>", FLAGS)
COLUMNS = [
    re.compile(start + b"(.*?)" + end, FLAGS)
    for start, end in [
        (b'<span><a href="', b"\" target='_blank' onclick="),
        (b'<div class="introtext">', b"</div>"),
        (gbk("大小："), gbk(" 格式")),
        (gbk("格式："), gbk(" 时间")),
        (gbk("时间："), b"</div>"),
    ]
]


def scrape(page):
    text = page.split(b"\0", 1)[0]
    text = text.decode("utf-8", errors="replace").encode("gbk", errors="replace")
    text = text.replace(b"<B>", b"").replace(b"</B>", b"")
    found = HITS.search(text)
    hits = found.group(1) if found else b""
    # Like the program, a column without any match holds one empty entry.
    columns = [pattern.findall(text) or [b""] for pattern in COLUMNS]
    return hits, columns


def main():
    repetitions = int(sys.argv[1])
    for path in sys.argv[2:]:
        with open(path, "rb") as page_file:
            page = page_file.read()
        seconds = []
        for _ in range(repetitions):
            started = time.perf_counter()
            hits, columns = scrape(page)
            seconds.append(time.perf_counter() - started)
        counts = " ".join(str(len(column)) for column in columns)
        print(f"{path}\t{statistics.median(seconds):.6f}\t{hits.decode('ascii', 'replace')}\t{counts}")


if __name__ == "__main__":
    main()
