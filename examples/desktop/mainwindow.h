// The example's window: bind and log in, edit a request, run it, see the rows.
#pragma once

#include <QByteArray>
#include <QMainWindow>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);

signals:
    // After each request, once the window takes input again; 0 or the library's code.
    void requestDone(int result);

private:
    void logIn();
    void run();
    void showSample(int index);
    void setBusy(bool busy);
    void showFailure(int result);

    QWidget* m_controls = nullptr;
    QLineEdit* m_address = nullptr;
    QLineEdit* m_service = nullptr;
    QComboBox* m_clientType = nullptr;
    QLabel* m_tokenShown = nullptr;
    QComboBox* m_kind = nullptr;
    QPlainTextEdit* m_request = nullptr;
    QPushButton* m_run = nullptr;
    QTableWidget* m_table = nullptr;
    QLabel* m_lastError = nullptr;
    QByteArray m_token;
};
