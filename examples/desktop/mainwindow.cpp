#include "mainwindow.h"

#include "answertable.h"

#include <quillon.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include <iterator>

namespace
{
// Large enough for the answers of this example; the call refuses a buffer that is too small (-3).
constexpr int kAnswerBufferSize = 4 << 20;

struct Operation
{
    const char* name;
    int kind; // nOperatorType of DBDoInterface
    const char* sample;
};

// A sample request per kind for the demo service; the transaction's second statement fails
// (a customer needs a city), so the service keeps nothing of it.
const Operation kOperations[] = {
    {"Select", 1,
     R"json({"sql":"SELECT id, name, city, phone FROM customers WHERE city = ?","params":["北京"]})json"},
    {"Update", 2,
     R"json({"sql":"UPDATE customers SET phone = ? WHERE id = ?","params":["13900000004",4]})json"},
    {"Delete", 3, R"json({"sql":"DELETE FROM orders WHERE id = ?","params":[4]})json"},
    {"Insert", 4,
     R"json({"sql":"INSERT INTO customers (name, city, phone) VALUES (?, ?, ?)","params":["钱七","杭州","13800000007"]})json"},
    {"Procedure", 5, R"json({"name":"customers_by_city","params":["上海"]})json"},
    {"Batch", 6,
     R"json({"statements":[{"name":"orders_of_customer","params":[1]},{"sql":"SELECT count(*) AS n FROM orders","params":[]}]})json"},
    {"BatchTransaction", 7,
     R"json({"statements":[{"sql":"UPDATE products SET price = price * 2","params":[]},{"sql":"INSERT INTO customers (name) VALUES (?)","params":["no city"]}]})json"},
};

// The library calls this once a request has run two seconds, inside its wait, with the
// widget given to DBDoProgressInterface. Input to the windows is held back until the call
// returns, so the dialog offers no cancel button: nothing could press it.
void showProgress(QWidget* window)
{
    auto* dialog = new QProgressDialog(QObject::tr("Waiting for the service..."), QString(), 0, 0, window);
    dialog->setWindowTitle(QObject::tr("Please wait"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumDuration(0);
    dialog->show();
}

// The library does not close what the progress function opened: the host does, after the call.
void closeProgress(QWidget* window)
{
    qDeleteAll(window->findChildren<QProgressDialog*>(QString(), Qt::FindDirectChildrenOnly));
}

// Clicks and keys made during a call were held back, not dropped: they arrive now. Deliver
// them while the controls are still disabled, so that an impatient second click on "Run"
// does not start the same request again.
void dropHeldBackInput()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
}
} // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(tr("Quillon desktop example"));

    m_controls = new QWidget;
    m_address = new QLineEdit(QStringLiteral("http://127.0.0.1:8765/"));
    m_address->setObjectName(QStringLiteral("address"));
    m_service = new QLineEdit(QStringLiteral("demo"));
    m_clientType = new QComboBox;
    m_clientType->setEditable(true);
    m_clientType->addItems({QStringLiteral("desktop"), QStringLiteral("web")});
    auto* login = new QPushButton(tr("Log in"));
    login->setObjectName(QStringLiteral("login"));
    m_tokenShown = new QLabel(tr("not logged in"));
    m_tokenShown->setObjectName(QStringLiteral("token"));

    auto* loginRow = new QHBoxLayout;
    loginRow->addWidget(login);
    loginRow->addWidget(m_tokenShown, 1);
    auto* form = new QFormLayout;
    form->addRow(tr("Service address"), m_address);
    form->addRow(tr("Service"), m_service);
    form->addRow(tr("Client type"), m_clientType);
    form->addRow(QString(), loginRow);

    m_kind = new QComboBox;
    m_kind->setObjectName(QStringLiteral("kind"));
    for (const Operation& op : kOperations)
        m_kind->addItem(QString::fromLatin1(op.name), op.kind);
    m_run = new QPushButton(tr("Run"));
    m_run->setObjectName(QStringLiteral("run"));
    m_run->setDefault(true);
    auto* requestRow = new QHBoxLayout;
    requestRow->addWidget(new QLabel(tr("Request")));
    requestRow->addWidget(m_kind);
    requestRow->addStretch(1);
    requestRow->addWidget(m_run);
    m_request = new QPlainTextEdit;
    m_request->setObjectName(QStringLiteral("request"));
    m_request->setMaximumHeight(90);

    auto* controlsLayout = new QVBoxLayout(m_controls);
    controlsLayout->setContentsMargins(0, 0, 0, 0);
    controlsLayout->addLayout(form);
    controlsLayout->addLayout(requestRow);
    controlsLayout->addWidget(m_request);

    m_table = new QTableWidget;
    m_table->setObjectName(QStringLiteral("result"));
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->setStretchLastSection(true);

    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->addWidget(m_controls);
    layout->addWidget(m_table, 1);
    setCentralWidget(central);

    m_lastError = new QLabel(tr("last error: none"));
    statusBar()->addPermanentWidget(m_lastError);

    connect(login, &QPushButton::clicked, this, &MainWindow::logIn);
    connect(m_run, &QPushButton::clicked, this, &MainWindow::run);
    connect(m_kind, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &MainWindow::showSample);
    showSample(0);
    resize(820, 560);
}

void MainWindow::showSample(int index)
{
    if (index >= 0 && index < int(std::size(kOperations)))
        m_request->setPlainText(QString::fromUtf8(kOperations[index].sample));
}

void MainWindow::logIn()
{
    m_token.clear();
    m_tokenShown->setText(tr("not logged in"));
    setBusy(true);
    // DBInit binds the address (and probes it); calling it again re-binds.
    int result = DBInit(m_address->text().toUtf8().constData());
    if (result == 0)
    {
        // The slow sample of the demo takes seconds; the reference service stops a statement at 30 s.
        SetHttpTimeOut(60000);
        QByteArray token(256, '\0');
        result = DBLogin(nullptr, m_service->text().toUtf8().constData(),
                         m_clientType->currentText().toUtf8().constData(), token.data(), token.size());
        if (result == 0)
            m_token = QByteArray(token.constData()); // up to the zero the cleared buffer keeps
    }
    dropHeldBackInput();
    setBusy(false);
    if (result != 0)
        return showFailure(result);
    // The token is a secret: show enough to tell two logins apart, nothing more.
    m_tokenShown->setText(
        tr("token %1... (%2 characters)").arg(QString::fromLatin1(m_token.left(6))).arg(m_token.size()));
    statusBar()->showMessage(tr("logged in"));
}

void MainWindow::run()
{
    if (m_token.isEmpty())
        return statusBar()->showMessage(tr("log in first"));
    const int kind = m_kind->currentData().toInt();
    const QByteArray request = m_request->toPlainText().toUtf8();
    statusBar()->showMessage(tr("running %1...").arg(m_kind->currentText()));

    setBusy(true);
    QByteArray answer(kAnswerBufferSize, '\0'); // cleared: the library writes no terminating zero
    const int result = DBDoProgressInterface(
        m_service->text().toUtf8().constData(), m_clientType->currentText().toUtf8().constData(),
        m_token.constData(), kind, request.constData(), answer.data(), answer.size(), this, &showProgress);
    closeProgress(this);
    if (result == 0)
    {
        const int rows = showAnswer(m_table, QByteArray(answer.constData()));
        statusBar()->showMessage(tr("%1: %n row(s)", nullptr, rows).arg(m_kind->currentText()));
    }
    dropHeldBackInput();
    setBusy(false);
    if (result != 0)
        showFailure(result);
    emit requestDone(result);
}

void MainWindow::setBusy(bool busy)
{
    m_controls->setEnabled(!busy);
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void MainWindow::showFailure(int result)
{
    if (result == -1)
    {
        m_lastError->setText(tr("last error: the library has not started (DBInit)"));
        return;
    }
    QByteArray message(1024, '\0');
    int code = 0;
    if (DBGetLastError(message.data(), message.size() - 1, &code) == 0)
        m_lastError->setText(tr("last error %1: %2").arg(code).arg(QString::fromUtf8(message.constData())));
    else
        m_lastError->setText(tr("last error %1").arg(result));
    statusBar()->showMessage(tr("failed"));
}
