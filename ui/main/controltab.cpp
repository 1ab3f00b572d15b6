/*
 * Builds the control tab's widgets and re-emits their clicks as the tab's own signals, so owners
 * connect to the tab rather than to its buttons. The "Debug Verbose" check box drives two things
 * on every toggle: the debug box's visibility and verboseChanged. appendDebugText reads the same
 * check box, so debug text that arrives while it is off is dropped, not buffered. Both panes are
 * read-only, unwrapped and capped in line count.
 */
#include "ui/main/controltab.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A server runs for months: the panes keep the latest lines only.
constexpr int maxConsoleLines = 20000;

QPlainTextEdit *makePane(const QString &name, QWidget *parent)
{
    auto *pane = new QPlainTextEdit(parent);
    pane->setObjectName(name);
    pane->setReadOnly(true);
    pane->setMaximumBlockCount(maxConsoleLines);
    pane->setLineWrapMode(QPlainTextEdit::NoWrap);
    return pane;
}

} // namespace

ControlTab::ControlTab(QWidget *parent)
    : QWidget(parent)
    , m_verbose(new QCheckBox(tr("Debug Verbose"), this))
    , m_start(new QPushButton(QIcon(QStringLiteral(":/images/start.png")), tr("Start"), this))
    , m_stop(new QPushButton(QIcon(QStringLiteral(":/images/stop.png")), tr("Stop"), this))
    , m_restart(new QPushButton(QIcon(QStringLiteral(":/images/restart.png")), tr("Restart"), this))
    , m_console(makePane(QStringLiteral("console"), this))
    , m_debugPane(makePane(QStringLiteral("debugPane"), this))
    , m_debugBox(new QWidget(this))
    , m_connections(new QLabel(QStringLiteral("0"), this))
    , m_progress(new QProgressBar(this))
{
    m_start->setObjectName(QStringLiteral("startButton"));
    m_stop->setObjectName(QStringLiteral("stopButton"));
    m_restart->setObjectName(QStringLiteral("restartButton"));
    m_verbose->setObjectName(QStringLiteral("debugVerbose"));
    m_connections->setObjectName(QStringLiteral("activeConnectionCount"));

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_start);
    buttons->addWidget(m_stop);
    buttons->addWidget(m_restart);
    buttons->addSpacing(20);
    buttons->addWidget(m_verbose);
    buttons->addStretch();
    auto *connectionsCaption = new QLabel(tr("Active Connections:"), this);
    connectionsCaption->setObjectName(QStringLiteral("activeConnections"));
    buttons->addWidget(connectionsCaption);
    buttons->addWidget(m_connections);

    auto *clearConsole = new QPushButton(tr("Clear"), this);
    auto *consoleBar = new QHBoxLayout;
    consoleBar->addWidget(new QLabel(tr("Console"), this));
    consoleBar->addStretch();
    consoleBar->addWidget(clearConsole);

    // The debug pane's caption, Clear button and pane all live inside m_debugBox, so hiding that
    // one widget hides the whole section.
    auto *clearDebug = new QPushButton(tr("Clear"), m_debugBox);
    auto *debugLayout = new QVBoxLayout(m_debugBox);
    debugLayout->setContentsMargins(0, 0, 0, 0);
    auto *debugBar = new QHBoxLayout;
    debugBar->addWidget(new QLabel(tr("Debug Output"), m_debugBox));
    debugBar->addStretch();
    debugBar->addWidget(clearDebug);
    debugLayout->addLayout(debugBar);
    debugLayout->addWidget(m_debugPane);
    // The pane is a child of m_debugBox, so it is shown and hidden together with the box.
    m_debugPane->setParent(m_debugBox);
    // Starts hidden to match the unchecked check box; the toggled connection below shows it.
    m_debugBox->hide();

    // Hidden here; progressBar() hands it to the code that shows and fills it.
    m_progress->hide();

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addLayout(consoleBar);
    // Stretch 3 against 2 gives the console three fifths of the spare height while the debug box
    // is visible; when the box is hidden, the console takes all of it.
    layout->addWidget(m_console, 3);
    layout->addWidget(m_debugBox, 2);
    layout->addWidget(m_progress);

    connect(m_start, &QPushButton::clicked, this, &ControlTab::startClicked);
    connect(m_stop, &QPushButton::clicked, this, &ControlTab::stopClicked);
    connect(m_restart, &QPushButton::clicked, this, &ControlTab::restartClicked);
    connect(clearConsole, &QPushButton::clicked, m_console, &QPlainTextEdit::clear);
    connect(clearDebug, &QPushButton::clicked, m_debugPane, &QPlainTextEdit::clear);
    // setChecked emits toggled when the state changes, so setVerbose also shows or hides the box
    // and emits verboseChanged.
    connect(m_verbose, &QCheckBox::toggled, m_debugBox, &QWidget::setVisible);
    connect(m_verbose, &QCheckBox::toggled, this, &ControlTab::verboseChanged);
}

bool ControlTab::isVerbose() const
{
    return m_verbose->isChecked();
}

void ControlTab::setVerbose(bool on)
{
    m_verbose->setChecked(on);
}

void ControlTab::appendConsoleLine(const QString &line)
{
    m_console->appendPlainText(line);
}

void ControlTab::appendDebugText(const QString &text)
{
    // Text passed while not verbose is lost; unchecking and rechecking does not bring it back.
    if (isVerbose())
        m_debugPane->appendPlainText(text);
}

QString ControlTab::consoleText() const
{
    return m_console->toPlainText();
}

// Stop and Restart always share one flag, while Start has its own.
void ControlTab::setButtonsEnabled(bool start, bool stopRestart)
{
    m_start->setEnabled(start);
    m_stop->setEnabled(stopRestart);
    m_restart->setEnabled(stopRestart);
}

void ControlTab::setActiveConnections(int count)
{
    m_connections->setText(QString::number(count));
}
