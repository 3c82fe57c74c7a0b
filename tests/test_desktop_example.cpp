// The desktop example end to end: the real program in a real window on an X server that
// xvfb-run starts, through the real library, against the reference service on loopback.
#include "devservice.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace
{
// Pixels in `area` that differ clearly from the area's most common colour (its background).
int inkPixels(const QImage& image, const QRect& area)
{
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb background = 0;
    int most = 0;
    for (const auto& entry : counts)
        if (entry.second > most)
            background = entry.first, most = entry.second;
    const int backgroundGray = qGray(background);
    int ink = 0;
    for (const auto& entry : counts)
        if (qAbs(qGray(entry.first) - backgroundGray) > 96)
            ink += entry.second;
    return ink;
}

TEST(DesktopExample, DemoShowsTheRowsAndTheProgressDialogAndSavesBothPictures)
{
    DevService service{QStringLiteral(QUILLON_DEVSERVICE)};
    ASSERT_FALSE(service.url().empty()) << "the reference service did not start";
    QTemporaryDir shots;
    ASSERT_TRUE(shots.isValid());

    QProcess demo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM")); // a real window on the X server, not offscreen
    // In a sanitized build: the desktop stack under a window (GLX, D-Bus) keeps allocations
    // until exit, none of them ours. Memory errors still abort the example; the library's own
    // leaks are checked by the other programs.
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               (asan.isEmpty() ? asan : asan + QLatin1Char(':')) + QStringLiteral("detect_leaks=0"));
    demo.setProcessEnvironment(env);
    // -a takes the first free display from -n on; starting from a number of our own keeps
    // two runs on one machine from racing for the same one.
    const QString firstDisplay = QString::number(100 + QCoreApplication::applicationPid() % 20000);
    demo.start(QStringLiteral(QUILLON_XVFB_RUN),
               {QStringLiteral("-a"), QStringLiteral("-n"), firstDisplay, QStringLiteral("-s"),
                QStringLiteral("-screen 0 1280x800x24"), QStringLiteral(QUILLON_DESKTOP),
                QStringLiteral("--demo"), QString::fromStdString(service.url()), QStringLiteral("--shots"),
                shots.path(), QStringLiteral("--click-during-call")});
    ASSERT_TRUE(demo.waitForStarted(10000))
        << QUILLON_XVFB_RUN " did not start (Debian xvfb; the test command installs it)";
    // The demo scales its slow select to a few seconds; a loaded machine may take many times that.
    const bool finished = demo.waitForFinished(240000);
    const QString out = QString::fromUtf8(demo.readAllStandardOutput());
    const QString err = QString::fromUtf8(demo.readAllStandardError());
    ASSERT_TRUE(finished) << "the demo did not end\n" << out.toStdString() << err.toStdString();
    ASSERT_EQ(QProcess::NormalExit, demo.exitStatus());
    ASSERT_EQ(0, demo.exitCode()) << out.toStdString() << "\n--- stderr\n" << err.toStdString();

    const QRegularExpressionMatch at =
        QRegularExpression(QStringLiteral("table rows at (\\d+),(\\d+) (\\d+)x(\\d+)")).match(out);
    ASSERT_TRUE(at.hasMatch()) << out.toStdString();
    const QRect rows(at.captured(1).toInt(), at.captured(2).toInt(), at.captured(3).toInt(),
                     at.captured(4).toInt());
    ASSERT_GT(rows.width() * rows.height(), 10000);

    // During the call: the window under the progress dialog. After it: the rows in the table.
    // A blank, black or one-colour picture has no ink in either.
    const struct
    {
        const char* name;
        bool rowsOnly;
    } pictures[] = {{"desktop-during.png", false}, {"desktop-after.png", true}};
    for (const auto& expected : pictures)
    {
        SCOPED_TRACE(expected.name);
        const QImage picture(QDir(shots.path()).filePath(QLatin1String(expected.name)));
        ASSERT_FALSE(picture.isNull()) << "missing or unreadable";
        ASSERT_TRUE(picture.rect().contains(rows)) << "smaller than the window";
        const QRect area = expected.rowsOnly ? rows : picture.rect();
        const int ink = inkPixels(picture, area);
        EXPECT_GT(ink, 500);
        EXPECT_LT(ink, area.width() * area.height() / 2);
    }
}
} // namespace
