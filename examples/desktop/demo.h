// The scripted mode: drives the window as a user would, against a reference service, and
// saves pictures of it during and after a slow request.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class MainWindow;
class QProgressDialog;

class Demo : public QObject
{
    Q_OBJECT

public:
    Demo(MainWindow* window, const QString& address, const QString& shotDir);
    // Runs every step; the exit status: 0 when the rows were shown and the dialog appeared and closed.
    int run();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int runSelect(qint64 count);
    void shootDuringCall();
    bool save(const QPixmap& picture, const QString& name);

    MainWindow* m_window;
    QString m_address;
    QString m_shotDir;
    QPointer<QProgressDialog> m_dialog;
    bool m_dialogShown = false;
    bool m_dialogClosed = false;
    bool m_shotDuringCall = false;
    int m_requests = 0;
    int m_lastResult = 0;
};
