// FTP upload with the login in the address, against a real FTP server on loopback.
#include "ftpaccess.h"
#include "ftpfixture.h"
#include "hostileftp.h"
#include "internal.h"
#include "logcapture.h"
#include "quillon.h"
#include "testutil.h"

#include <QDir>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace
{
// Being a plain pointer, it has to be wrapped in std::string before anything is joined to it with
// +, as the addresses below do.
const char* const P = FtpServer::kPassword;

// Tests on this fixture start with a known entry in the last-error store and an empty log.
// TearDown then checks that the entry is still there, so a new test gets that check without asking
// for it.
class QtFtpTest : public FtpFixture
{
protected:
    // The order matters: the base is set up first, then the error entry is planted, and the log is
    // cleared last. Several tests expect no log line at all, so nothing from the set-up may
    // remain.
    void SetUp() override
    {
        FtpFixture::SetUp();
        // The planted entry is deliberately not an empty one: with 77 and "earlier" in the store,
        // an upload that clears it is noticed just like one that overwrites it.
        LastError::SetErrorInfo(QStringLiteral("earlier"), 77, QString(), 200);
        log.clear();
    }
    // Google Test runs this even when an ASSERT has ended the test body early, so the store is
    // checked after failed tests too.
    void TearDown() override
    {
        FtpFixture::TearDown();
        // These operations never touch the last-error store.
        EXPECT_EQ(std::make_pair(77, std::string("earlier")), storedError());
    }
    // The length comes from the string's size, not from a terminator, so blocks with zero bytes
    // inside go out whole. An empty string passes a length of 0, which the upload refuses with 1.
    int uploadMemory(const std::string& bytes, const std::string& address,
                     int stallMs = FtpAccess::kUploadStallMs)
    {
        return FtpAccess::UploadFtpFileContent(bytes.data(), static_cast<int>(bytes.size()), address.c_str(),
                                               stallMs);
    }
    // What the level-6 line shows for an address with the fixture's login.
    std::string shown(const std::string& path) const
    {
        // The path is put in exactly as given, with no escaping or decoding, and the user name
        // stays while the password is left out.
        return "ftp://" + std::string(FtpServer::kUser) + "@127.0.0.1:" + std::to_string(server.port()) +
               "/" + path;
    }
};


TEST_F(QtFtpTest, MemoryBlockIsStoredWholeAndSilently)
{
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    // The explicit length 6 keeps the zeros: built from the bare literal, the string would end at
    // its first character and be empty. The big block is 524289 bytes, one more than a power of
    // two, so its last piece is an odd one whatever even buffer size carries it.
    const Case cases[] = {
        {"text.txt", "hello ftp"},
        {"zeros.bin", std::string("\0\0a\0b\0", 6)},
        {"one.bin", std::string(1, '\0')},
        {"big.bin", patternBytes(512 * 1024 + 1)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The wait delivers the host's events.
        bool delivered = false;
        // A zero timer fires only when an event loop runs. It is queued before the upload, and
        // nothing else here runs a loop, so the flag can turn true only if the blocking call
        // processes events while it waits.
        QTimer::singleShot(0, [&delivered]() { delivered = true; });
        ASSERT_EQ(0, uploadMemory(c.bytes, server.addressWithLogin(c.name)));
        EXPECT_TRUE(delivered);
        EXPECT_TRUE(server.isFile(c.name));
        // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes and not half a
        // megabyte of bytes.
        EXPECT_TRUE(server.read(c.name) == c.bytes) << server.read(c.name).size() << "/" << c.bytes.size();
    }
    // The log is not cleared between the cases, so this one check covers all four uploads, at
    // every level.
    EXPECT_TRUE(log.records().empty()) << log.dump();
}

TEST_F(QtFtpTest, LocalFileIsStoredWholeAndSilently)
{
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    // An empty local file is a valid upload that returns 0 and creates an empty remote file,
    // whereas a memory block of length 0 is refused.
    const Case cases[] = {
        {"small.txt", "small"},
        {"zeros.bin", std::string("\0x\0", 3)},
        {"empty.txt", ""},
        {"big.bin", patternBytes(700 * 1024)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = localFile(c.name, c.bytes);
        ASSERT_EQ(0, FtpAccess::UploadFtpFile(path.c_str(), server.addressWithLogin(c.name).c_str()));
        // Existence is checked apart from the contents; this counts for empty.txt, whose expected
        // contents are just an empty string.
        EXPECT_TRUE(server.isFile(c.name));
        EXPECT_TRUE(server.read(c.name) == c.bytes);
    }
    EXPECT_TRUE(log.records().empty()) << log.dump();
}

// Each call has exactly one bad argument and is otherwise valid, so no other check can be what
// returns the 1. A null, an empty string and a length of zero or less are treated alike.
TEST_F(QtFtpTest, MissingArgumentsSendNothingAndLogNothing)
{
    const std::string a = server.addressWithLogin("x.txt");
    const std::string path = localFile("f.txt", "f");
    EXPECT_EQ(1, FtpAccess::UploadFtpFileContent("abc", 3, nullptr));
    EXPECT_EQ(1, FtpAccess::UploadFtpFileContent(nullptr, 3, a.c_str()));
    EXPECT_EQ(1, FtpAccess::UploadFtpFileContent("abc", 0, a.c_str()));
    EXPECT_EQ(1, FtpAccess::UploadFtpFileContent("abc", -1, a.c_str()));
    EXPECT_EQ(1, FtpAccess::UploadFtpFileContent("abc", 3, ""));
    EXPECT_EQ(1, FtpAccess::UploadFtpFile(nullptr, a.c_str()));
    EXPECT_EQ(1, FtpAccess::UploadFtpFile(path.c_str(), nullptr));
    EXPECT_EQ(1, FtpAccess::UploadFtpFile("", a.c_str()));
    EXPECT_EQ(1, FtpAccess::UploadFtpFile(path.c_str(), ""));
    // Silence sets these refusals apart from a missing local file or a control character in the
    // address, which also return 1 but leave an error line.
    EXPECT_TRUE(log.records().empty()) << log.dump();
    EXPECT_EQ(0u, server.connections());
}

// A path that does not exist and one that exists but cannot be read as a file, here a directory,
// give two different messages, each ending in the local path.
TEST_F(QtFtpTest, LocalFileThatCannotBeUsedIsNotUploaded)
{
    const std::string missing = local.filePath("missing.txt").toStdString();
    const std::string dir = local.filePath("adir").toStdString();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir)));
    const std::string a = server.addressWithLogin("out.txt");

    EXPECT_EQ(1, FtpAccess::UploadFtpFile(missing.c_str(), a.c_str()));
    EXPECT_TRUE(log.has(ELT_Log_Error, "文件上传Ftp失败，本地文件不存在：" + missing)) << log.dump();
    // Looking for the local file must not create it, as opening it in a writing mode would.
    EXPECT_FALSE(std::filesystem::exists(missing));

    log.clear();
    EXPECT_EQ(1, FtpAccess::UploadFtpFile(dir.c_str(), a.c_str()));
    EXPECT_TRUE(log.has(ELT_Log_Error, "文件上传Ftp失败，本地文件无法读取：" + dir)) << log.dump();

    // The local file is checked before the network is touched: two failed calls have led to no
    // connection.
    EXPECT_EQ(0u, server.connections());
    EXPECT_TRUE(server.names().empty());
}

TEST_F(QtFtpTest, TransferErrorsAreLoggedWithoutThePassword)
{
    const std::string port = std::to_string(server.port());
    // The right password plus one letter, for a user that exists, so only the password can cause
    // the refusal.
    const std::string wrongPassword =
        server.addressWithLogin("w.txt", FtpServer::kUser, std::string(P) + "x");
    struct Case
    {
        const char* label;
        std::string address;
        std::string shownAddress;
        // The number expected in the error line, or -1 where this test leaves the number open and
        // checks just the text before it.
        int err;
    };
    const ClosedLoopbackPort closedPort;
    const std::string closed = closedPort.text();
    const Case cases[] = {
        {"wrong password", wrongPassword, shown("w.txt"), int(QNetworkReply::AuthenticationRequiredError)},
        {"missing directory", server.addressWithLogin("nodir/x.txt"), shown("nodir/x.txt"), -1},
        {"connection refused", "ftp://u:" + std::string(P) + "@127.0.0.1:" + closed + "/x.txt",
         "ftp://u@127.0.0.1:" + closed + "/x.txt", int(QNetworkReply::ConnectionRefusedError)},
        {"unknown scheme", "gopher://u:" + std::string(P) + "@127.0.0.1:" + port + "/x",
         "gopher://u@127.0.0.1:" + port + "/x", int(QNetworkReply::ProtocolUnknownError)},
    };
    const std::string path = localFile("f.txt", "content");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        for (bool fromFile : {false, true})
        {
            log.clear();
            const int got = fromFile ? FtpAccess::UploadFtpFile(path.c_str(), c.address.c_str())
                                     : uploadMemory("data", c.address);
            EXPECT_EQ(1, got);
            const std::vector<std::string> common = log.at(ELT_Log_Common);
            // An upload from a file logs two lines at this level, the address and then the local
            // path; one from memory logs the address alone. ASSERT is needed because the entries
            // are indexed next.
            ASSERT_EQ(fromFile ? 2u : 1u, common.size()) << log.dump();
            EXPECT_EQ(c.shownAddress, common[0]);
            if (fromFile)
            {
                EXPECT_EQ(path, common[1]);
            }
            const std::vector<std::string> errors = log.at(ELT_Log_Error);
            ASSERT_EQ(1u, errors.size()) << log.dump();
            // For the refused connection, err is 1 and the prefix is the fixed text followed by
            // "(1)：". With -1 the prefix stops at the bracket, so any number passes.
            const std::string prefix = c.err >= 0 ? "文件上传Ftp失败(" + std::to_string(c.err) + ")："
                                                  : std::string("文件上传Ftp失败(");
            EXPECT_EQ(0u, errors[0].rfind(prefix, 0)) << errors[0];
            // Sizes are in bytes. More than three must follow the prefix, so a line with a known
            // number but no reason text fails.
            EXPECT_GT(errors[0].size(), prefix.size() + 3) << errors[0];
        }
    }
    // A failed upload leaves no remote file and does not create the directory it lacked.
    EXPECT_FALSE(server.isFile("w.txt"));
    EXPECT_FALSE(server.isDir("nodir"));
}

// Hosts match these lines byte for byte: each kind of failure keeps the number and the text
// it has always had.
TEST_F(QtFtpTest, EachKindOfFailureGivesItsNumberAndText)
{
    // Needed by the two cases that aim at an existing directory, and the only entry the home may
    // hold at the end.
    server.makeDir("adir");
    const std::string port = std::to_string(server.port());
    const ClosedLoopbackPort closedPort;
    const std::string closed = closedPort.text();
    const std::string at = "@127.0.0.1:" + port;
    // Too long a name for any resolver: refused without a query leaving the machine.
    const std::string unknownHost = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                    std::string(63, 'c') + "." + std::string(63, 'd') + ".invalid";
    SilentServer silent;
    const std::string atSilent = "@127.0.0.1:" + std::to_string(silent.port());
    struct Case
    {
        const char* kind;
        std::string address;
        std::string shownAddress;
        std::string error; // the whole level-2 line
    };
    // One text for three causes: a wrong password, an unknown user and no login at all cannot be
    // told apart from the line.
    const std::string loginRefused = "文件上传Ftp失败(204)：Logging in to 127.0.0.1 failed: authentication required";
    // The level-6 line repeats the address as written, while the error text may show it
    // normalised: "%41" becomes "A", but "%2F" and "%25" stay escaped. That "%2F" still acts as a
    // slash on the server, hence the missing directory. "adir" is refused as a store with 201, but
    // "adir/" and an address without a path give 202. Port 99999, above the 65535 limit, reads as
    // a refused connection. The unknown host has 263 characters, over the 253 that DNS allows.
    const Case cases[] = {
        {"wrong password", server.addressWithLogin("w.txt", FtpServer::kUser, std::string(P) + "x"),
         "ftp://quill" + at + "/w.txt", loginRefused},
        {"unknown user", server.addressWithLogin("w.txt", "nobody"), "ftp://nobody" + at + "/w.txt", loginRefused},
        {"anonymous login refused", server.address("w.txt"), "ftp://127.0.0.1:" + port + "/w.txt", loginRefused},
        {"host not found", "ftp://u:" + std::string(P) + "@" + unknownHost + ":" + port + "/x.txt",
         "ftp://u@" + unknownHost + ":" + port + "/x.txt",
         "文件上传Ftp失败(3)：Connecting to host failed:\nHost " + unknownHost + " not found"},
        {"no host", "ftp:///x.txt", "ftp:///x.txt", "文件上传Ftp失败(3)：Connecting to host failed:\nHost  not found"},
        {"connection refused", "ftp://u:" + std::string(P) + "@127.0.0.1:" + closed + "/x.txt",
         "ftp://u@127.0.0.1:" + closed + "/x.txt",
         "文件上传Ftp失败(1)：Connecting to host failed:\nConnection refused to host 127.0.0.1"},
        {"port out of range", "ftp://u:" + std::string(P) + "@127.0.0.1:99999/x.txt",
         "ftp://u@127.0.0.1:99999/x.txt",
         "文件上传Ftp失败(1)：Connecting to host failed:\nConnection refused to host 127.0.0.1"},
        {"no progress", "ftp://u:" + std::string(P) + atSilent + "/x.txt", "ftp://u" + atSilent + "/x.txt",
         "文件上传Ftp失败：0.3秒内没有数据传输，已中止"},
        {"directory missing", server.addressWithLogin("nodir/x.txt"), "ftp://quill" + at + "/nodir/x.txt",
         "文件上传Ftp失败(201)：Error while uploading ftp://quill" + at +
             "/nodir/x.txt: Uploading file failed:\nNo such file or directory."},
        {"directory missing, address escaped", server.addressWithLogin("a%2Fb%25c%41.txt"),
         "ftp://quill" + at + "/a%2Fb%25c%41.txt",
         "文件上传Ftp失败(201)：Error while uploading ftp://quill" + at +
             "/a%2Fb%25cA.txt: Uploading file failed:\nNo such file or directory."},
        {"remote file not writable", server.addressWithLogin("x.txt", FtpServer::kReadOnlyUser),
         "ftp://reader" + at + "/x.txt",
         "文件上传Ftp失败(201)：Error while uploading ftp://reader" + at +
             "/x.txt: Uploading file failed:\nNot enough privileges."},
        {"store onto a directory", server.addressWithLogin("adir"), "ftp://quill" + at + "/adir",
         "文件上传Ftp失败(201)：Error while uploading ftp://quill" + at +
             "/adir: Uploading file failed:\nIs a directory."},
        {"address of a directory", server.addressWithLogin("adir/"), "ftp://quill" + at + "/adir/",
         "文件上传Ftp失败(202)：Cannot open ftp://quill" + at + "/adir/: is a directory"},
        {"no path", "ftp://quill:" + std::string(P) + at, "ftp://quill" + at,
         "文件上传Ftp失败(202)：Cannot open ftp://quill" + at + "/: is a directory"},
        {"unsupported scheme", "gopher://u:" + std::string(P) + at + "/x", "gopher://u" + at + "/x",
         "文件上传Ftp失败(301)：Protocol \"gopher\" is unknown"},
        {"no scheme", "127.0.0.1:" + port + "/x", "127.0.0.1:" + port + "/x",
         "文件上传Ftp失败(301)：Protocol \"\" is unknown"},
        {"HTTP server refused", "http://127.0.0.1:" + closed + "/x", "http://127.0.0.1:" + closed + "/x",
         "文件上传Ftp失败(1)：Connection refused"},
    };
    const std::string path = localFile("f.txt", "content");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.kind);
        for (bool fromFile : {false, true})
        {
            log.clear();
            // Only the silent server waits for the bound, kept short for it.
            const int bound = c.address.find(atSilent) != std::string::npos ? 300 : FtpAccess::kUploadStallMs;
            const int got = fromFile ? FtpAccess::UploadFtpFile(path.c_str(), c.address.c_str(), bound)
                                     : uploadMemory("data", c.address, bound);
            EXPECT_EQ(1, got);
            std::vector<std::string> common{c.shownAddress};
            if (fromFile)
                common.push_back(path);
            // Whole lists are compared here and for the errors, so an extra or repeated line fails
            // as surely as a changed one.
            EXPECT_EQ(common, log.at(ELT_Log_Common));
            EXPECT_EQ(std::vector<std::string>{c.error}, log.at(ELT_Log_Error)) << log.dump();
        }
    }
    // After every case has run both ways, the home holds only the directory made at the start,
    // still empty: no failure left a partial file.
    EXPECT_EQ((std::vector<std::string>{"adir"}), server.names());
    EXPECT_TRUE(server.names("adir").empty());
}

// Servers see the commands Qt's FTP sent: passive mode with PASV, binary type, the size
// announced, and STOR with the UTF-8 path made absolute from PWD; no directory changed or made.
TEST_F(QtFtpTest, CommandsAreThoseQtSent)
{
    // Uploads make no directories, so the cases that store below adir need it beforehand.
    server.makeDir("adir");
    struct Case
    {
        std::string path; // after the host in the address
        std::string store;
        std::string stored; // where the file lands, from the home
    };
    // "#", "?" and ";type=a" belong to the file name and are not read as fragment, query or
    // transfer type, while percent escapes are decoded before STOR. A leading "~" is dropped and
    // the file lands in the home. A second slash after the host is kept in the command, and the
    // server resolves "//adir/abs.txt" to the same place as "/adir/abs.txt".
    const Case cases[] = {
        {"中文 名.txt", "STOR /中文 名.txt", "中文 名.txt"},
        {"h#x?y.txt", "STOR /h#x?y.txt", "h#x?y.txt"},
        {"a%20b%25c.txt", "STOR /a b%c.txt", "a b%c.txt"},
        {"x;type=a", "STOR /x;type=a", "x;type=a"},
        {"adir/%E5%86%85.bin", "STOR /adir/内.bin", "adir/内.bin"},
        {"/adir/abs.txt", "STOR //adir/abs.txt", "adir/abs.txt"},
        {"~/tilde.txt", "STOR /tilde.txt", "tilde.txt"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        // The journal keeps growing over the uploads. Its length is noted so that only this
        // upload's commands are examined; otherwise the first case's USER or PASV would satisfy
        // all later ones.
        const size_t before = server.journal().size();
        ASSERT_EQ(0, uploadMemory("12345", server.addressWithLogin(c.path))) << log.dump();
        EXPECT_EQ("12345", server.read(c.stored));
        const std::vector<std::string> all = server.journal();
        const std::vector<std::string> sent(all.begin() + static_cast<long>(before), all.end());
        // The 5 after ALLO is the size of "12345" in bytes.
        for (const char* expected : {"USER quill", "PWD", "PASV", "TYPE I", "ALLO 5"})
            EXPECT_NE(sent.end(), std::find(sent.begin(), sent.end(), expected)) << expected;
        EXPECT_NE(sent.end(), std::find(sent.begin(), sent.end(), c.store));
        for (const std::string& line : sent)
        {
            // rfind with position 0 gives 0 only if the line begins with the word, so a file name
            // that merely contains one of these words would not fail the test.
            for (const char* never : {"EPSV", "CWD", "MKD", "SIZE"})
                EXPECT_NE(0u, line.rfind(never, 0)) << line;
        }
    }
    EXPECT_FALSE(server.isFile("~"));
}

// Where the login directory is a home, the path is made absolute inside it, unless it
// already starts with that directory.
TEST_F(QtFtpTest, PathIsMadeAbsoluteFromTheDirectoryPwdNames)
{
    HostileFtpServer home(HostileFtpServer::HomeDirectory);
    ASSERT_EQ("", home.problem());
    const std::string login = "u:" + std::string(P) + "@";
    // With /home/quill as login directory, "x.txt" becomes "/home/quill/x.txt". "home/quill/y.txt"
    // already names that directory and is not prefixed again, and the double slash of "/etc/z.txt"
    // keeps it out of the home.
    ASSERT_EQ(0, uploadMemory("a", home.address("x.txt", login)));
    ASSERT_EQ(0, uploadMemory("b", home.address("home/quill/y.txt", login)));
    ASSERT_EQ(0, uploadMemory("c", home.address("/etc/z.txt", login)));
    std::vector<std::string> stores;
    for (const std::string& line : home.commands())
    {
        if (line.rfind("STOR ", 0) == 0)
            stores.push_back(line);
    }
    EXPECT_EQ((std::vector<std::string>{"STOR /home/quill/x.txt", "STOR /home/quill/y.txt", "STOR //etc/z.txt"}),
              stores);
    // The server collects the data of all three uploads in order, so one string proves that each
    // block arrived once.
    EXPECT_EQ("abc", home.stored());
}

TEST_F(QtFtpTest, ControlCharacterInTheAddressIsRefusedWithoutTraffic)
{
    // This file is the witness: if a line break from an address reached the control connection,
    // the DELE behind it would remove the file.
    server.write("victim.txt", "keep me");
    const std::string path = localFile("f.txt", "f");
    // The characters appear raw and as percent escapes, in the path and in the user name. The
    // escaped ones show up only after decoding, so checking the address text as given would not be
    // enough.
    const std::string bad[] = {
        server.addressWithLogin("a.txt\r\nDELE victim.txt"),
        server.addressWithLogin("a.txt%0D%0ADELE%20victim.txt"),
        server.addressWithLogin("tab\t.txt"),
        server.addressWithLogin("del%7F.txt"),
        "ftp://quill%0D%0AUSER:" + std::string(P) + "@127.0.0.1:" + std::to_string(server.port()) + "/x.txt",
    };
    for (const std::string& address : bad)
    {
        SCOPED_TRACE(address);
        for (bool fromFile : {false, true})
        {
            log.clear();
            const int got = fromFile ? FtpAccess::UploadFtpFile(path.c_str(), address.c_str())
                                     : uploadMemory("x", address);
            EXPECT_EQ(1, got);
            EXPECT_TRUE(log.hasPrefix(ELT_Log_Error, "FTP地址含有控制字符，已拒绝：")) << log.dump();
            // The refusal is logged with the address, so the characters must not get into the log
            // either, where a line break would split the record.
            for (const VesperRecord& r : log.records())
            {
                EXPECT_EQ(std::string::npos, r.text.find_first_of("\r\n\t\x7f")) << r.text;
            }
        }
    }
    // The refusal comes before any connection is opened, for all five addresses and both kinds of
    // upload.
    EXPECT_EQ(0u, server.connections());
    EXPECT_EQ("keep me", server.read("victim.txt"));
}

TEST_F(QtFtpTest, UploadOnWhichNothingMovesIsGivenUp)
{
    SilentServer silent;
    // Port 0 would mean that the silent server is not listening, and the upload would then fail
    // for another reason than the bound.
    ASSERT_NE(0, silent.port());
    const std::string address =
        "ftp://u:" + std::string(P) + "@127.0.0.1:" + std::to_string(silent.port()) + "/x";
    const std::string path = localFile("f.txt", "content");
    for (bool fromFile : {false, true})
    {
        SCOPED_TRACE(fromFile ? "file" : "memory");
        log.clear();
        Stopwatch watch;
        const int got = fromFile ? FtpAccess::UploadFtpFile(path.c_str(), address.c_str(), 300)
                                 : uploadMemory("data", address, 300);
        // The lower limit of 270 ms shows that the upload did wait for its 300 ms bound, and the
        // upper one that it did not fall back to the 30 s default.
        EXPECT_EQ(1, got);
        // Qt's coarse timers may fire up to 5% early.
        EXPECT_GE(watch.ms(), 270);
        EXPECT_LT(watch.ms(), 5000);
        EXPECT_TRUE(log.has(ELT_Log_Error, "文件上传Ftp失败：0.3秒内没有数据传输，已中止")) << log.dump();
        EXPECT_TRUE(log.has(ELT_Log_Common, "ftp://u@127.0.0.1:" + std::to_string(silent.port()) + "/x"));
    }
    // The tests pass short bounds of their own, so the default is pinned here as a plain value.
    EXPECT_EQ(30000, FtpAccess::kUploadStallMs);
}

// The exported functions are called with different contents and names, so one that forwarded to
// the wrong upload would show. The null block checks that a refusal comes back through the export
// as well.
TEST_F(QtFtpTest, ExportsForward)
{
    const std::string path = localFile("f.txt", "from file");
    EXPECT_EQ(0, DoUploadFtpFileContent("mem", 3, server.addressWithLogin("m.txt").c_str()));
    EXPECT_EQ(0, DoUploadFtpFile(path.c_str(), server.addressWithLogin("f.txt").c_str()));
    EXPECT_EQ("mem", server.read("m.txt"));
    EXPECT_EQ("from file", server.read("f.txt"));
    EXPECT_EQ(1, DoUploadFtpFileContent(nullptr, 3, server.addressWithLogin("n.txt").c_str()));
}
} // namespace
