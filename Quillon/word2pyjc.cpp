#include "word2pyjc.h"

#include "callerdata.h"
#include "messages.h"

#include <QByteArray>

namespace
{
#include "word2pyjc_table.inc"

const ushort kFirstIdeograph = 0x4E00;
const int kMinBufferSize = 9;

// Every text of the converter.
enum class Msg
{
    NoText,
    BufferUnder9,
    Converted,
    TooSmall,
};

const char* Text(Msg m)
{
    switch (m)
    {
    case Msg::NoText:
        return "汉字拼音简称：文本内容为空!";
    case Msg::BufferUnder9:
        return "汉字拼音简称：内存地址太小!";
    case Msg::Converted:
        return "汉字拼音简称：%1，%2";
    case Msg::TooSmall:
        return "汉字拼音简称：缓存太小!";
    }
    return "";
}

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
        LogMessage(ELT_Log_Error, Msg::NoText);
        return 1;
    }
    if (nsize < kMinBufferSize)
    {
        LogMessage(ELT_Log_Error, Msg::BufferUnder9);
        return 1;
    }

    const QString strWord = CallerData::FromUtf8(pszWord);
    const QString strCnt = ToChineseSpell(strWord);
    CVesperApi::Log(ELT_Log_Debug, [&]() { return strWord; });
    // Both placeholders in one pass: a "%2" in the caller's text stays text.
    CVesperApi::Log(ELT_Log_Common, [&]() { return Message(Msg::Converted).arg(strWord, strCnt); });

    if (CallerData::CopyOut(strCnt.toUtf8(), pszContent, nsize, CallerData::LeavesOneFree))
        return 0;
    LogMessage(ELT_Log_Error, Msg::TooSmall);
    return 1;
}
