#pragma once

// The project's component library: every "*.comx" file in the folder
// "components" of the project directory. The client service sends a
// component file to a client that asks for it by uid.
//
// Lives in the main thread; not thread-safe.

#include "projectfiles/scadacomponentdata.h"

#include <QList>
#include <QObject>

class ComponentLoader : public QObject {
    Q_OBJECT
public:
    static ComponentLoader *instance();
    ~ComponentLoader() override;

    // Frees the loaded components, then loads the folder's components.
    void setLoadPath(const QString &folder);
    void loadComponents();
    // Reads one file of the folder; false when it cannot be read or parsed.
    bool loadNewComponent(const QString &fileName);

    bool checkComponent(const QString &uid) const;
    // Path of the first loaded component with that uid; empty when none.
    QString componentFileName(const QString &uid) const;
    // [0]: the components of the folder, [1]: the built-in ones.
    QList<QList<ScadaComponentData *>> componentsData() const;
    QString folderPath() const;
    // The image shown in place of one that cannot be loaded; no data when
    // the application carries no such image.
    ImageData loadErrorImage() const;

private:
    explicit ComponentLoader(QObject *parent = nullptr);
    void freeComponents();
    const ScadaComponentData *find(const QString &uid) const;

    QString m_folder;
    QList<ScadaComponentData *> m_components;
    QList<ScadaComponentData *> m_builtIn;
    ImageData m_loadErrorImage;
    // Changes with every setLoadPath, so that a load interrupted by a new
    // path (events are handled between files) stops.
    quint64 m_generation = 0;
};
