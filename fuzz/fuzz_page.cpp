// Feeds arbitrary bytes to the screen page reader (zd-project pages and pack,
// the page tree). A page that reads must write as XML that reads back, and
// writing that again must give the same bytes.

#include "projectfiles/scafiledata.h"
#include "projectfiles/scafileprocessor.h"

#include <QByteArray>
#include <QLoggingCategory>

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    QLoggingCategory::setFilterRules(QStringLiteral("zd.*.debug=false\nzd.*.info=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray xml(reinterpret_cast<const char *>(data), int(size));
    const QString name = QStringLiteral("page.sca");
    std::unique_ptr<ScaFileData> page(ScaFileProcessor::loadFileData(xml, name));
    if (!page)
        return 0;
    QByteArray once;
    if (!ScaFileProcessor::toXml(page.get(), &once))
        return 0; // a text XML cannot carry
    QString error;
    std::unique_ptr<ScaFileData> again(ScaFileProcessor::loadFileData(once, name, &error));
    if (!again)
        __builtin_trap();
    QByteArray twice;
    if (!ScaFileProcessor::toXml(again.get(), &twice) || twice != once)
        __builtin_trap();
    return 0;
}
