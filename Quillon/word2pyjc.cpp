#include "word2pyjc.h"

// Placeholder until the pinyin table lands.
const QString CWord2Pyjc::strChineseFirstPY;
QString CWord2Pyjc::ToChineseSpell(QString strText) { return strText; }
int CWord2Pyjc::Word2Pyjc(const char*, char*, int) { return 1; }
