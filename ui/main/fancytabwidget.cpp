#include "ui/main/fancytabwidget.h"

#include <QStyleOptionTab>
#include <QStylePainter>
#include <QTabBar>

namespace {

// A west bar whose labels stay horizontal: each tab is laid out and its
// shape drawn as a west tab, and its label drawn as a north tab in the
// same place.
class SideTabBar : public QTabBar {
public:
    using QTabBar::QTabBar;

protected:
    QSize tabSizeHint(int index) const override
    {
        QSize size = QTabBar::tabSizeHint(index);
        size.transpose();
        return size.expandedTo(QSize(170, 44));
    }

    void paintEvent(QPaintEvent *) override
    {
        QStylePainter painter(this);
        for (int i = 0; i < count(); ++i) {
            QStyleOptionTab option;
            initStyleOption(&option, i);
            painter.drawControl(QStyle::CE_TabBarTabShape, option);
            option.shape = QTabBar::RoundedNorth;
            option.position = QStyleOptionTab::Middle;
            painter.drawControl(QStyle::CE_TabBarTabLabel, option);
        }
    }
};

} // namespace

FancyTabWidget::FancyTabWidget(QWidget *parent)
    : QTabWidget(parent)
{
    setObjectName(QStringLiteral("mainTabs"));
    setTabBar(new SideTabBar(this));
    setTabPosition(QTabWidget::West);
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
