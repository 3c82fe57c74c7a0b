// The scripted mode: drives the window as a user would, against a reference service, and
// saves pictures of it during and after a slow request.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

class MainWindow;
class QProgressDialog;

class Demo : public QObject
{
    Q_OBJECT

public:
    // clickDuringCall: click "Run" twice through the X server (xdotool) while the call waits.
    Demo(MainWindow* window, const QString& address, const QString& shotDir, bool clickDuringCall);
    // Runs every step; the exit status: 0 when the rows were shown and the dialog appeared and closed.
    int run();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool runSelect(int pauseMs); // false (and says why) unless it succeeded as one request
    void shootDuringCall();
    void clickRun();
    bool save(const QPixmap& picture, const QString& name);

    MainWindow* m_window;
    QString m_address;
    QString m_shotDir;
    bool m_clickDuringCall;
    QElapsedTimer m_sinceClick; // valid once the clicks of this request were made
    int m_presses = 0;
    QPointer<QProgressDialog> m_dialog;
    bool m_dialogShown = false;
    bool m_dialogClosed = false;
    bool m_shotDuringCall = false;
    int m_requests = 0;
    int m_lastResult = 0;
};
