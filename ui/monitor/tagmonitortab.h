#pragma once

// The tag monitor tab: one row per live tag with its latest time, counter
// and value, filtered by any column, with columns to hide (from the tab's
// context menu or the header's). It shows the rows of a TagViewModel and
// follows the update cycle only while it is visible, so a hidden monitor
// costs the cycle nothing.
//
// Main thread.

#include <QMap>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

class MTreeView;
class QAction;
class QComboBox;
class QLineEdit;
class TagFilterModel;
class TagViewModel;
class UpdateView;

class TagMonitorTab : public QWidget {
    Q_OBJECT
public:
    static constexpr int ColumnCount = 10;

    // model must outlive the tab.
    explicit TagMonitorTab(TagViewModel *model, QWidget *parent = nullptr);
    ~TagMonitorTab() override;

    MTreeView *treeView() const { return m_tree; }
    TagFilterModel *filterModel() const { return m_filter; }
    QComboBox *filterTypeBox() const { return m_filterType; }
    QLineEdit *filterEdit() const { return m_filterEdit; }
    QAction *columnAction(int column) const { return m_actions.value(column); }

    // The column choices, e.g. "TagMonitor.VisibleColumns" of the settings;
    // a column missing from the map is hidden.
    void setVisibleColumns(const QMap<int, bool> &visible);
    QMap<int, bool> visibleColumns() const { return m_visible; }

    // While the tab is visible the cycle's rows go to the model (queued, by
    // tag id); while it is hidden the cycle is not asked for them at all.
    void followUpdates(UpdateView *cycle);
    bool isMonitoring() const { return m_monitoring; }

public slots:
    void on_lineEdit_filter_textChanged(const QString &arg1);
    void on_actionShowHide_Station_triggered(bool checked);
    void on_actionShowHide_ChannelName_triggered(bool checked);
    void on_actionShowHide_Keywords_triggered(bool checked);
    void on_actionShowHide_TagID_triggered(bool checked);
    void on_actionShowHide_TagName_triggered(bool checked);
    void on_actionShowHide_DeviceAddress_triggered(bool checked);
    void on_actionShowHide_RegisterAddress_triggered(bool checked);
    void on_actionShowHide_Time_triggered(bool checked);
    void on_actionShowHide_Counter_triggered(bool checked);
    void on_actionShowHide_Value_triggered(bool checked);

signals:
    // The tab became visible (true) or was hidden (false).
    void monitoringChanged(bool active);
    // The operator showed or hid a column; the map to keep in the settings.
    void visibleColumnsChanged(const QMap<int, bool> &visible);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void setColumnShown(int column, bool shown);
    void setMonitoring(bool active);

    TagViewModel *m_model;
    TagFilterModel *m_filter;
    MTreeView *m_tree;
    QComboBox *m_filterType;
    QLineEdit *m_filterEdit;
    QList<QAction *> m_actions; // index = column
    QMap<int, bool> m_visible;
    QPointer<UpdateView> m_cycle;
    QMetaObject::Connection m_rows;
    bool m_monitoring = false;
};
