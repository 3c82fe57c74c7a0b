#!/usr/bin/env python3
"""Writes the C example of each reference page to OUT_DIR/NAME.c, and the overview's host
program to OUT_DIR/quillon.cpp, so that they are compiled as written."""
import pathlib
import re
import sys


def example_of(page):
    text = page.read_text(encoding="utf-8")
    section = re.search(r"^## EXAMPLE\n(.*?)(?=^## |\Z)", text, re.M | re.S)
    if not section:
        sys.exit("%s: no EXAMPLE section" % page.name)
    blocks = re.findall(r"^```c\n(.*?)^```", section.group(1), re.M | re.S)
    if len(blocks) != 1:
        sys.exit("%s: the EXAMPLE section must hold exactly one C block, found %d" % (page.name, len(blocks)))
    return blocks[0]


def main():
    docs, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    for page in sorted(docs.glob("*.md")):
        if page.stem == "quillon":
            host = re.findall(r"^```cpp\n(.*?)^```", page.read_text(encoding="utf-8"), re.M | re.S)
            if len(host) != 1:
                sys.exit("%s: expected one C++ block, the host's main" % page.name)
            write(out / "quillon.cpp", page, host[0])
        else:
            write(out / (page.stem + ".c"), page, example_of(page))


def write(target, page, code):
    code = "/* From docs/%s; edit the page, not this file. */\n" % page.name + code
    # Rewritten only when changed, so that the build does not redo what it has.
    if not target.exists() or target.read_text(encoding="utf-8") != code:
        target.write_text(code, encoding="utf-8")


if __name__ == "__main__":
    main()
