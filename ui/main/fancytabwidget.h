#pragma once

// Tab container of the main window: icon and title per tab, selection by
// index, current index reported on change (QTabWidget::currentChanged).

#include <QTabWidget>

class FancyTabWidget : public QTabWidget {
    Q_OBJECT
public:
    explicit FancyTabWidget(QWidget *parent = nullptr);

    // Replaces the page at index (a placeholder until its subsystem lands)
    // and keeps icon, title and selection.
    void replacePage(int index, QWidget *page);
};
