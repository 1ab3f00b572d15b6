#pragma once

// Facts about the running server: the size of the project database (read
// at creation and every ten minutes, in the database's thread) and any
// rows the caller adds.

#include <QPointer>
#include <QWidget>

class ProjectDatabase;
class QFormLayout;
class QLabel;
class QTimer;

class InformationTab : public QWidget {
    Q_OBJECT
public:
    static constexpr int RefreshIntervalMs = 600000;

    explicit InformationTab(ProjectDatabase *database, QWidget *parent = nullptr);

    void addRow(const QString &label, const QString &text);
    QString databaseSizeText() const;
    QTimer *refreshTimer() const { return m_timer; }

signals:
    void databaseSizeRead(const QString &text);

public slots:
    void refreshDatabaseSize();

private:
    QPointer<ProjectDatabase> m_database;
    QFormLayout *m_form;
    QLabel *m_size;
    QTimer *m_timer;
};
