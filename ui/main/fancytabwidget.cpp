#include "ui/main/fancytabwidget.h"

FancyTabWidget::FancyTabWidget(QWidget *parent)
    : QTabWidget(parent)
{
    setObjectName(QStringLiteral("mainTabs"));
    setIconSize(QSize(24, 24));
    setDocumentMode(true);
    setUsesScrollButtons(true);
}

void FancyTabWidget::replacePage(int index, QWidget *page)
{
    if (index < 0 || index >= count() || !page)
        return;
    const QIcon icon = tabIcon(index);
    const QString title = tabText(index);
    const bool wasCurrent = currentIndex() == index;
    QWidget *old = widget(index);
    blockSignals(true);
    removeTab(index);
    insertTab(index, page, icon, title);
    if (wasCurrent)
        setCurrentIndex(index);
    blockSignals(false);
    if (old)
        old->deleteLater();
}
