#pragma once

// Tab container of the main window: a bar down the left side with icon and
// title per tab, read left to right, selection by index, current index
// reported on change (QTabWidget::currentChanged). Ten tabs fit the
// window's default size, which a bar along the top cannot hold.

#include <QTabWidget>

class FancyTabWidget : public QTabWidget {
    Q_OBJECT
public:
    explicit FancyTabWidget(QWidget *parent = nullptr);

    // Replaces the page at index (a placeholder until its subsystem lands)
    // and keeps icon, title and selection.
    void replacePage(int index, QWidget *page);
};
