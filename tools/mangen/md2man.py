#!/usr/bin/env python3
"""Turns a page of docs/ into a man page of the section its title names.

Understands the small Markdown subset the pages use: a "# NAME(3)" title, "##"
sections, "###" subsections, paragraphs, "- " lists, fenced code blocks, pipe
tables, `code`, *italic*, **bold** and [text](target) links.
"""
import argparse
import re
import sys


def escape(text):
    """Escapes troff's special characters in running text."""
    text = text.replace("\\", "\\e")
    return text.replace("-", "\\-")


def inline(text):
    out = []
    pos = 0
    pattern = re.compile(r"`([^`]+)`|\*\*([^*]+)\*\*|\*([^*]+)\*|\[([^\]]+)\]\([^)]*\)")
    for m in pattern.finditer(text):
        out.append(escape(text[pos:m.start()]))
        code, bold, italic, link = m.groups()
        if code is not None:
            out.append("\\fB" + escape(code) + "\\fR")
        elif bold is not None:
            out.append("\\fB" + inline(bold) + "\\fR")
        elif italic is not None:
            out.append("\\fI" + inline(italic) + "\\fR")
        else:
            out.append(inline(link))
        pos = m.end()
    out.append(escape(text[pos:]))
    return "".join(out)


def line_safe(text):
    # A line that begins with a dot or an apostrophe would be read as a request.
    return "\\&" + text if text[:1] in (".", "'") else text


def cells(row):
    row = row.strip()
    if row.startswith("|"):
        row = row[1:]
    if row.endswith("|"):
        row = row[:-1]
    return [c.strip() for c in re.split(r"(?<!\\)\|", row)]


def convert(lines, version):
    out = []
    title = None
    i = 0
    paragraph = []

    def flush():
        if paragraph:
            out.append(".PP")
            out.append(line_safe(inline(" ".join(paragraph))))
            paragraph.clear()

    while i < len(lines):
        line = lines[i].rstrip("\n")
        stripped = line.strip()
        if stripped.startswith("```"):
            flush()
            out.append(".PP")
            out.append(".RS 4")
            out.append(".nf")
            i += 1
            while i < len(lines) and not lines[i].strip().startswith("```"):
                out.append(line_safe(escape(lines[i].rstrip("\n"))))
                i += 1
            out.append(".fi")
            out.append(".RE")
        elif stripped.startswith("# "):
            flush()
            m = re.match(r"#\s+(\S+)\((\d)\)", stripped)
            if not m:
                raise ValueError("the title must read '# NAME(SECTION)': " + stripped)
            title = m.group(1)
            out.append('.TH "%s" %s "" "Quillon %s" "Quillon Manual"' % (title.upper(), m.group(2), version))
            # Names and messages must not be broken at line ends.
            out.append(".nh")
            out.append(".ad l")
        elif stripped.startswith("## "):
            flush()
            out.append(".SH " + escape(stripped[3:].upper()))
        elif stripped.startswith("### "):
            flush()
            out.append(".SS " + inline(stripped[4:]))
        elif stripped.startswith("|"):
            flush()
            header = cells(stripped)
            i += 2  # the header and the |---| line
            while i < len(lines) and lines[i].strip().startswith("|"):
                row = cells(lines[i])
                out.append(".TP")
                out.append(line_safe(inline(row[0])))
                rest = [
                    "%s: %s" % (inline(h), inline(c)) if h and len(row) > 2 else inline(c)
                    for h, c in zip(header[1:], row[1:])
                    if c
                ]
                out.append(line_safe("\n.br\n".join(rest)))
                i += 1
            continue
        elif stripped.startswith("- "):
            flush()
            item = [stripped[2:]]
            while i + 1 < len(lines) and lines[i + 1].startswith("  ") and lines[i + 1].strip():
                i += 1
                item.append(lines[i].strip())
            out.append(".IP \\(bu 2")
            out.append(line_safe(inline(" ".join(item))))
        elif not stripped:
            flush()
        else:
            paragraph.append(stripped)
        i += 1
    flush()
    if title is None:
        raise ValueError("no '# NAME(SECTION)' title")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("page")
    parser.add_argument("output")
    parser.add_argument("--version", default="")
    args = parser.parse_args()
    with open(args.page, encoding="utf-8") as f:
        lines = f.readlines()
    try:
        text = convert(lines, args.version)
    except ValueError as e:
        sys.exit("%s: %s" % (args.page, e))
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
