// zd-frames: prints the frames of a captured client-protocol byte stream,
// one tab-separated line each. Reads the named file, or standard input.

#include "framewriter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zd-frames"));

    QCommandLineParser options;
    options.setApplicationDescription(
        QStringLiteral("Prints one line per frame of a client-protocol byte stream:\n"
                       "msgId, class, senderId, receiverId, nodeId, time, transactionId, "
                       "description (tab-separated)."));
    options.addHelpOption();
    const QCommandLineOption utc(QStringList {QStringLiteral("u"), QStringLiteral("utc")},
        QStringLiteral("Print times as ISO 8601 UTC instead of ms."));
    const QCommandLineOption verbose(QStringList {QStringLiteral("v"), QStringLiteral("verbose")},
        QStringLiteral("Show the decoder's field warnings."));
    options.addOption(utc);
    options.addOption(verbose);
    options.addPositionalArgument(QStringLiteral("file"),
        QStringLiteral("Captured stream; standard input when absent or -."));
    options.process(app);

    // Without -v the decoder's debug output in the zd.protocol categories is silenced.
    if (!options.isSet(verbose))
        QLoggingCategory::setFilterRules(QStringLiteral("zd.protocol.*.debug=false"));

    const QStringList args = options.positionalArguments();
    // More than one file is a usage error, which exits with status 2, as does a file that cannot
    // be opened.
    if (args.size() > 1) {
        std::fprintf(stderr, "zd-frames: one file at most\n");
        return 2;
    }
    // No argument and "-" both mean standard input.
    const QString path = args.value(0, QStringLiteral("-"));
    std::FILE *in = stdin;
    if (path != QLatin1String("-")) {
        in = std::fopen(QFile::encodeName(path).constData(), "rb");
        if (!in) {
            std::fprintf(
                stderr, "zd-frames: cannot open %s: %s\n", qPrintable(path), std::strerror(errno));
            return 2;
        }
    }

    FrameWriter writer(stdout, options.isSet(utc));
    // The 64 KiB chunk is static, which keeps the buffer off the stack.
    static char chunk[1 << 16];
    int status = 0;
    for (;;) {
        // Each chunk is passed on as soon as it is read, so output appears while a pipe is still
        // open.
        const size_t n = std::fread(chunk, 1, sizeof chunk, in);
        if (n > 0 && !writer.addData(chunk, int(n))) {
            std::fprintf(stderr, "zd-frames: stopped: the stream cannot be buffered\n");
            status = 1;
            break;
        }
        // A short read means end of file or an error; ferror tells them apart, and only an error
        // sets status 1.
        if (n < sizeof chunk) {
            if (std::ferror(in)) {
                std::fprintf(stderr, "zd-frames: read error: %s\n", std::strerror(errno));
                status = 1;
            }
            break;
        }
    }
    if (in != stdin)
        std::fclose(in);

    // Leftover parser state is reported on stderr only and does not change the exit status.
    const auto &parser = writer.parser();
    if (parser.skippedBytes() > 0)
        std::fprintf(stderr, "zd-frames: %lld bytes outside frames skipped\n",
            static_cast<long long>(parser.skippedBytes()));
    if (parser.bufferedBytes() > 0)
        std::fprintf(stderr, "zd-frames: %d bytes at the end do not complete a frame\n",
            parser.bufferedBytes());
    // A failed flush of stdout, for example a full disk, makes the exit status 1.
    if (std::fflush(stdout) != 0)
        status = 1;
    return status;
}
