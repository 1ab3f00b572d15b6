/*
 * A form of facts about the server. The size row is filled once at creation and again at each
 * timer tick, every RefreshIntervalMs, which is ten minutes. The caller adds fixed rows through
 * addRow. The size text is produced in the database's thread, then shown and emitted as
 * databaseSizeRead in the main thread.
 */
#include "ui/security/informationtab.h"

#include "core/thread/threadcall.h"
#include "db/projectdatabase.h"

#include <QFormLayout>
#include <QLabel>
#include <QTimer>

InformationTab::InformationTab(ProjectDatabase *database, QWidget *parent)
    : QWidget(parent)
    , m_database(database)
    , m_form(new QFormLayout(this))
    , m_size(new QLabel(this))
    , m_timer(new QTimer(this))
{
    m_size->setObjectName(QStringLiteral("label_databaseSize"));
    m_size->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_form->addRow(tr("Total Used Database Size"), m_size);
    m_timer->setInterval(RefreshIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &InformationTab::refreshDatabaseSize);
    m_timer->start();
    refreshDatabaseSize();
}

void InformationTab::addRow(const QString &label, const QString &text)
{
    auto *value = new QLabel(text, this);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_form->addRow(label, value);
}

QString InformationTab::databaseSizeText() const
{
    return m_size->text();
}

void InformationTab::refreshDatabaseSize()
{
    // Copied into the task so that it checks for a deleted database when it runs; a deleted
    // database yields an empty text.
    QPointer<ProjectDatabase> db(m_database);
    if (!m_database)
        return;
    ThreadCall::then(
        m_database, [db] { return db ? db->getDatabaseSizeInfo() : QString(); }, this,
        [this](const QString &text) {
            m_size->setText(text);
            emit databaseSizeRead(text);
        });
}
