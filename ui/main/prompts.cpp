/*
 * Routes the window's message boxes through one switch. When headless, each prompt becomes one
 * line on stdout with its kind, title and text, plus the forced answer for questions, and no
 * dialog is created. Questions then take the cautious answer: confirm returns false and askClose
 * returns Cancel. The flag is one file-level global set by setHeadless, shared by every caller.
 */
#include "ui/main/prompts.h"

#include <QMessageBox>
#include <QPushButton>

#include <cstdio>

namespace {

bool headlessMode = false;

void log(const QString &kind, const QString &title, const QString &text, const QString &answer)
{
    QString line = QStringLiteral("[%1] %2: %3").arg(kind, title, text);
    if (!answer.isEmpty())
        line += QStringLiteral(" -> ") + answer;
    // Flushed at once so each line appears immediately, even when stdout is a buffered pipe or
    // file.
    std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

} // namespace

namespace Prompts {

void setHeadless(bool headless)
{
    headlessMode = headless;
}

bool isHeadless()
{
    return headlessMode;
}

void information(QWidget *parent, const QString &title, const QString &text)
{
    if (headlessMode)
        return log(QStringLiteral("information"), title, text, QString());
    QMessageBox::information(parent, title, text);
}

void warning(QWidget *parent, const QString &title, const QString &text)
{
    if (headlessMode)
        return log(QStringLiteral("warning"), title, text, QString());
    QMessageBox::warning(parent, title, text);
}

void critical(QWidget *parent, const QString &title, const QString &text)
{
    if (headlessMode)
        return log(QStringLiteral("critical"), title, text, QString());
    QMessageBox::critical(parent, title, text);
}

bool confirm(QWidget *parent, const QString &text, const QString &informativeText)
{
    if (headlessMode) {
        log(QStringLiteral("question"), text, informativeText, QStringLiteral("Cancel"));
        return false;
    }
    QMessageBox box(parent);
    box.setText(text);
    box.setInformativeText(informativeText);
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    // Cancel is the default, so Enter alone does not confirm.
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

CloseChoice askClose(QWidget *parent)
{
    const QString title = QStringLiteral("Zuziri Derazu");
    const QString text = QObject::tr(
        "If you <b>Minimise to tray</b> , the server will keep running in the system tray.\n"
        "To terminate the server click <b>Shutdown server</b> ");
    if (headlessMode) {
        log(QStringLiteral("question"), title, text, QStringLiteral("Cancel"));
        return CloseChoice::Cancel;
    }
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
    QPushButton *minimise = box.addButton(QObject::tr("Minimise to tray"), QMessageBox::AcceptRole);
    QPushButton *shutdown = box.addButton(QObject::tr("Shutdown server"), QMessageBox::ActionRole);
    // The spaces pad the label, making the Cancel button wider.
    QPushButton *cancel = box.addButton(QObject::tr("     Cancel    "), QMessageBox::RejectRole);
    box.setDefaultButton(cancel);
    // exec's result is not used: clickedButton identifies the choice. Any other outcome, such as
    // Escape or closing the box, falls through to Cancel.
    box.exec();
    if (box.clickedButton() == minimise)
        return CloseChoice::MinimiseToTray;
    if (box.clickedButton() == shutdown)
        return CloseChoice::Shutdown;
    return CloseChoice::Cancel;
}

} // namespace Prompts
