// FTP upload and delete through libcurl, against a real FTP server on loopback.
#include "curlftptransfer.h"
#include "ftpaccess.h"
#include "ftpfixture.h"
#include "internal.h"
#include "logcapture.h"
#include "quillon.h"
#include "redaction.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <QTextCodec>
#endif

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>

namespace
{
const char* const U = FtpServer::kUser;
const char* const P = FtpServer::kPassword;

// Makes the named encoding the local 8-bit one until the end of the scope. Qt 5 lets a host
// choose it; Qt 6's is UTF-8 on Unix whatever the locale, so there nothing else can be had.
class LocalEncoding
{
public:
    explicit LocalEncoding(const char* name)
    {
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
        m_codec = QTextCodec::codecForName(name);
        if (m_codec)
            QTextCodec::setCodecForLocale(m_codec);
#else
        m_bUtf8 = std::strcmp(name, "UTF-8") == 0;
#endif
    }
    ~LocalEncoding()
    {
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
        QTextCodec::setCodecForLocale(m_original);
#endif
    }
    LocalEncoding(const LocalEncoding&) = delete;
    LocalEncoding& operator=(const LocalEncoding&) = delete;

    bool isSet() const
    {
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
        return m_codec != nullptr;
#else
        return m_bUtf8;
#endif
    }
    std::string bytes(const QString& text) const
    {
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
        return m_codec->fromUnicode(text).toStdString();
#else
        return text.toUtf8().toStdString();
#endif
    }

private:
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QTextCodec* const m_original = QTextCodec::codecForLocale();
    QTextCodec* m_codec = nullptr;
#else
    bool m_bUtf8 = false;
#endif
};

// Skips the rest of the test where the encoding cannot be set.
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#define REQUIRE_LOCAL_ENCODING(local) ASSERT_TRUE((local).isSet())
#else
#define REQUIRE_LOCAL_ENCODING(local)                                                                        \
    if (!(local).isSet())                                                                                    \
    GTEST_SKIP() << "Qt 6 on Unix encodes local 8-bit text as UTF-8 whatever the host chooses"
#endif

const char* const kLocalEncodings[] = {"UTF-8", "GBK"};

// "UTF8", "GBK": the encoding's name without what a test name cannot hold.
std::string EncodingTestName(const ::testing::TestParamInfo<const char*>& info)
{
    std::string name(info.param);
    name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
    return name;
}

class CurlFtpTest : public FtpFixture
{
protected:
    int uploadMemory(const std::string& bytes, const std::string& remote)
    {
        return FtpAccess::CurlUploadFtpFileContent(U, P, bytes.data(), static_cast<int>(bytes.size()),
                                                   server.address(remote).c_str());
    }
    // op 0: memory upload, 1: file upload (of path), 2: delete.
    int runOperation(int op, const char* user, const char* pwd, const std::string& path)
    {
        const std::string address = server.address("a.txt");
        return op == 0   ? FtpAccess::CurlUploadFtpFileContent(user, pwd, "x", 1, address.c_str())
               : op == 1 ? FtpAccess::CurlUploadFtpFile(user, pwd, path.c_str(), address.c_str())
                         : FtpAccess::CurlDeleteFtpFile(user, pwd, address.c_str());
    }
    bool journalHas(const std::string& line) const
    {
        const std::vector<std::string> j = server.journal();
        return std::find(j.begin(), j.end(), line) != j.end();
    }
};


TEST_F(CurlFtpTest, MemoryBlockIsStoredByteForByte)
{
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"text.txt", "hello"},
        {"zeros.bin", std::string("\0a\0\0b\0", 6)},
        {"big.bin", patternBytes(300 * 1024 + 17)},
        {"one.bin", std::string(1, '\0')},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        log.clear();
        ASSERT_EQ(0, uploadMemory(c.bytes, c.name));
        EXPECT_TRUE(server.isFile(c.name));
        EXPECT_TRUE(server.read(c.name) == c.bytes)
            << "sizes " << server.read(c.name).size() << "/" << c.bytes.size();
        EXPECT_TRUE(log.has(ELT_Log_Debug, "获取文件大小: " + std::to_string(c.bytes.size()))) << log.dump();
        EXPECT_TRUE(log.has(ELT_Log_Common, "上传内存成功: " + server.address(c.name))) << log.dump();
        EXPECT_TRUE(log.at(ELT_Log_Error).empty()) << log.dump();
    }
    // Uploading again replaces the file.
    ASSERT_EQ(0, uploadMemory("new", "text.txt"));
    EXPECT_EQ("new", server.read("text.txt"));
}

TEST_F(CurlFtpTest, EmptyBlockStoresAnEmptyFile)
{
    const char block[] = "unused";
    ASSERT_EQ(0, FtpAccess::CurlUploadFtpFileContent(U, P, block, 0, server.address("empty.txt").c_str()));
    EXPECT_TRUE(server.isFile("empty.txt"));
    EXPECT_EQ("", server.read("empty.txt"));
    EXPECT_TRUE(log.has(ELT_Log_Debug, "获取文件大小: 0"));
    // A null block of size 0 is never read, so it stores an empty file too.
    ASSERT_EQ(0, FtpAccess::CurlUploadFtpFileContent(U, P, nullptr, 0, server.address("empty2.txt").c_str()));
    EXPECT_TRUE(server.isFile("empty2.txt"));
}

TEST_F(CurlFtpTest, BlockThatCannotBeReadIsRefusedAtOnce)
{
    const char block[] = "abc";
    EXPECT_EQ(1, FtpAccess::CurlUploadFtpFileContent(U, P, nullptr, 5, server.address("a.bin").c_str()));
    EXPECT_EQ(1, FtpAccess::CurlUploadFtpFileContent(U, P, block, -1, server.address("b.bin").c_str()));
    EXPECT_EQ(1, FtpAccess::CurlUploadFtpFileContent(U, P, block, -2147483647 - 1,
                                                     server.address("c.bin").c_str()));
    EXPECT_EQ(0u, server.connections());
    EXPECT_TRUE(server.names().empty());
}

TEST_F(CurlFtpTest, MissingRemoteDirectoriesAreCreated)
{
    ASSERT_EQ(0, uploadMemory("deep", "a/b/c/deep.txt"));
    EXPECT_TRUE(server.isDir("a"));
    EXPECT_TRUE(server.isDir("a/b/c"));
    EXPECT_EQ("deep", server.read("a/b/c/deep.txt"));

    const std::string path = localFile("f.bin", "file");
    ASSERT_EQ(0, FtpAccess::CurlUploadFtpFile(U, P, path.c_str(), server.address("x/y/f.bin").c_str()));
    EXPECT_EQ("file", server.read("x/y/f.bin"));
}

TEST_F(CurlFtpTest, LocalFileIsStreamedWhole)
{
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"small.txt", "small file"},
        {"zeros.bin", std::string("\0\0x\0", 4)},
        {"empty.txt", ""},
        {"big.bin", patternBytes(1024 * 1024 + 3)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        log.clear();
        const std::string path = localFile(c.name, c.bytes);
        ASSERT_EQ(0, FtpAccess::CurlUploadFtpFile(U, P, path.c_str(), server.address(c.name).c_str()));
        EXPECT_TRUE(server.read(c.name) == c.bytes);
        EXPECT_TRUE(log.has(ELT_Log_Debug, "获取文件大小: " + std::to_string(c.bytes.size())));
        EXPECT_TRUE(log.has(ELT_Log_Common, "上传成功: " + server.address(c.name))) << log.dump();
        // The local file is only read.
        std::ifstream in(path, std::ios::binary);
        EXPECT_EQ(c.bytes, std::string(std::istreambuf_iterator<char>(in), {}));
    }
}

TEST_F(CurlFtpTest, LocalFileThatCannotBeReadStoresNothing)
{
    const std::string missing = local.filePath("missing.txt").toStdString();
    const std::string dir = local.filePath("adir").toStdString();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir)));
    struct Case
    {
        const char* label;
        const char* path;
        std::string shown;
    };
    const Case cases[] = {
        {"null", nullptr, ""},
        {"empty", "", ""},
        {"missing", missing.c_str(), missing},
        {"directory", dir.c_str(), dir},
        {"missing directory", "/nonexistent-dir/x.txt", "/nonexistent-dir/x.txt"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        log.clear();
        EXPECT_EQ(1, FtpAccess::CurlUploadFtpFile(U, P, c.path, server.address("out.txt").c_str()));
        EXPECT_TRUE(log.has(ELT_Log_Error, "上传失败，本地文件无法读取：" + c.shown)) << log.dump();
    }
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_FALSE(std::filesystem::exists("/nonexistent-dir"));
    EXPECT_EQ(0u, server.connections());
    EXPECT_TRUE(server.names().empty());
}

TEST_F(CurlFtpTest, SizeOfALargeFileIsNotCut)
{
    // A sparse file just over 2 GiB; the wrong password stops the transfer at login.
    const std::string path = local.filePath("huge.bin").toStdString();
    {
        std::ofstream(path, std::ios::binary).put('\0');
    }
    const uintmax_t size = (uintmax_t(1) << 31) + 5;
    std::filesystem::resize_file(path, size);
    EXPECT_EQ(1, FtpAccess::CurlUploadFtpFile(U, "wrong", path.c_str(), server.address("huge.bin").c_str()));
    EXPECT_TRUE(log.has(ELT_Log_Debug, "获取文件大小: " + std::to_string(size))) << log.dump();
}

TEST_F(CurlFtpTest, DeleteRemovesTheFile)
{
    server.write("dir/gone.txt", "bye");
    server.write("dir/kept.txt", "stay");
    ASSERT_EQ(0, FtpAccess::CurlDeleteFtpFile(U, P, server.address("dir/gone.txt").c_str()));
    EXPECT_FALSE(server.isFile("dir/gone.txt"));
    EXPECT_TRUE(server.isFile("dir/kept.txt"));
    EXPECT_TRUE(journalHas("DELE gone.txt"));
    const std::vector<std::string> debug = log.at(ELT_Log_Debug);
    ASSERT_EQ(2u, debug.size()) << log.dump();
    EXPECT_EQ(server.address("dir/"), debug[0]);
    EXPECT_EQ("gone.txt", debug[1]);
    EXPECT_TRUE(log.has(ELT_Log_Common, "删除成功: " + server.address("dir/gone.txt"))) << log.dump();

    // A file at the top of the home.
    server.write("top.txt", "x");
    ASSERT_EQ(0, FtpAccess::CurlDeleteFtpFile(U, P, server.address("top.txt").c_str()));
    EXPECT_FALSE(server.isFile("top.txt"));
}

// What reaches this process's standard output (descriptor 1) while it lives.
class StandardOutputCapture
{
public:
    StandardOutputCapture() : m_file(std::tmpfile())
    {
        std::fflush(stdout);
        m_saved = ::dup(1);
        ::dup2(::fileno(m_file), 1);
    }
    ~StandardOutputCapture() { finish(); }
    std::string finish()
    {
        if (m_saved < 0)
            return m_text;
        std::fflush(stdout);
        ::dup2(m_saved, 1);
        ::close(m_saved);
        m_saved = -1;
        std::rewind(m_file);
        char chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, m_file)) > 0;)
            m_text.append(chunk, n);
        std::fclose(m_file);
        return m_text;
    }

private:
    std::FILE* m_file;
    int m_saved = -1;
    std::string m_text;
};

// The delete sends its commands only: no listing crosses the network, so a big directory
// cannot make it miss its time-out, and nothing is written to the host's standard output.
TEST_F(CurlFtpTest, DeleteInABigDirectoryTransfersNoListingAndPrintsNothing)
{
    server.makeEntries("big", 20000);
    server.write("big/target.txt", "x");

    StandardOutputCapture out;
    const int result = FtpAccess::CurlDeleteFtpFile(U, P, server.address("big/target.txt").c_str());
    const std::string printed = out.finish();
    EXPECT_TRUE(printed.empty()) << printed.size() << " bytes, beginning " << printed.substr(0, 80);
    EXPECT_EQ(0, result);
    EXPECT_FALSE(server.isFile("big/target.txt"));
    EXPECT_TRUE(server.isFile("big/entry-19999.txt"));
    EXPECT_TRUE(journalHas("DELE target.txt"));
    for (const std::string& line : server.journal())
    {
        for (const char* transfer : {"LIST", "NLST", "MLSD", "RETR", "PASV", "EPSV", "PORT", "EPRT"})
            EXPECT_NE(0u, line.rfind(transfer, 0)) << line;
    }
}

// "#" and "?" would begin a fragment or a query: every upload, of either family, stores
// exactly the named file and never the shorter name before the mark; the delete removes it.
TEST_F(CurlFtpTest, NamesWithHashOrQuestionMarkAreStoredWhole)
{
    const std::string path = localFile("f.txt", "from file");
    struct Upload
    {
        const char* name;
        std::function<int(const std::string& address)> run;
        std::string stored;
    };
    const Upload uploads[] = {
        {"curl memory",
         [](const std::string& a) { return FtpAccess::CurlUploadFtpFileContent(U, P, "mem", 3, a.c_str()); },
         "mem"},
        {"curl file",
         [&](const std::string& a) { return FtpAccess::CurlUploadFtpFile(U, P, path.c_str(), a.c_str()); },
         "from file"},
        {"Qt memory",
         [](const std::string& a) { return FtpAccess::UploadFtpFileContent("qt", 2, a.c_str()); }, "qt"},
        {"Qt file", [&](const std::string& a) { return FtpAccess::UploadFtpFile(path.c_str(), a.c_str()); },
         "from file"},
    };
    for (const char* name : {"a#b.txt", "c?d.txt", "e#f?g#.txt"})
    {
        const std::string stem(name, std::strcspn(name, "#?"));
        for (const Upload& u : uploads)
        {
            SCOPED_TRACE(std::string(u.name) + " to " + name);
            server.write("dir/" + stem, "keep");
            server.write(std::string("dir/") + name, "old");
            const std::string address = u.name[0] == 'Q' ? server.addressWithLogin(std::string("dir/") + name)
                                                         : server.address(std::string("dir/") + name);
            EXPECT_EQ(0, u.run(address));
            EXPECT_EQ(u.stored, server.read(std::string("dir/") + name));
            EXPECT_EQ("keep", server.read("dir/" + stem));
        }
    }
    ASSERT_EQ(0, FtpAccess::CurlDeleteFtpFile(U, P, server.address("dir/a#b.txt").c_str()));
    EXPECT_FALSE(server.isFile("dir/a#b.txt"));
    EXPECT_TRUE(server.isFile("dir/a"));
    EXPECT_TRUE(server.isFile("dir/c?d.txt"));
}

// The delete names its file in a command of its own: "#" and "?" go into it as they are,
// never percent-encoded as in the address, and a directory that holds them is entered by
// its name too. (The Qt family has uploads only; the test above covers them.)
TEST_F(CurlFtpTest, DeleteSendsNamesWithHashOrQuestionMarkAsTheyAre)
{
    const struct
    {
        const char* dir;
        const char* name;
    } cases[] = {
        {"", "a#b.txt"},      {"", "c?d.txt"},    {"", "e#f?g#.txt"}, {"", "#lead.txt"},
        {"sub", "tail?"},     {"d#1", "x.txt"},   {"q?r", "h#.txt"},  {"a#b/c?d", "e#f"},
    };
    for (const auto& c : cases)
    {
        const std::string dir = *c.dir ? std::string(c.dir) + "/" : std::string();
        const std::string path = dir + c.name;
        // The shorter name before a mark in the file's name, kept beside it.
        const size_t nStem = std::strcspn(c.name, "#?");
        const std::string stem = nStem > 0 && c.name[nStem] ? dir + std::string(c.name, nStem) : std::string();
        SCOPED_TRACE(path);
        server.write(path, "gone");
        if (!stem.empty())
            server.write(stem, "keep");
        const size_t before = server.journal().size();
        ASSERT_EQ(0, DoCurlDeleteFtpFile(U, P, server.address(path).c_str())) << log.dump();
        EXPECT_FALSE(server.isFile(path));
        if (!stem.empty())
        {
            EXPECT_EQ("keep", server.read(stem));
        }
        const std::vector<std::string> journal = server.journal();
        const std::vector<std::string> sent(journal.begin() + static_cast<long>(before), journal.end());
        EXPECT_EQ(1, std::count(sent.begin(), sent.end(), std::string("DELE ") + c.name));
        for (const std::string& line : sent)
            EXPECT_EQ(std::string::npos, line.find('%')) << line;
        if (*c.dir)
        {
            // libcurl enters each directory of the path in turn.
            const QStringList parts = QString::fromUtf8(c.dir).split('/');
            for (const QString& part : parts)
                EXPECT_EQ(1, std::count(sent.begin(), sent.end(), "CWD " + part.toStdString())) << part.toStdString();
        }
    }
}

TEST_F(CurlFtpTest, RefusedOperationsReportBothCodes)
{
    server.write("dir/kept.txt", "stay");
    struct Case
    {
        const char* label;
        std::string address;
        const char* pwd;
        int op; // 0 memory, 1 file, 2 delete
        const char* line;
    };
    const ClosedLoopbackPort closedPort;
    const std::string closed = closedPort.text();
    const Case cases[] = {
        {"missing file", server.address("dir/none.txt"), P, 2, "删除失败 ftp返回码550 curl返回码21"},
        {"empty name", server.address("dir/"), P, 2, "删除失败 ftp返回码501 curl返回码21"},
        {"no slash", "nothing", P, 2, "删除失败 ftp返回码0 curl返回码3"},
        {"wrong password", server.address("dir/kept.txt"), "wrong", 2, "删除失败 ftp返回码530 curl返回码67"},
        {"wrong password", server.address("m.txt"), "wrong", 0, "上传内存失败 ftp返回码530 curl返回码67"},
        {"wrong password", server.address("f.txt"), "wrong", 1, "上传失败 ftp返回码530 curl返回码67"},
        {"connection refused", "ftp://127.0.0.1:" + closed + "/x.txt", P, 0, "上传内存失败 ftp返回码0 curl返回码7"},
        {"empty address", "", P, 1, "上传失败 ftp返回码0 curl返回码3"},
    };
    const std::string path = localFile("f.txt", "content");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.label) + " " + c.address);
        log.clear();
        int got = -1;
        if (c.op == 0)
            got = FtpAccess::CurlUploadFtpFileContent(U, c.pwd, "data", 4, c.address.c_str());
        else if (c.op == 1)
            got = FtpAccess::CurlUploadFtpFile(U, c.pwd, path.c_str(), c.address.c_str());
        else
            got = FtpAccess::CurlDeleteFtpFile(U, c.pwd, c.address.c_str());
        EXPECT_EQ(1, got);
        EXPECT_TRUE(log.has(ELT_Log_Error, c.line)) << log.dump();
        const char* failure[] = {"上传内存失败: ", "上传失败: ", "删除失败: "};
        EXPECT_TRUE(log.has(ELT_Log_Common, failure[c.op] + c.address)) << log.dump();
    }
    EXPECT_TRUE(server.isFile("dir/kept.txt"));
    EXPECT_FALSE(server.isFile("m.txt"));
    EXPECT_FALSE(server.isFile("f.txt"));
}

TEST_F(CurlFtpTest, NullArgumentsEndAtOnceWithoutLog)
{
    const std::string a = server.address("x.txt");
    const std::string path = localFile("f.txt", "f");
    EXPECT_EQ(1, FtpAccess::CurlUploadFtpFileContent(nullptr, P, "d", 1, a.c_str()));
    EXPECT_EQ(1, FtpAccess::CurlUploadFtpFileContent(U, nullptr, "d", 1, a.c_str()));
    EXPECT_EQ(1, FtpAccess::CurlUploadFtpFileContent(U, P, "d", 1, nullptr));
    EXPECT_EQ(1, FtpAccess::CurlUploadFtpFile(nullptr, P, path.c_str(), a.c_str()));
    EXPECT_EQ(1, FtpAccess::CurlUploadFtpFile(U, P, path.c_str(), nullptr));
    EXPECT_EQ(1, FtpAccess::CurlDeleteFtpFile(U, nullptr, a.c_str()));
    EXPECT_EQ(1, FtpAccess::CurlDeleteFtpFile(U, P, nullptr));
    EXPECT_TRUE(log.records().empty()) << log.dump();
    EXPECT_EQ(0u, server.connections());
}

TEST_F(CurlFtpTest, LoginIsSentOnlyWhenBothPartsAreGiven)
{
    struct Case
    {
        const char* user;
        const char* pwd;
        const char* userLine;
    };
    const Case cases[] = {{"", P, "USER anonymous"}, {U, "", "USER anonymous"}, {"", "", "USER anonymous"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string("[") + c.user + "] [" + c.pwd + "]");
        EXPECT_EQ(
            1, FtpAccess::CurlUploadFtpFileContent(c.user, c.pwd, "d", 1, server.address("x.txt").c_str()));
        EXPECT_TRUE(journalHas(c.userLine));
        EXPECT_FALSE(journalHas(std::string("USER ") + U));
    }
    EXPECT_EQ(0, FtpAccess::CurlUploadFtpFileContent(U, P, "d", 1, server.address("x.txt").c_str()));
    EXPECT_TRUE(journalHas(std::string("USER ") + U));
}

class CurlFtpEncodingTest : public CurlFtpTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(CurlFtpEncodingTest, ChinesePathReachesTheServerAsLocalBytes)
{
    const LocalEncoding local(GetParam());
    REQUIRE_LOCAL_ENCODING(local);
    const QString dir = QString::fromUtf8("目录") + QString::fromLatin1(GetParam());
    const QString name = QString::fromUtf8("文件名.txt");
    const std::string dirBytes = local.bytes(dir);
    const std::string nameBytes = local.bytes(name);
    const std::string address = server.address(u8(dir + "/" + name));

    ASSERT_EQ(0, FtpAccess::CurlUploadFtpFileContent(U, P, "zh", 2, address.c_str())) << log.dump();
    ASSERT_TRUE(server.isDir(dirBytes));
    EXPECT_EQ(std::vector<std::string>{nameBytes}, server.names(dirBytes));
    EXPECT_EQ("zh", server.read(dirBytes + "/" + nameBytes));
    EXPECT_TRUE(journalHas("STOR " + nameBytes));
    // The log keeps the text as the host gave it.
    EXPECT_TRUE(log.has(ELT_Log_Common, "上传内存成功: " + address)) << log.dump();

    ASSERT_EQ(0, FtpAccess::CurlDeleteFtpFile(U, P, address.c_str()));
    EXPECT_TRUE(journalHas("DELE " + nameBytes));
    EXPECT_TRUE(server.names(dirBytes).empty());
}

INSTANTIATE_TEST_SUITE_P(LocalEncodings, CurlFtpEncodingTest, ::testing::ValuesIn(kLocalEncodings),
                         EncodingTestName);

TEST_F(CurlFtpTest, ControlCharacterInTheAddressIsRefusedWithoutTraffic)
{
    server.write("victim.txt", "keep me");
    const std::string path = localFile("f.txt", "f");
    const std::string bad[] = {
        server.address("a.txt\r\nDELE victim.txt"),
        server.address("a.txt\nDELE victim.txt"),
        server.address("tab\there.txt"),
        server.address("del\x7f.txt"),
        server.address(std::string("nul\x01.txt")),
    };
    for (const std::string& address : bad)
    {
        SCOPED_TRACE(address);
        for (int op = 0; op < 3; ++op)
        {
            log.clear();
            const int got = op == 0   ? FtpAccess::CurlUploadFtpFileContent(U, P, "x", 1, address.c_str())
                            : op == 1 ? FtpAccess::CurlUploadFtpFile(U, P, path.c_str(), address.c_str())
                                      : FtpAccess::CurlDeleteFtpFile(U, P, address.c_str());
            EXPECT_EQ(1, got);
            EXPECT_TRUE(log.hasPrefix(ELT_Log_Error, "FTP地址含有控制字符，已拒绝：")) << log.dump();
            for (const VesperRecord& r : log.records())
            {
                EXPECT_EQ(std::string::npos, r.text.find_first_of("\r\n\t\x7f\x01")) << r.text;
            }
        }
    }
    EXPECT_EQ(0u, server.connections());
    EXPECT_EQ("keep me", server.read("victim.txt"));
}

TEST_F(CurlFtpTest, ControlCharacterInTheLoginIsRefusedWithoutTraffic)
{
    server.write("victim.txt", "keep me");
    const std::string path = localFile("f.txt", "f");
    const std::string pwdInjection = std::string(P) + "\r\nDELE victim.txt";
    const std::string userInjection = std::string(U) + "\r\nDELE victim.txt";
    struct Case
    {
        const char* user;
        const char* pwd;
    };
    const Case cases[] = {{U, pwdInjection.c_str()}, {userInjection.c_str(), P}, {U, "pw\x7f"}, {"\t", P}};
    for (const Case& c : cases)
    {
        for (int op = 0; op < 3; ++op)
        {
            log.clear();
            EXPECT_EQ(1, runOperation(op, c.user, c.pwd, path));
            EXPECT_TRUE(log.has(ELT_Log_Error, "FTP用户名或密码含有控制字符，已拒绝")) << log.dump();
        }
    }
    EXPECT_EQ(0u, server.connections());
    EXPECT_EQ("keep me", server.read("victim.txt"));
}

// Sent as Latin-1, such a character would go out as '?': another login, or an obscure failure.
TEST_F(CurlFtpTest, LoginBeyondLatin1IsRefusedWithoutTraffic)
{
    const std::string path = localFile("f.txt", "f");
    struct Case
    {
        const char* user;
        const char* pwd;
        const char* value; // must not be shown by the log line
    };
    const Case cases[] = {{U, "口令", "口令"}, {"名字", P, "名字"}, {U, "pw€", "€"}, {"u😀", P, "😀"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        for (int op = 0; op < 3; ++op)
        {
            log.clear();
            EXPECT_EQ(1, runOperation(op, c.user, c.pwd, path));
            EXPECT_EQ(std::vector<std::string>{"FTP用户名或密码含有Latin-1以外的字符，已拒绝"},
                      log.at(ELT_Log_Error))
                << log.dump();
            EXPECT_FALSE(log.anyContains(c.value)) << log.dump();
        }
    }
    EXPECT_EQ(0u, server.connections());
}

TEST_F(CurlFtpTest, PasswordInTheAddressNeverReachesTheLog)
{
    server.write("dir/a.txt", "a");
    const std::string path = localFile("f.txt", "f");
    const std::string port = std::to_string(server.port());
    const std::string withLogin = server.addressWithLogin("dir/a.txt");
    const std::string shown = "ftp://" + std::string(U) + "@127.0.0.1:" + port + "/dir/a.txt";

    ASSERT_EQ(0, FtpAccess::CurlUploadFtpFileContent("", "", "m", 1, withLogin.c_str()));
    EXPECT_TRUE(log.has(ELT_Log_Common, "上传内存成功: " + shown)) << log.dump();
    ASSERT_EQ(0, FtpAccess::CurlUploadFtpFile("", "", path.c_str(), withLogin.c_str()));
    EXPECT_TRUE(log.has(ELT_Log_Common, "上传成功: " + shown)) << log.dump();
    EXPECT_EQ("f", server.read("dir/a.txt"));
    ASSERT_EQ(0, FtpAccess::CurlDeleteFtpFile("", "", withLogin.c_str()));
    EXPECT_TRUE(log.has(ELT_Log_Common, "删除成功: " + shown)) << log.dump();
    EXPECT_TRUE(log.has(ELT_Log_Debug, "ftp://" + std::string(U) + "@127.0.0.1:" + port + "/dir/"))
        << log.dump();
    EXPECT_FALSE(server.isFile("dir/a.txt"));

    // Failing, and an address whose only "/" is in its scheme.
    log.clear();
    const std::string wrong = server.addressWithLogin("dir/b.txt", U, std::string(P) + "x");
    EXPECT_EQ(1, FtpAccess::CurlUploadFtpFileContent("", "", "m", 1, wrong.c_str()));
    EXPECT_EQ(1, FtpAccess::CurlDeleteFtpFile("", "", wrong.c_str()));
    const std::string bare = "ftp://" + std::string(U) + ":" + P + "@127.0.0.1:" + port;
    EXPECT_EQ(1, FtpAccess::CurlDeleteFtpFile(U, P, bare.c_str()));
    EXPECT_FALSE(log.records().empty());
    // TearDown checks every line.
}

TEST_F(CurlFtpTest, StalledServerEndsAtTheTimeOut)
{
    SilentServer silent;
    ASSERT_NE(0, silent.port());
    Stopwatch watch;
    EXPECT_EQ(1, FtpAccess::CurlUploadFtpFileContent(U, P, "x", 1, silent.address("x.txt").c_str(), 1));
    EXPECT_GE(watch.ms(), 900);
    EXPECT_LT(watch.ms(), 10000);
    EXPECT_TRUE(log.has(ELT_Log_Error, "上传内存失败 ftp返回码0 curl返回码28")) << log.dump();
}

// The bound covers the whole operation, not only the connection: a server that took the
// login and the data and never confirms the transfer ends the upload at the (lowered) bound.
TEST_F(CurlFtpTest, UploadNeverConfirmedEndsAtTheWholeOperationBound)
{
    const std::string path = localFile("f.txt", "f");
    for (int op = 0; op < 2; ++op)
    {
        SCOPED_TRACE(op == 0 ? "memory" : "file");
        const std::string address = server.address("never-confirm-" + std::to_string(op) + ".txt");
        Stopwatch watch;
        const int result = op == 0 ? FtpAccess::CurlUploadFtpFileContent(U, P, "x", 1, address.c_str(), 2)
                                   : FtpAccess::CurlUploadFtpFile(U, P, path.c_str(), address.c_str(), 2);
        const long long ms = watch.ms();
        EXPECT_EQ(1, result);
        EXPECT_GE(ms, 1900);
        EXPECT_LT(ms, 30000); // the server closes at 60 s
    }
    EXPECT_TRUE(journalHas("STOR never-confirm-0.txt"));
}

// The delete's bound is in seconds: an answer that takes 1.5 s is well inside it.
TEST_F(CurlFtpTest, SlowlyAnsweredDeleteSucceedsInsideTheBound)
{
    server.write("slow-gone.txt", "x");
    EXPECT_EQ(0, FtpAccess::CurlDeleteFtpFile(U, P, server.address("slow-gone.txt").c_str()));
    EXPECT_FALSE(server.isFile("slow-gone.txt"));
}

TEST(CurlReadCallbackTest, HandsOutTheBlockInPieces)
{
    const char block[] = "0123456789";
    CBuffer bf;
    EXPECT_EQ(nullptr, bf.m_data);
    EXPECT_EQ(0, bf.m_nPos);
    EXPECT_EQ(0u, bf.m_nLast);
    bf.m_data = block;
    bf.m_nLast = 10;
    std::string got;
    std::vector<size_t> pieces;
    char room[4];
    for (size_t n; (n = read_data_content(room, 1, sizeof room, &bf)) != 0;)
    {
        pieces.push_back(n);
        got.append(room, n);
    }
    EXPECT_EQ((std::vector<size_t>{4, 4, 2}), pieces);
    EXPECT_EQ("0123456789", got);
    EXPECT_EQ(0u, bf.m_nLast);
    EXPECT_EQ(0u, read_data_content(room, 1, sizeof room, &bf));
}

class SpecialEncodingTest : public ::testing::TestWithParam<const char*>
{
};

TEST_P(SpecialEncodingTest, LatinFormIsTheLocalBytes)
{
    const LocalEncoding local(GetParam());
    REQUIRE_LOCAL_ENCODING(local);
    const QString text = QString::fromUtf8("ftp://h/上传/文件 1.txt");
    const QString special = FtpAccess::LocalBytesAsLatin1(text);
    EXPECT_EQ(local.bytes(text), special.toLatin1().toStdString());
    for (const QChar c : special)
        EXPECT_LE(c.unicode(), 0xff);
    EXPECT_EQ(text, QString::fromLocal8Bit(special.toLatin1()));
}

INSTANTIATE_TEST_SUITE_P(LocalEncodings, SpecialEncodingTest, ::testing::ValuesIn(kLocalEncodings),
                         EncodingTestName);

TEST(LoggableAddressTest, DropsThePasswordAndShowsControlCharacters)
{
    struct Case
    {
        const char* address;
        const char* shown;
    };
    const Case cases[] = {
        {"ftp://u:secret@h:21/d/f.txt", "ftp://u@h:21/d/f.txt"},
        {"ftp://u:se@cret@h/f", "ftp://u@h/f"},
        {"ftp://u:@h/f", "ftp://u@h/f"},
        {"ftp://u@h/f", "ftp://u@h/f"},
        {"ftp://h/dir/a@b:c.txt", "ftp://h/dir/a@b:c.txt"},
        {"u:secret@h/f", "u@h/f"},
        {"ftp://h/a\r\nDELE b", "ftp://h/a%0D%0ADELE b"},
        {"ftp://h/\x7f\t", "ftp://h/%7F%09"},
        {"ftp://用户:密码@h/文件", "ftp://用户@h/文件"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.shown, u8(Redaction::LoggableAddress(QString::fromUtf8(c.address)))) << c.address;
}

TEST_F(CurlFtpTest, ExportsForward)
{
    server.write("e/old.txt", "old");
    const std::string path = localFile("f.txt", "via export");
    EXPECT_EQ(0, DoCurlUploadFtpFileContent(U, P, "abc", 3, server.address("e/m.txt").c_str()));
    EXPECT_EQ(0, DoCurlUploadFtpFile(U, P, path.c_str(), server.address("e/f.txt").c_str()));
    EXPECT_EQ(0, DoCurlDeleteFtpFile(U, P, server.address("e/old.txt").c_str()));
    EXPECT_EQ("abc", server.read("e/m.txt"));
    EXPECT_EQ("via export", server.read("e/f.txt"));
    EXPECT_FALSE(server.isFile("e/old.txt"));
    EXPECT_EQ(1, DoCurlDeleteFtpFile(U, P, server.address("e/old.txt").c_str()));
}
} // namespace
