#ifndef QUILLON_WORD2PYJC_H
#define QUILLON_WORD2PYJC_H

#include <QString>

// Pinyin initials of Chinese text: one capital letter per ideograph U+4E00 to U+9FA5.
class CWord2Pyjc
{
public:
    static QString ToChineseSpell(QString strText);
    static int Word2Pyjc(const char* pszWord, char* pszContent, int nsize);

    static const QString strChineseFirstPY;

private:
    CWord2Pyjc() = delete;
};

#endif
