/*
 * Keeps one loader holding the components parsed from the *.comx files of one folder, plus a
 * built-in list searched after them. setLoadPath frees the old components, then loads the new
 * folder in file-name order. On the application's thread, events are handled between files, and a
 * generation counter lets a setLoadPath reached from those events stop the outer load. Lookups by
 * uid go through find, which returns the first match.
 */
#include "projectfiles/componentloader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

ComponentLoader *ComponentLoader::instance()
{
    // Created on first use, destroyed at exit.
    static ComponentLoader loader;
    return &loader;
}

ComponentLoader::ComponentLoader(QObject *parent)
    : QObject(parent)
{
    // Read from the application's resources. Without that image, m_loadErrorImage keeps empty
    // data.
    QFile errorImage(QStringLiteral(":/images/imageNotFound.png"));
    if (errorImage.open(QIODevice::ReadOnly)) {
        m_loadErrorImage.data = errorImage.readAll();
        m_loadErrorImage.suffix = QStringLiteral("png");
        m_loadErrorImage.index = 0;
    }
}

ComponentLoader::~ComponentLoader()
{
    freeComponents();
}

void ComponentLoader::freeComponents()
{
    qDeleteAll(m_components);
    m_components.clear();
}

void ComponentLoader::setLoadPath(const QString &folder)
{
    // Bumped before freeing, so an outer loadComponents returning from processEvents sees the
    // change and stops instead of adding files of the old folder.
    ++m_generation;
    freeComponents();
    m_folder = folder;
    loadComponents();
}

void ComponentLoader::loadComponents()
{
    const QDir dir(m_folder);
    if (m_folder.isEmpty() || !dir.exists())
        return;
    // Snapshot compared after each file; a difference means setLoadPath ran meanwhile.
    const quint64 generation = m_generation;
    const QStringList names = dir.entryList({QStringLiteral("*.comx")}, QDir::Files, QDir::Name);
    QCoreApplication *app = QCoreApplication::instance();
    const bool guiThread = app && QThread::currentThread() == app->thread();
    for (const QString &name : names) {
        loadNewComponent(name);
        if (guiThread)
            QCoreApplication::processEvents();
        if (generation != m_generation)
            return;
    }
}

bool ComponentLoader::loadNewComponent(const QString &fileName)
{
    const QString path = m_folder + QLatin1Char('/') + fileName;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The loader becomes the parent, and freeComponents deletes each parsed component.
    ScadaComponentData *component = ScadaComponentData::fromXml(file.readAll(), true, this);
    if (!component)
        return false;
    component->setFpath(path);
    m_components.append(component);
    return true;
}

const ScadaComponentData *ComponentLoader::find(const QString &uid) const
{
    // The folder list is searched first, so a folder component shadows a built-in one with the
    // same uid.
    for (const QList<ScadaComponentData *> *list : {&m_components, &m_builtIn}) {
        for (const ScadaComponentData *component : *list) {
            if (component->uid() == uid)
                return component;
        }
    }
    return nullptr;
}

bool ComponentLoader::checkComponent(const QString &uid) const
{
    return find(uid) != nullptr;
}

QString ComponentLoader::componentFileName(const QString &uid) const
{
    const ScadaComponentData *component = find(uid);
    return component ? component->fpath() : QString();
}

QList<QList<ScadaComponentData *>> ComponentLoader::componentsData() const
{
    return {m_components, m_builtIn};
}

QString ComponentLoader::folderPath() const
{
    return m_folder;
}

ImageData ComponentLoader::loadErrorImage() const
{
    return m_loadErrorImage;
}
