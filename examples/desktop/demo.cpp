#include "demo.h"

#include "answertable.h"
#include "mainwindow.h"

#include <quillon.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTimer>
#include <QWindow>

#include <cstdio>

namespace
{
// The service pauses this long (its sleep_ms) before the customers come back: long enough for
// the progress dialog, which opens after two seconds, and by the clock, so the same on a slow
// machine. A call that ends too soon after the clicks is run again with a longer pause.
constexpr int kPauseMs[] = {4000, 7000, 10000};

QString slowSelect(int pauseMs)
{
    return QStringLiteral(
               R"json({"sql":"SELECT id, name, city, phone FROM customers WHERE (SELECT sleep_ms(?)) >= 0 )json"
               R"json(ORDER BY id","params":[%1]})json")
        .arg(pauseMs);
}

void say(const QString& text)
{
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

int fail(const QString& text)
{
    std::fprintf(stderr, "demo: %s\n", text.toUtf8().constData());
    return 1;
}

QString lastError()
{
    QByteArray message(1024, '\0');
    int code = 0;
    if (DBGetLastError(message.data(), message.size() - 1, &code) != 0)
        return QStringLiteral("no error recorded");
    return QStringLiteral("%1 %2").arg(code).arg(QString::fromUtf8(message.constData()));
}

template <typename T> T* part(QWidget* window, const char* name)
{
    T* widget = window->findChild<T*>(QLatin1String(name));
    if (!widget)
        qFatal("the window has no %s", name);
    return widget;
}
} // namespace

Demo::Demo(MainWindow* window, const QString& address, const QString& shotDir, bool clickDuringCall)
    : m_window(window), m_address(address), m_shotDir(shotDir), m_clickDuringCall(clickDuringCall)
{
    connect(window, &MainWindow::requestDone, this,
            [this](int result)
            {
                ++m_requests;
                m_lastResult = result;
            });
}

int Demo::run()
{
    if (QFontDatabase().families(QFontDatabase::SimplifiedChinese).isEmpty())
        return fail(
            QStringLiteral("no font with Chinese characters is installed: the rows would show boxes"));

    // Real clicks land where the window is on the screen: wait until it is shown there.
    QTimer wake;
    wake.start(50);
    QElapsedTimer waited;
    waited.start();
    while (!(m_window->windowHandle() && m_window->windowHandle()->isExposed()) && waited.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    part<QLineEdit>(m_window, "address")->setText(m_address);
    part<QPushButton>(m_window, "login")->click();
    if (!part<QLabel>(m_window, "token")->text().startsWith(QLatin1String("token ")))
        return fail(QStringLiteral("login failed: ") + lastError());
    say(QStringLiteral("logged in at %1").arg(m_address));

    part<QComboBox>(m_window, "kind")->setCurrentIndex(0);
    qApp->installEventFilter(this);
    for (int pauseMs : kPauseMs)
    {
        say(QStringLiteral("select, the service pausing %1 ms first").arg(pauseMs));
        if (!runSelect(pauseMs))
            return 1;
        if (m_shotDuringCall)
            break;
    }
    if (!m_shotDuringCall)
        return fail(QStringLiteral("the select never ran long enough to show the progress dialog"));
    if (m_dialog && m_dialog->isVisible())
        return fail(QStringLiteral("the progress dialog stayed open after the call"));
    say(QStringLiteral("the progress dialog appeared during the call and closed after it"));
    if (m_clickDuringCall)
    {
        if (m_presses == 0)
            return fail(QStringLiteral("the clicks made during the call never reached the window"));
        say(QStringLiteral("%1 clicks on Run during the call started no second request").arg(m_presses));
    }

    auto* table = part<QTableWidget>(m_window, "result");
    const QList<QTableWidgetItem*> names = table->findItems(QStringLiteral("张三"), Qt::MatchExactly);
    if (table->rowCount() != 5 || names.isEmpty())
        return fail(QStringLiteral("the table shows %1 rows, not the five customers").arg(table->rowCount()));
    QStringList columns;
    for (int c = 0; c < table->columnCount(); ++c)
        columns << table->horizontalHeaderItem(c)->text();
    if (columns != QStringList{"id", "name", "city", "phone"})
        return fail(QStringLiteral("the columns are not in the select's order: ") +
                    columns.join(QLatin1Char(' ')));
    say(QStringLiteral("the table shows %1 rows").arg(table->rowCount()));
    const int filled = table->horizontalHeader()->length();
    if (filled != table->viewport()->width())
        return fail(QStringLiteral("the columns fill %1 of %2 px").arg(filled).arg(table->viewport()->width()));
    say(QStringLiteral("the columns fill the table's %1 px").arg(filled));
    // 赵六 has no phone: a SQL NULL, shown as an empty grey cell.
    const QList<QTableWidgetItem*> zhao = table->findItems(QStringLiteral("赵六"), Qt::MatchExactly);
    const QTableWidgetItem* noPhone = zhao.isEmpty() ? nullptr : table->item(zhao.first()->row(), 3);
    if (!noPhone || !noPhone->text().isEmpty() || noPhone->background().color() != kNullBackground)
        return fail(QStringLiteral("the NULL phone is shown as \"%1\", not as an empty grey cell")
                        .arg(noPhone ? noPhone->text() : QString()));
    // Where the rows and that cell are in the pictures, for whoever checks them.
    const auto where = [this, table](const char* what, const QRect& inViewport)
    {
        const QRect r(table->viewport()->mapTo(m_window, inViewport.topLeft()), inViewport.size());
        say(QStringLiteral("%1 at %2,%3 %4x%5")
                .arg(QLatin1String(what))
                .arg(r.x())
                .arg(r.y())
                .arg(r.width())
                .arg(r.height()));
    };
    where("table rows", table->viewport()->rect());
    where("null cell", table->visualItemRect(noPhone));
    return save(m_window->grab(), QStringLiteral("desktop-after.png")) ? 0 : 1;
}

bool Demo::runSelect(int pauseMs)
{
    part<QPlainTextEdit>(m_window, "request")->setPlainText(slowSelect(pauseMs));
    const int before = m_requests;
    m_shotDuringCall = false;
    m_sinceClick.invalidate();
    m_presses = 0;
    part<QPushButton>(m_window, "run")->click(); // returns when the call has
    const qint64 callWentOnMs = m_sinceClick.isValid() ? m_sinceClick.elapsed() : -1;
    const int result = m_lastResult; // of this call, not of one that a stray click might start
    // Whatever input is still queued arrives now, as it would in the main loop: a click that
    // the window let through would start another request here.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1000);
    if (m_sinceClick.isValid() && callWentOnMs < 1000)
    {
        // The call ended too soon after the clicks to be sure they came during it: try again.
        say(QStringLiteral("the call ended %1 ms after the clicks; once more").arg(callWentOnMs));
        m_shotDuringCall = false;
        return true;
    }
    if (m_requests != before + 1)
    {
        fail(QStringLiteral("%1 requests ran for one click").arg(m_requests - before));
        return false;
    }
    if (result != 0)
    {
        fail(QStringLiteral("the select failed: ") + lastError());
        return false;
    }
    return true;
}

bool Demo::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show)
    {
        if (auto* dialog = qobject_cast<QProgressDialog*>(watched))
        {
            m_dialog = dialog;
            // Let it paint once before the picture.
            QTimer::singleShot(500, this, &Demo::shootDuringCall);
            if (m_clickDuringCall && !m_sinceClick.isValid())
                clickRun();
        }
    }
    else if (event->type() == QEvent::MouseButtonPress && watched == m_window->windowHandle())
        ++m_presses; // seen by the window even where a disabled button ignores it
    return QObject::eventFilter(watched, event);
}

// Two real clicks through the X server while the library waits: Qt holds them back until the
// call returns, as it would a user's.
void Demo::clickRun()
{
    auto* run = part<QPushButton>(m_window, "run");
    const QPoint at = run->mapToGlobal(run->rect().center());
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xdotool.isEmpty() ||
        QProcess::execute(xdotool, {QStringLiteral("mousemove"), QString::number(at.x()),
                                    QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1"),
                                    QStringLiteral("click"), QStringLiteral("1")}) != 0)
        fail(QStringLiteral("xdotool (Debian xdotool) could not click"));
    m_sinceClick.start();
}

// Runs inside the library's wait, while the dialog is up (unless the call has just ended).
void Demo::shootDuringCall()
{
    if (!m_dialog || !m_dialog->isVisible())
        return;
    // The dialog is a window of its own: paint it over the main window where it stands.
    QPixmap picture = m_window->grab();
    QPainter painter(&picture);
    painter.drawPixmap(m_dialog->mapToGlobal(QPoint()) - m_window->mapToGlobal(QPoint()), m_dialog->grab());
    painter.end();
    m_shotDuringCall = save(picture, QStringLiteral("desktop-during.png"));
}

bool Demo::save(const QPixmap& picture, const QString& name)
{
    const QString path = QDir(m_shotDir).filePath(name);
    if (!picture.save(path, "PNG", 0)) // 0: the smallest file
    {
        fail(QStringLiteral("cannot write %1").arg(path));
        return false;
    }
    say(QStringLiteral("saved %1").arg(path));
    return true;
}
