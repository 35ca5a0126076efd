#!/usr/bin/env python3
"""Make a large Pages document for benchmarks from a small real one.

Reads index.xml of SOURCE.pages (a zip package), repeats the body
paragraphs (the sf:p elements inside the body's sf:text-storage, the one
that stands directly in the root element) until the XML reaches SIZE_MB
megabytes (10^6 bytes), and writes the result to OUT_PATH:

  OUT_PATH ending in .xml    the plain index.xml
  OUT_PATH ending in .pages  a zip package (deflate) holding the new
                             index.xml and every other member of SOURCE,
                             or only index.xml with --xml-only

The copies of all body paragraphs, in document order, are inserted as one
block right after the last body paragraph, as often as needed; everything
else of the document is kept byte for byte. Identifiers inside the copied
paragraphs are copied as they are.

Usage: make_large_document.py SOURCE.pages SIZE_MB OUT_PATH [--xml-only]
"""

import argparse
import re
import sys
import zipfile

# A tag, comment, PI, CDATA section or declaration; quoted values may hold '>'.
TOKEN = re.compile(
    rb"<!--.*?-->|<!\[CDATA\[.*?\]\]>|<\?.*?\?>|<!(?:[^>\"']|\"[^\"]*\"|'[^']*')*>"
    rb"|<(/?)([^\s/>]+)((?:[^>\"']|\"[^\"]*\"|'[^']*')*?)(/?)>",
    re.S)


def body_paragraphs(xml):
    """The (start, end) byte spans of the body paragraphs."""
    depth = 0
    storage_depth = None
    p_start = None
    p_depth = None
    spans = []
    for m in TOKEN.finditer(xml):
        name = m.group(2)
        if name is None:
            continue
        closing, empty = m.group(1) == b"/", m.group(4) == b"/"
        if closing:
            depth -= 1
            if p_start is not None and depth == p_depth and name == b"sf:p":
                spans.append((p_start, m.end()))
                p_start = None
            if storage_depth is not None and depth == storage_depth and name == b"sf:text-storage":
                return spans
            continue
        if storage_depth is None:
            if (name == b"sf:text-storage" and depth == 1
                    and re.search(rb"sf:kind\s*=\s*[\"']body[\"']", m.group(3))):
                storage_depth = depth
        elif name == b"sf:p" and p_start is None:
            if empty:
                spans.append((m.start(), m.end()))
            else:
                p_start, p_depth = m.start(), depth
        if not empty:
            depth += 1
    return spans


def enlarge(xml, target):
    spans = body_paragraphs(xml)
    if not spans:
        raise SystemExit("no body paragraphs found in index.xml")
    block = b"".join(xml[s:e] for s, e in spans)
    insert_at = spans[-1][1]
    missing = target - len(xml)
    copies = max(0, -(-missing // len(block)))
    return xml[:insert_at] + block * copies + xml[insert_at:]


def main(argv):
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n\n")[0],
        epilog=__doc__.split("\n\n", 1)[1],
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("source", metavar="SOURCE.pages", help="a Pages package (zip) holding index.xml")
    parser.add_argument("size_mb", metavar="SIZE_MB", type=float, help="the size of the XML to reach, in MB")
    parser.add_argument("out", metavar="OUT_PATH", help="the output: .xml or .pages")
    parser.add_argument("--xml-only", action="store_true",
                        help="a .pages output holds index.xml and no other member")
    args = parser.parse_args(argv)
    if not (args.out.endswith(".xml") or args.out.endswith(".pages")):
        parser.error("OUT_PATH must end in .xml or .pages")
    with zipfile.ZipFile(args.source) as src:
        xml = src.read("index.xml")
        big = enlarge(xml, int(args.size_mb * 1000 * 1000))
        if args.out.endswith(".xml"):
            with open(args.out, "wb") as f:
                f.write(big)
        else:
            with zipfile.ZipFile(args.out, "w", zipfile.ZIP_DEFLATED) as dst:
                dst.writestr("index.xml", big)
                if not args.xml_only:
                    for info in src.infolist():
                        if info.filename != "index.xml":
                            dst.writestr(info, src.read(info.filename))
    print(f"{args.out}: {len(big)} bytes of XML")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
