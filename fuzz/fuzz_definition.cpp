// Feeds arbitrary bytes to the reader of the channel and tag definition file
// (what zd-project import and the project archive read). What reads must
// write as XML that reads back to as many tags and alarms.

#include "projectfiles/projectdatatree.h"
#include "projectfiles/tgchfileprocessor.h"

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
    std::unique_ptr<FileDataTree> tree(TgchFileProcessor::loadFileData(xml));
    if (!tree)
        return 0;
    QByteArray written;
    if (!TgchFileProcessor::toXml(tree.get(), &written))
        return 0; // a text XML cannot carry
    if (!TgchFileProcessor::parseError(written).isEmpty())
        __builtin_trap();
    std::unique_ptr<FileDataTree> again(TgchFileProcessor::loadFileData(written));
    if (!again || again->tags.size() != tree->tags.size()
        || again->alarms.size() != tree->alarms.size())
        __builtin_trap();
    return 0;
}
