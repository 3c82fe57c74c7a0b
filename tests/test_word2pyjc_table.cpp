// The pinyin table as a whole, and the conversion over every UTF-16 code unit.
#include "word2pyjc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace
{
// Both ends are included: 0x9FA5 - 0x4E00 + 1 = 20902 entries.
const int kFirst = 0x4E00;
const int kLast = 0x9FA5;

// clang-format off
const std::set<int> kUPoints = {
    0x5C57, 0x5F9A, 0x658F, 0x66E2, 0x6711, 0x685B, 0x6B5A, 0x6BDC, 0x6BDD, 0x6BEE,
    0x6D1C, 0x70EA, 0x7111, 0x713D, 0x71DE, 0x7677, 0x76BC, 0x794D, 0x7A25, 0x8002,
    0x8041, 0x8063, 0x8248, 0x8312, 0x848A, 0x84DE, 0x85D4, 0x8672, 0x874A, 0x88B0,
    0x8D18, 0x8EBC, 0x8FAA, 0x9342, 0x93BC, 0x9422, 0x95E7, 0x973B, 0x9D91,
};
// clang-format on

const std::string& table()
{
    // Converted once, on first use. One byte per entry is what lets entry() index by code point,
    // and the size check in the first test confirms it.
    static const std::string t = CWord2Pyjc::strChineseFirstPY.toStdString();
    return t;
}

// The offset from kFirst is the index: U+4E2D is entry 0x2D, the 46th letter. at() throws for a
// code point outside the table.
char entry(int codePoint)
{
    return table().at(static_cast<size_t>(codePoint - kFirst));
}

TEST(Word2PyjcTableTest, OneCapitalPerCodePointWithoutIOrV)
{
    const std::string& t = table();
    ASSERT_EQ(20902u, t.size());
    ASSERT_EQ(size_t(kLast - kFirst + 1), t.size());
    for (size_t k = 0; k < t.size(); ++k)
    {
        const char c = t[k];
        ASSERT_TRUE(c >= 'A' && c <= 'Z' && c != 'I' && c != 'V')
            << "U+" << std::hex << (kFirst + k) << " is '" << c << "'";
    }
}

// Comparing sets reports both a U that is missing and one that is out of place.
TEST(Word2PyjcTableTest, UStandsAtExactlyTheRarePoints)
{
    const std::string& t = table();
    std::set<int> found;
    for (size_t k = 0; k < t.size(); ++k)
    {
        if (t[k] == 'U')
            found.insert(kFirst + static_cast<int>(k));
    }
    // A set drops duplicates, so a point listed twice by mistake would show up as a count below
    // 39.
    EXPECT_EQ(39u, kUPoints.size());
    EXPECT_EQ(kUPoints, found);
}

// The right length alone would not reveal letters shifted at either end.
TEST(Word2PyjcTableTest, BeginsAndEndsWithTheFixedLetters)
{
    const std::string& t = table();
    EXPECT_EQ("YDYQSXMWZSSX", t.substr(0, 12));
    EXPECT_EQ("GKQQBGYCHJXY", t.substr(t.size() - 12));
}

TEST(Word2PyjcTableTest, TellingRows)
{
    const struct
    {
        int codePoint;
        char letter;
    } rows[] = {
        // clang-format off
        {0x4E00, 'Y'}, {0x4E01, 'D'}, {0x4E02, 'Y'}, {0x4E03, 'Q'}, {0x4E07, 'W'}, {0x4E2D, 'Z'},
        {0x6587, 'W'}, {0x957F, 'Z'}, {0x884C, 'H'}, {0x671D, 'C'}, {0x66FE, 'C'}, {0x9FA5, 'Y'},
        // Readings that begin with a vowel keep it.
        {0x54E6, 'O'}, {0x6B27, 'O'}, {0x554A, 'A'}, {0x5A40, 'E'},
        // clang-format on
    };
    for (const auto& r : rows)
        EXPECT_EQ(r.letter, entry(r.codePoint)) << "U+" << std::hex << r.codePoint;
    const std::string& t = table();
    EXPECT_EQ(34, std::count(t.begin(), t.end(), 'O'));
}

TEST(Word2PyjcTableTest, EveryCodeUnitMapsToItsEntryOrItself)
{
    // Every UTF-16 code unit, lone surrogates included, in one text.
    QString text;
    // Starting at 1 leaves out U+0000, so index i holds code unit i + 1.
    for (int u = 1; u <= 0xFFFF; ++u)
        text.append(QChar(static_cast<ushort>(u)));
    const QString out = CWord2Pyjc::ToChineseSpell(text);
    // This must hold before the loop, which reads both strings at the same index.
    ASSERT_EQ(text.size(), out.size());
    for (int i = 0; i < text.size(); ++i)
    {
        const int u = text.at(i).unicode();
        // U+4E01 must become 'D', while U+4DFF and U+9FA6, just outside the table, must stay as
        // they are.
        const int expected = (u >= kFirst && u <= kLast) ? entry(u) : u;
        ASSERT_EQ(expected, out.at(i).unicode()) << "U+" << std::hex << u;
    }
    EXPECT_TRUE(CWord2Pyjc::ToChineseSpell(QString()).isEmpty());
}
} // namespace
