#pragma once

// Message boxes that also work without a screen: headless, every box is
// logged on standard output and answered with its safe default.

#include <QString>

class QWidget;

namespace Prompts {

void setHeadless(bool headless);
bool isHeadless();

void information(QWidget *parent, const QString &title, const QString &text);
void warning(QWidget *parent, const QString &title, const QString &text);
void critical(QWidget *parent, const QString &title, const QString &text);
// OK/Cancel with Cancel as the default; true for OK. Headless: false.
bool confirm(QWidget *parent, const QString &text, const QString &informativeText);

enum class CloseChoice { MinimiseToTray, Shutdown, Cancel };
// The close-box question. Headless: Cancel.
CloseChoice askClose(QWidget *parent);

} // namespace Prompts
