#pragma once

// A report compressed while it is written: the bytes go through zlib as they
// come, so only the compressed form is ever held whole. The result is what
// qCompress gives (4-byte big-endian length of the plain data, then the zlib
// stream) and qUncompress reads it back.

#include <QByteArray>

#include <memory>

class CompressedReport {
public:
    explicit CompressedReport(int level = 9);
    ~CompressedReport();
    CompressedReport(const CompressedReport &) = delete;
    CompressedReport &operator=(const CompressedReport &) = delete;

    bool write(const char *data, qint64 size);
    bool write(const QByteArray &data) { return write(data.constData(), data.size()); }
    // Ends the stream; the compressed bytes. Empty when something failed.
    QByteArray finish();
    qint64 plainSize() const { return m_plainSize; }
    qint64 compressedSize() const { return m_out.size(); }

private:
    bool deflateSome(int flush);

    struct Stream;
    std::unique_ptr<Stream> m_stream;
    QByteArray m_out;
    qint64 m_plainSize = 0;
    bool m_failed = false;
    bool m_finished = false;
};
