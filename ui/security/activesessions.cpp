/*
 * Shows the core's session model in a flat tree, read-only with whole-row selection. The widget
 * does not own the model and does not change it.
 */
#include "ui/security/activesessions.h"

#include <QTreeView>
#include <QVBoxLayout>

ActiveSessions::ActiveSessions(QAbstractItemModel *sessions, QWidget *parent)
    : QWidget(parent)
    , m_tree(new QTreeView(this))
{
    m_tree->setObjectName(QStringLiteral("treeView_activeClients"));
    m_tree->setRootIsDecorated(false);
    m_tree->setUniformRowHeights(true);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tree->setModel(sessions);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_tree);
}
