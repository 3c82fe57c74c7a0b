#include "word2pyjc.h"

#include "vesperapi.h"

#include <QByteArray>

#include <cstring>

namespace
{
#include "word2pyjc_table.inc"

const ushort kFirstIdeograph = 0x4E00;
const int kMinBufferSize = 9;
} // namespace

const QString CWord2Pyjc::strChineseFirstPY =
    QString::fromLatin1(kChineseFirstPY, static_cast<int>(sizeof(kChineseFirstPY) - 1));

QString CWord2Pyjc::ToChineseSpell(QString strText)
{
    if (strText.isEmpty())
        return strText;
    const int nTable = strChineseFirstPY.size();
    QString myStr;
    myStr.reserve(strText.size());
    // Code units one at a time: both halves of a surrogate pair lie above the table and
    // pass through, so characters beyond U+FFFF survive whole.
    for (const QChar vChar : qAsConst(strText))
    {
        const int index = static_cast<int>(vChar.unicode()) - kFirstIdeograph;
        if (index >= 0 && index < nTable)
            myStr.append(strChineseFirstPY.at(index));
        else
            myStr.append(vChar);
    }
    return myStr;
}

int CWord2Pyjc::Word2Pyjc(const char* pszWord, char* pszContent, int nsize)
{
    if (!pszWord || !pszContent)
    {
        CVesperApi::DoWriteLog(ELT_Log_Error, QString::fromUtf8("汉字拼音简称：文本内容为空!"));
        return 1;
    }
    if (nsize < kMinBufferSize)
    {
        CVesperApi::DoWriteLog(ELT_Log_Error, QString::fromUtf8("汉字拼音简称：内存地址太小!"));
        return 1;
    }

    const QString strWord = QString::fromUtf8(pszWord);
    const QString strCnt = ToChineseSpell(strWord);
    if (CVesperApi::IsLogging())
    {
        CVesperApi::DoWriteLog(ELT_Log_Debug, strWord);
        // Both placeholders in one pass: a "%2" in the caller's text stays text.
        CVesperApi::DoWriteLog(ELT_Log_Common,
                               QString::fromUtf8("汉字拼音简称：%1，%2").arg(strWord, strCnt));
    }

    const QByteArray bytes = strCnt.toUtf8();
    const int nBuffer = bytes.size();
    if (nBuffer < nsize)
    {
        if (nBuffer > 0)
            std::memcpy(pszContent, bytes.constData(), static_cast<size_t>(nBuffer));
        return 0;
    }
    CVesperApi::DoWriteLog(ELT_Log_Error, QString::fromUtf8("汉字拼音简称：缓存太小!"));
    return 1;
}
