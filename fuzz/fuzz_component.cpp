// Feeds arbitrary bytes to the component file reader (the component library,
// zd-project pack and the file service's component look-up), with and
// without its images.

#include "projectfiles/scadacomponentdata.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QLoggingCategory>

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    QLoggingCategory::setFilterRules(QStringLiteral("zd.*.debug=false\nzd.*.info=false"));
    // A component holds its thumbnail as a pixmap: that needs the GUI.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray xml(reinterpret_cast<const char *>(data), int(size));
    std::unique_ptr<ScadaComponentData> bare(ScadaComponentData::fromXml(xml, false));
    std::unique_ptr<ScadaComponentData> full(ScadaComponentData::fromXml(xml, true));
    // The two readings agree on what they share.
    if (bool(bare) != bool(full))
        __builtin_trap();
    if (!full)
        return 0;
    if (bare->uid() != full->uid() || bare->name() != full->name()
        || bare->defaultWidth() != full->defaultWidth())
        __builtin_trap();
    int bytes = 0;
    for (const ImageData &image : full->images())
        bytes += image.data.size();
    return bytes < 0;
}
