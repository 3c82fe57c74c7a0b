#include "demo.h"

#include "mainwindow.h"

#include <quillon.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <cstdio>

namespace
{
// Counting in the service takes a few seconds at this many per run; the count is scaled from
// a short first run, since machines differ many times over.
constexpr qint64 kProbeCount = 2000000;
constexpr qint64 kTargetMs = 5000;
constexpr qint64 kMaxCount = 200000000;

// A select that keeps the service busy counting to `count` before the customers come back.
QString slowSelect(qint64 count)
{
    return QStringLiteral(R"json({"sql":"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) )json"
                          R"json(SELECT id, name, city, phone FROM customers WHERE (SELECT count(*) FROM n) > 0 )json"
                          R"json(ORDER BY id","params":[%1]})json")
        .arg(count);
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

Demo::Demo(MainWindow* window, const QString& address, const QString& shotDir)
    : m_window(window), m_address(address), m_shotDir(shotDir)
{
    connect(window, &MainWindow::requestDone, this, [this](int result) {
        ++m_requests;
        m_lastResult = result;
    });
}

int Demo::run()
{
    if (QFontDatabase().families(QFontDatabase::SimplifiedChinese).isEmpty())
        return fail(QStringLiteral("no font with Chinese characters is installed: the rows would show boxes"));

    part<QLineEdit>(m_window, "address")->setText(m_address);
    part<QPushButton>(m_window, "login")->click();
    if (!part<QLabel>(m_window, "token")->text().startsWith(QLatin1String("token ")))
        return fail(QStringLiteral("login failed: ") + lastError());
    say(QStringLiteral("logged in at %1").arg(m_address));

    part<QComboBox>(m_window, "kind")->setCurrentIndex(0);
    qApp->installEventFilter(this);
    QElapsedTimer clock;
    clock.start();
    if (runSelect(kProbeCount) != 0)
        return fail(QStringLiteral("the first select failed: ") + lastError());
    qint64 count = qBound(kProbeCount, kProbeCount * kTargetMs / qMax<qint64>(clock.elapsed(), 1), kMaxCount);

    for (int attempt = 1; !m_shotDuringCall; ++attempt, count *= 2)
    {
        if (attempt > 4)
            return fail(QStringLiteral("the select never ran long enough to show the progress dialog"));
        say(QStringLiteral("select, the service counting to %1 first").arg(count));
        if (runSelect(count) != 0)
            return fail(QStringLiteral("the slow select failed: ") + lastError());
    }
    if (m_dialog && m_dialog->isVisible())
        return fail(QStringLiteral("the progress dialog stayed open after the call"));
    say(QStringLiteral("the progress dialog appeared during the call and closed after it"));

    auto* table = part<QTableWidget>(m_window, "result");
    const QList<QTableWidgetItem*> names = table->findItems(QStringLiteral("张三"), Qt::MatchExactly);
    if (table->rowCount() != 5 || names.isEmpty())
        return fail(QStringLiteral("the table shows %1 rows, not the five customers").arg(table->rowCount()));
    say(QStringLiteral("the table shows %1 rows").arg(table->rowCount()));
    // Where the rows are in the pictures, for whoever checks them.
    const QRect rows(table->viewport()->mapTo(m_window, QPoint()), table->viewport()->size());
    say(QStringLiteral("table rows at %1,%2 %3x%4").arg(rows.x()).arg(rows.y()).arg(rows.width()).arg(rows.height()));
    return save(m_window->grab(), QStringLiteral("desktop-after.png")) ? 0 : 1;
}

int Demo::runSelect(qint64 count)
{
    part<QPlainTextEdit>(m_window, "request")->setPlainText(slowSelect(count));
    const int before = m_requests;
    part<QPushButton>(m_window, "run")->click(); // returns when the call has
    if (m_requests != before + 1)
        return fail(QStringLiteral("%1 requests ran for one click").arg(m_requests - before));
    return m_lastResult;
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
        }
    }
    return QObject::eventFilter(watched, event);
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
    if (!picture.save(path, "PNG"))
    {
        fail(QStringLiteral("cannot write %1").arg(path));
        return false;
    }
    say(QStringLiteral("saved %1").arg(path));
    return true;
}
