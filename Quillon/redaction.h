#ifndef QUILLON_REDACTION_H
#define QUILLON_REDACTION_H

#include <QString>

class QUrl;

// What outside text may do and what of it may be shown: control characters refused or
// made visible, passwords and tokens kept out of log lines and messages.
class Redaction
{
public:
    // CR, LF and the other C0 controls or DEL: in a header, a command or a log line they
    // would end it and start another.
    static bool HasControlChar(const QString& s);
    static bool IsLatin1(const QString& s);

    // The address without the password of its user-info part, otherwise as given.
    static QString AddressWithoutPassword(const QString& strAddress);
    // The address as it may appear in a log line: no password in its user-info part and
    // control characters shown percent-encoded.
    static QString LoggableAddress(const QString& strAddress);
    // Qt puts the whole address, password included, into some of its error texts: the text
    // with that password masked, as given in strAddress and as url (what was sent) holds it.
    static QString ErrorTextWithoutPassword(const QString& strError, const QUrl& url,
                                            const QString& strAddress);
    // Text split off an address (a file name) with the address's password masked.
    static QString TextWithoutAddressPassword(const QString& strText, const QString& strAddress);
    // A service answer with the value of every "token" member masked, a value cut short by
    // the end of the answer too; the whole answer when the token also stands elsewhere in it.
    static QString MaskToken(const QString& strAnswer, const QString& strToken);
    // The next value that MaskToken masks, in UTF-8 text that decodes to itself, searched
    // from p: true with [*ppValue, *ppValueEnd) the value. It finds what MaskToken finds in
    // the decoded text.
    static bool NextTokenValue(const char* p, const char* end, const char** ppValue, const char** ppValueEnd);
    // The value that MaskToken masks after the key standing at `key` (as NextTokenKey finds it), as
    // NextTokenValue takes it when it tries that key: false when none follows it there.
    static bool TokenValueAt(const char* key, const char* end, const char** ppValue, const char** ppValueEnd);
    // The first place from p where the key whose values are masked ("token", with its
    // quotes) stands, as NextTokenValue tries the keys; null when there is none.
    static const char* NextTokenKey(const char* p, const char* end);
    // That key's length in bytes.
    static int TokenKeyLength();
    // What MaskToken puts in place of each value.
    static const char* TokenMask();

private:
    Redaction() = delete;
};

// An address as the log lines of one call show it (Redaction::AddressWithoutPassword): made
// for the first line that is written and kept for the call's other lines.
class CShownAddress
{
public:
    explicit CShownAddress(const QString& strAddress) : m_strAddress(strAddress) {}
    const QString& Text() const;

private:
    const QString m_strAddress;
    mutable QString m_strShown;
    mutable bool m_bMade = false;
};

#endif
