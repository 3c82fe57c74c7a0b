// quillon-desktop: a Qt Widgets program that uses the library through quillon.h.
//   quillon-desktop                                 the window
//   quillon-desktop --demo ADDRESS [--shots DIR] [--click-during-call]
//                                                   a scripted run against quillon-devservice
#include "demo.h"
#include "mainwindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QStringList>
#include <QTimer>

int main(int argc, char** argv)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A Qt Widgets host of the Quillon library."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption demo(QStringLiteral("demo"),
                                  QStringLiteral("Log in at ADDRESS, run a slow select and save pictures."),
                                  QStringLiteral("ADDRESS"));
    const QCommandLineOption shots(QStringLiteral("shots"), QStringLiteral("Folder for the demo's pictures."),
                                   QStringLiteral("DIR"), QStringLiteral("."));
    const QCommandLineOption click(
        QStringLiteral("click-during-call"),
        QStringLiteral("In the demo, click Run twice while the call waits (needs xdotool)."));
    parser.addOption(demo);
    parser.addOption(shots);
    parser.addOption(click);

    // The help needs no window: answered before QApplication, which wants a display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    parser.parse(arguments); // errors, and the window system's own options, are seen to below
    if (parser.isSet(help))
    {
        QCoreApplication app(argc, argv);
        parser.showHelp(0);
    }

    // The application object must exist before the first call: the library waits in Qt event loops.
    QApplication app(argc, argv);
    parser.process(app);

    MainWindow window;
    window.show();
    if (!parser.isSet(demo))
        return app.exec();

    Demo script(&window, parser.value(demo), parser.value(shots), parser.isSet(click));
    QTimer::singleShot(0, &script, [&script] { QCoreApplication::exit(script.run()); });
    return app.exec();
}
