#!/usr/bin/python3
"""Rebuilds Quillon/word2pyjc_table.inc, the pinyin initial of every ideograph U+4E00..U+9FA5.

Where the letters come from
    pinyin_dict.go of Debian's golang-github-mozillazg-go-pinyin-dev (built from 0.19.0+ds.1),
    a map from code point to its readings, most common reading first (MIT licence,
    copyright 2016 mozillazg). The package is needed only to regenerate; the generated file
    is committed.

How a letter is chosen, in order of precedence (every class is listed below in full)
    1. U_POINTS      U at exactly these 39 code points. Callers match on it, and since no
                     pinyin syllable begins with U it appears nowhere else.
    2. EDGES         the table's first and last twelve letters are fixed; where they differ
                     from the source's first reading they win (丂 Y from yú, 丆 M, 龜 Q from qiū).
    3. TELLING       characters whose letter callers know by heart, mostly the reading the
                     table has always held rather than the source's first one (行 H, not X).
    4. NO_READING    code points the source has no reading for, with the letter of the
                     conventional reading and why.
    5. Otherwise the initial of the source's first reading: tone marks are dropped, so a
       reading that begins with a vowel gives A, E or O (ê, ế, ề give E) and the syllabic
       nasals ḿ, ń, ň, ǹ give M and N. Standard spelling never begins a syllable with
       i, u or ü (it writes yi, wu, yu); should the source ever do so, the letter of the
       standard spelling (Y, W, Y) is taken, so I and V never appear.

Usage
    generate.py                 rewrite the committed table from the installed package
    generate.py --check         regenerate into a temporary file and compare (exit 0 same,
                                1 different, 77 when the package is not installed)
    generate.py --source FILE --output FILE
"""

import argparse
import os
import re
import sys
import tempfile
import unicodedata

FIRST = 0x4E00
LAST = 0x9FA5
COUNT = LAST - FIRST + 1  # 20902

DEFAULT_SOURCE = "/usr/share/gocode/src/github.com/mozillazg/go-pinyin/pinyin_dict.go"
HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_OUTPUT = os.path.normpath(os.path.join(HERE, "..", "..", "Quillon", "word2pyjc_table.inc"))
SKIP = 77
PER_LINE = 64

U_POINTS = (
    0x5C57, 0x5F9A, 0x658F, 0x66E2, 0x6711, 0x685B, 0x6B5A, 0x6BDC, 0x6BDD, 0x6BEE,
    0x6D1C, 0x70EA, 0x7111, 0x713D, 0x71DE, 0x7677, 0x76BC, 0x794D, 0x7A25, 0x8002,
    0x8041, 0x8063, 0x8248, 0x8312, 0x848A, 0x84DE, 0x85D4, 0x8672, 0x874A, 0x88B0,
    0x8D18, 0x8EBC, 0x8FAA, 0x9342, 0x93BC, 0x9422, 0x95E7, 0x973B, 0x9D91,
)

PREFIX = "YDYQSXMWZSSX"  # U+4E00..U+4E0B
SUFFIX = "GKQQBGYCHJXY"  # U+9F9A..U+9FA5

TELLING = {
    0x4E00: "Y",  # 一
    0x4E01: "D",  # 丁
    0x4E02: "Y",  # 丂 yú (source first: kǎo)
    0x4E03: "Q",  # 七
    0x4E07: "W",  # 万
    0x4E2D: "Z",  # 中
    0x6587: "W",  # 文
    0x957F: "Z",  # 长 zhǎng, not cháng
    0x884C: "H",  # 行 háng, not xíng (source first: xíng)
    0x671D: "C",  # 朝 cháo, not zhāo
    0x66FE: "C",  # 曾 céng, not zēng
    0x9FA5: "Y",  # 龥
}

# Compound unit characters, read as two syllables, so the source gives no single reading.
# The letter is that of the first syllable; the unit is the one Unihan's kDefinition names
# and the first syllable agrees with Unihan's kCantonese reading (Debian's unicode-data).
NO_READING = {
    0x5159: "S",  # 兙 shíkè, decagram (sap6 = 十)
    0x5161: "B",  # 兡 bǎikè, hectogram (baak3 = 百)
    0x55E7: "J",  # 嗧 jiālún, gallon (gaa1 = 加)
    0x74E7: "S",  # 瓧 shíwǎ, decagram (sap6 = 十)
    0x74F0: "F",  # 瓰 fēnwǎ, decigram (fan1 = 分)
    0x74F1: "H",  # 瓱 háowǎ, milligram (hou4 = 毫)
    0x74FC: "L",  # 瓼 lǐwǎ (lei5 = 里)
    0x7505: "L",  # 甅 líwǎ, centigram (lei4 = 厘)
}
# U+685B 桛 and U+70EA 烪 have no reading either; they are in U_POINTS.

ALLOWED = set("ABCDEFGHJKLMNOPQRSTUWXYZ")
STANDARD_SPELLING = {"I": "Y", "U": "W", "V": "Y"}  # ü decomposes to u; v is its ASCII stand-in

ENTRY = re.compile(r'^\s*0x([0-9A-Fa-f]+):\s*"([^"]*)",\s*$')

LICENCE = """\
// Letters derived from pinyin_dict.go of go-pinyin, Copyright (c) 2016 mozillazg, under the
// MIT licence:
//   Permission is hereby granted, free of charge, to any person obtaining a copy of this
//   software and associated documentation files (the "Software"), to deal in the Software
//   without restriction, including without limitation the rights to use, copy, modify, merge,
//   publish, distribute, sublicense, and/or sell copies of the Software, and to permit persons
//   to whom the Software is furnished to do so, subject to the following conditions:
//   The above copyright notice and this permission notice shall be included in all copies or
//   substantial portions of the Software.
//   THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED,
//   INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR
//   PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE
//   FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR
//   OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER
//   DEALINGS IN THE SOFTWARE.
"""


class TableError(Exception):
    pass


def read_readings(path):
    """Code point -> list of readings, for the covered range only."""
    readings = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            m = ENTRY.match(line)
            if not m:
                continue
            cp = int(m.group(1), 16)
            if cp < FIRST or cp > LAST:
                continue
            if cp in readings:
                raise TableError("%s:%d: U+%04X listed twice" % (path, number, cp))
            values = [r.strip() for r in m.group(2).split(",") if r.strip()]
            if values:
                readings[cp] = values
    if len(readings) < COUNT // 2:
        raise TableError("%s: only %d readings in U+4E00..U+9FA5; not the expected file" % (path, len(readings)))
    return readings


def initial(reading):
    """Capital initial of one pinyin reading, tone marks dropped."""
    base = [c for c in unicodedata.normalize("NFD", reading) if not unicodedata.combining(c)]
    if not base or not ("a" <= base[0].lower() <= "z"):
        raise TableError("reading %r does not begin with a Latin letter" % reading)
    letter = base[0].upper()
    return STANDARD_SPELLING.get(letter, letter)


def build(readings):
    fixed = {}
    for offset, letter in enumerate(PREFIX):
        fixed.setdefault(FIRST + offset, letter)
    for offset, letter in enumerate(SUFFIX):
        fixed.setdefault(LAST - len(SUFFIX) + 1 + offset, letter)
    for cp in U_POINTS:
        fixed[cp] = "U"
    for table in (TELLING, NO_READING):
        for cp, letter in table.items():
            if fixed.get(cp, letter) != letter:
                raise TableError("U+%04X fixed to both %s and %s" % (cp, fixed[cp], letter))
            fixed[cp] = letter

    letters = []
    for cp in range(FIRST, LAST + 1):
        if cp in fixed:
            letters.append(fixed[cp])
        elif cp in readings:
            letters.append(initial(readings[cp][0]))
        else:
            raise TableError("U+%04X has no reading and no fixed letter" % cp)
    table = "".join(letters)
    verify(table)
    return table


def verify(table):
    if len(table) != COUNT:
        raise TableError("table has %d letters, not %d" % (len(table), COUNT))
    stray = sorted(set(table) - ALLOWED)
    if stray:
        raise TableError("letters outside A-Z without I and V: %s" % "".join(stray))
    u_found = [FIRST + i for i, c in enumerate(table) if c == "U"]
    if u_found != sorted(U_POINTS):
        raise TableError("U stands at %s" % ", ".join("U+%04X" % cp for cp in u_found))
    if not table.startswith(PREFIX) or not table.endswith(SUFFIX):
        raise TableError("table does not begin with %s and end with %s" % (PREFIX, SUFFIX))
    for cp, letter in TELLING.items():
        if table[cp - FIRST] != letter:
            raise TableError("U+%04X is %s, not %s" % (cp, table[cp - FIRST], letter))


def render(table):
    out = [
        "// Generated by tools/pinyin-table/generate.py: do not edit by hand; change the generator",
        "// and run it again. One capital letter per code point U+4E00..U+9FA5, in order.",
        LICENCE.rstrip("\n"),
        "",
        "static const char kChineseFirstPY[] =",
    ]
    for start in range(0, len(table), PER_LINE):
        out.append('    "%s" // U+%04X' % (table[start:start + PER_LINE], FIRST + start))
    out.append("    ;")
    out.append("")
    return "\n".join(out)


def table_of(text):
    """The letters of a rendered file, to tell which code points differ."""
    return "".join(re.findall(r'^\s*"([A-Z]*)"', text, re.M))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", default=DEFAULT_SOURCE)
    parser.add_argument("--output", default=DEFAULT_OUTPUT)
    parser.add_argument("--check", action="store_true",
                        help="regenerate into a temporary file and compare with --output")
    args = parser.parse_args(argv)

    if not os.path.isfile(args.source):
        print("skipped: %s is not installed" % args.source)
        return SKIP if args.check else 2

    try:
        text = render(build(read_readings(args.source)))
    except TableError as e:
        print("error: %s" % e, file=sys.stderr)
        return 1

    if not args.check:
        with open(args.output, "w", encoding="ascii", newline="\n") as f:
            f.write(text)
        return 0

    with tempfile.TemporaryDirectory() as tmp:
        fresh = os.path.join(tmp, os.path.basename(args.output))
        with open(fresh, "w", encoding="ascii", newline="\n") as f:
            f.write(text)
        with open(fresh, "rb") as a, open(args.output, "rb") as b:
            new, old = a.read(), b.read()
    if new == old:
        print("%s matches a fresh build from %s" % (args.output, args.source))
        return 0
    print("%s differs from a fresh build from %s" % (args.output, args.source))
    a, b = table_of(new.decode("ascii")), table_of(old.decode("ascii", "replace"))
    diffs = [i for i in range(min(len(a), len(b))) if a[i] != b[i]]
    for i in diffs[:20]:
        print("  U+%04X: committed %s, fresh %s" % (FIRST + i, b[i], a[i]))
    if len(a) != len(b):
        print("  committed %d letters, fresh %d" % (len(b), len(a)))
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
