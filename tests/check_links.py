#!/usr/bin/env python3
"""Checks that every relative link of the README and of the pages under docs/ and examples/
leads somewhere: to a file or folder that exists and, with a "#part", to a heading of that
page (named as the usual Markdown renderers name them).

Usage: check_links.py SOURCE_DIR [PAGE...]   (default: README.md, docs/**/*.md, examples/**/*.md)
"""
import pathlib
import re
import sys

LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
FENCE = re.compile(r"^\s*(```|~~~)")


def prose(text):
    """The page without its fenced code blocks and inline code, where links are not links."""
    lines, inside = [], False
    for line in text.splitlines():
        if FENCE.match(line):
            inside = not inside
            lines.append("")
            continue
        lines.append("" if inside else re.sub(r"`[^`]*`", "``", line))
    return lines


def anchor(heading):
    """A heading's anchor: lower case, punctuation dropped, blanks made hyphens."""
    text = re.sub(r"`([^`]*)`", r"\1", heading.strip())
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = re.sub(r"[^\w\- ]", "", text.lower())
    return text.replace(" ", "-")


def anchors(page, cache={}):
    if page not in cache:
        found, seen = set(), {}
        inside = False
        for line in page.read_text(encoding="utf-8").splitlines():
            if FENCE.match(line):
                inside = not inside
                continue
            m = None if inside else re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
            if m:
                base = anchor(m.group(1))
                n = seen.get(base, 0)
                seen[base] = n + 1
                found.add(base if n == 0 else "%s-%d" % (base, n))
        cache[page] = found
    return cache[page]


def check(root, page):
    problems = []
    for number, line in enumerate(prose(page.read_text(encoding="utf-8")), 1):
        for m in LINK.finditer(line):
            target = m.group(1)
            if re.match(r"^[a-zA-Z][a-zA-Z0-9+.-]*:", target):
                continue  # an address with a scheme: not ours to check offline
            path, _, part = target.partition("#")
            where = (page.parent / path).resolve() if path else page
            place = "%s:%d: %s" % (page.relative_to(root), number, target)
            if not where.exists():
                problems.append(place + ": no such file")
            elif part and where.is_file() and where.suffix == ".md" and part not in anchors(where):
                problems.append(place + ": no heading #" + part)
    return problems


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    pages = [root / p for p in sys.argv[2:]] or (
        [root / "README.md"] + sorted(root.glob("docs/**/*.md")) + sorted(root.glob("examples/**/*.md")))
    problems, links = [], 0
    for page in pages:
        links += sum(len(LINK.findall(line)) for line in prose(page.read_text(encoding="utf-8")))
        problems += check(root, page)
    for p in problems:
        print(p)
    if problems:
        return 1
    print("%d links in %d pages lead where they say" % (links, len(pages)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
