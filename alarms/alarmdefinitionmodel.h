#pragma once

// The alarm definition tree the window shows on "Registered Alarms": one
// top row per class, each alarm a child row of the 20 definition columns,
// built from the project copy (main thread).

#include <QStandardItemModel>

class AlarmProject;

class AlarmDefinitionModel : public QStandardItemModel {
    Q_OBJECT
public:
    explicit AlarmDefinitionModel(QObject *parent = nullptr);

public slots:
    void setProject(const AlarmProject &project);
};
