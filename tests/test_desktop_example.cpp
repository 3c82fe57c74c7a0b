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
std::map<QRgb, int> colourCounts(const QImage& image, const QRect& area)
{
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y)];
    return counts;
}

// The area's most common colour: its background.
QRgb mostCommon(const QImage& image, const QRect& area)
{
    QRgb background = 0;
    int most = 0;
    for (const auto& entry : colourCounts(image, area))
        if (entry.second > most)
            background = entry.first, most = entry.second;
    return background;
}

// Pixels in `area` that differ clearly from the area's background.
int inkPixels(const QImage& image, const QRect& area)
{
    const int backgroundGray = qGray(mostCommon(image, area));
    int ink = 0;
    for (const auto& entry : colourCounts(image, area))
        if (qAbs(qGray(entry.first) - backgroundGray) > 96)
            ink += entry.second;
    return ink;
}

// "WHAT at X,Y WxH" in the demo's output: where WHAT is in its pictures.
QRect placeOf(const QString& out, const char* what)
{
    const QRegularExpressionMatch at =
        QRegularExpression(QLatin1String(what) + QStringLiteral(" at (\\d+),(\\d+) (\\d+)x(\\d+)")).match(out);
    if (!at.hasMatch())
        return QRect();
    return QRect(at.captured(1).toInt(), at.captured(2).toInt(), at.captured(3).toInt(), at.captured(4).toInt());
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
    // Qt makes a runtime folder in the temporary folder when none is given: one of ours instead.
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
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
    // The service pauses its slow select by the clock; a loaded machine may still be slow to paint.
    const bool finished = demo.waitForFinished(240000);
    const QString out = QString::fromUtf8(demo.readAllStandardOutput());
    const QString err = QString::fromUtf8(demo.readAllStandardError());
    ASSERT_TRUE(finished) << "the demo did not end\n" << out.toStdString() << err.toStdString();
    ASSERT_EQ(QProcess::NormalExit, demo.exitStatus());
    ASSERT_EQ(0, demo.exitCode()) << out.toStdString() << "\n--- stderr\n" << err.toStdString();

    const QRect rows = placeOf(out, "table rows");
    ASSERT_GT(rows.width() * rows.height(), 10000) << out.toStdString();
    const QRect nullCell = placeOf(out, "null cell");
    ASSERT_TRUE(rows.contains(nullCell)) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("the columns fill the table's %1 px").arg(rows.width())))
        << out.toStdString();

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

    // The NULL phone: no text in the cell (inside its grid lines), and a ground darker than the
    // table's own, which the cell beside it shows.
    const QImage after(QDir(shots.path()).filePath(QStringLiteral("desktop-after.png")));
    const QRect inside = nullCell.adjusted(2, 2, -2, -2);
    EXPECT_EQ(0, inkPixels(after, inside));
    const QRect beside = inside.translated(-nullCell.width(), 0);
    EXPECT_GT(qGray(mostCommon(after, beside)) - qGray(mostCommon(after, inside)), 24);
}

// The help needs no window system: no display, no platform plugin.
TEST(DesktopExample, HelpWorksWithoutADisplay)
{
    QProcess help;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    help.setProcessEnvironment(env);
    help.start(QStringLiteral(QUILLON_DESKTOP), {QStringLiteral("--help")});
    ASSERT_TRUE(help.waitForFinished(60000));
    const QString out = QString::fromUtf8(help.readAllStandardOutput());
    EXPECT_EQ(QProcess::NormalExit, help.exitStatus());
    EXPECT_EQ(0, help.exitCode()) << help.readAllStandardError().toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("--demo <ADDRESS>"))) << out.toStdString();
}
} // namespace
