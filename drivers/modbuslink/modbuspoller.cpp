/*
 * Polls one Modbus TCP device through libmodbus and hands its values to DriverLink. The
 * constructor indexes tags by id; start() starts the clock and runs tick(). Each tick() connects
 * when due, sends queued writes, reads the due tags, then re-arms a single-shot timer through
 * schedule(). pollDue() sorts due tags by unit, area and offset and joins neighbours into Spans
 * for readSpan(), which falls back to readOne() per tag when the device refuses a joined request.
 * failure() sorts each error into a refusal or a lost connection; a loss frees the context and
 * marks every tag comm-failed until a later connect and read succeed.
 */
#include "drivers/modbuslink/modbuspoller.h"

#include "drivers/link/driverconfig.h"
#include "drivers/link/driverprocess.h"
#include "live/shm/valuecodec.h"

#include <QLoggingCategory>
#include <QTimer>

#include <modbus.h>

#include <algorithm>
#include <cerrno>
#include <limits>

// Info level and above are logged by default; debug lines such as written values need the category
// enabled.
Q_LOGGING_CATEGORY(lcModbus, "zd.modbuslink", QtInfoMsg)

namespace {

// Unread registers up to this many between two due tags still let them share one request: a tag
// ending at 12 joins one starting at 16, but one starting at 17 opens a new request.
constexpr int RegisterGap = 4; // unused registers worth reading to save a request
// The same allowance for coils and discrete inputs, counted in bits.
constexpr int BitGap = 16;
// Upper bound of the delay before a reconnect after failed or silent connections.
constexpr int MaxBackoffMs = 5000;

QString modbusError(int err)
{
    // Text for an errno value, covering libmodbus's own EMBX codes as well as system errors.
    return QString::fromLocal8Bit(modbus_strerror(err));
}

void setTimeout(modbus_t *ctx, int ms)
{
    // libmodbus takes the timeout as seconds plus microseconds: 2500 ms becomes 2 s and 500000 µs.
    modbus_set_response_timeout(ctx, uint32_t(ms / 1000), uint32_t(ms % 1000) * 1000);
}

int areaRank(ModbusArea a)
{
    // Sorting rank is the enum order, so coils come before discrete inputs, input registers and
    // holding registers.
    return int(a);
}

} // namespace

ModbusPoller::ModbusPoller(
    const ModbusDevice &device, const QVector<ModbusTag> &tags, DriverLink *link, QObject *parent)
    : QObject(parent)
    , m_device(device)
    , m_tags(tags)
    , m_link(link)
    , m_timer(new QTimer(this))
{
    // Lets applyWrites() find a command's tag without scanning; with a duplicate id the later tag
    // wins.
    for (int i = 0; i < m_tags.size(); ++i)
        m_indexOfTag.insert(m_tags.at(i).tagId, i);
    // Single shot: schedule() re-arms it after every tick with the delay to the next event.
    m_timer->setSingleShot(true);
    // Precise timing keeps short poll periods, down to the 10 ms tagsFrom() allows, close to their
    // length.
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &ModbusPoller::tick);
}

ModbusPoller::~ModbusPoller()
{
    // Covers destruction without stop(): only an open context is closed and freed.
    if (m_ctx) {
        modbus_close(m_ctx);
        modbus_free(m_ctx);
    }
}

ModbusDevice ModbusPoller::deviceFrom(const DriverConfig &config)
{
    // Fields missing or out of range in the ini keep ModbusDevice's defaults.
    ModbusDevice dev;
    if (!config.channel.serverIp.trimmed().isEmpty())
        dev.host = config.channel.serverIp.trimmed();
    if (config.channel.serverPort > 0 && config.channel.serverPort <= 65535)
        dev.port = int(config.channel.serverPort);
    // 0 means not set and keeps the default; any other value is clamped to 100-60000 ms, so 50
    // becomes 100 and 90000 becomes 60000.
    const auto timeout
        = [](uint ms, int fallback) { return ms == 0 ? fallback : int(qBound(100u, ms, 60000u)); };
    dev.connectTimeoutMs = timeout(config.channel.connectionTimeout, dev.connectTimeoutMs);
    dev.responseTimeoutMs = timeout(config.channel.responseTimeout, dev.responseTimeoutMs);
    return dev;
}

QVector<ModbusTag> ModbusPoller::tagsFrom(const DriverConfig &config, QStringList *problems)
{
    QVector<ModbusTag> tags;
    QSet<int> seen;
    for (const DriverPollItem &item : config.items) {
        const auto refuse = [&](const QString &why) {
            problems->append(QStringLiteral("Tag %1 (PollItem %2) not polled: %3")
                                 .arg(item.tagId)
                                 .arg(item.group, why));
        };
        ModbusTag tag;
        tag.tagId = item.tagId;
        bool ok = false;
        // The item's device address is the Modbus unit id: " 17 " gives 17, while "0x11" or "300"
        // is refused.
        tag.unit = item.deviceAddress.trimmed().toInt(&ok);
        if (!ok || tag.unit < 0 || tag.unit > 255) {
            refuse(QStringLiteral("device address \"%1\" is not a unit id 0-255")
                       .arg(item.deviceAddress));
            continue;
        }
        QString error;
        if (!ModbusAddress::parse(item.variableAddress, &tag.address, &error)) {
            refuse(error);
            continue;
        }
        tag.type = int(item.variableType);
        // A type the register image does not know is refused before its count is used.
        if (ModbusImage::registerCount(tag.type) == 0) {
            refuse(QStringLiteral("variable type %1 is unknown").arg(item.variableType));
            continue;
        }
        // Bit areas read one bit whatever the type; register areas read as many registers as the
        // type occupies.
        tag.count = tag.address.isBit() ? 1 : ModbusImage::registerCount(tag.type);
        // Offsets run 0-65535, so a two-register value at 65535 would end at 65537 and is refused.
        if (tag.address.offset + tag.count > 65536) {
            refuse(QStringLiteral("%1 registers from %2 run past the last register")
                       .arg(tag.count)
                       .arg(item.variableAddress));
            continue;
        }
        // Only accepted items enter seen, so an item refused for another reason does not block a
        // later one with the same id.
        if (seen.contains(tag.tagId)) {
            refuse(QStringLiteral("the tag id appears twice"));
            continue;
        }
        seen.insert(tag.tagId);
        // A set frequency is raised to at least 10 ms (5 becomes 10); 0 or less means once a
        // second.
        tag.pollMs = item.pollFrequency > 0 ? qMax(item.pollFrequency, 10) : 1000;
        tags.append(tag);
    }
    return tags;
}

void ModbusPoller::setMaxSpan(int registers, int bits)
{
    // Clamped to 1 and libmodbus's protocol maxima; the buffers in readSpan() are sized by those
    // maxima, so any joined span fits them.
    m_maxRegisters = qBound(1, registers, MODBUS_MAX_READ_REGISTERS);
    m_maxBits = qBound(1, bits, MODBUS_MAX_READ_BITS);
}

QString ModbusPoller::endpoint() const
{
    return m_device.host + QLatin1Char(':') + QString::number(m_device.port);
}

void ModbusPoller::start()
{
    // Each tag's due and m_nextConnect count from here; both start at 0, so the first tick
    // connects and polls every tag at once.
    m_clock.start();
    m_stopped = false;
    tick();
}

void ModbusPoller::stop()
{
    // Set first: tick(), schedule() and enqueueWrite() all do nothing once stopped.
    m_stopped = true;
    m_timer->stop();
    if (m_ctx) {
        modbus_close(m_ctx);
        modbus_free(m_ctx);
        m_ctx = nullptr;
    }
    // Printed only when a connection was up, so stopping during reconnect attempts prints nothing.
    if (m_connected)
        DriverProcess::printLine(QStringLiteral("Disconnected from %1").arg(endpoint()));
    m_connected = false;
    // Nobody keeps these values current any more.
    markAllFailed();
}

void ModbusPoller::enqueueWrite(const DriverCommand &command)
{
    // Writes after stop() are dropped without a message.
    if (m_stopped)
        return;
    m_writes.append(command);
    // A zero delay runs tick() on the next pass of the event loop; while writes wait, schedule()
    // keeps the delay at 0 too.
    m_timer->start(0);
}

void ModbusPoller::tick()
{
    if (m_stopped)
        return;
    // While disconnected, a tick before m_nextConnect does not try to connect; either that or a
    // failed attempt drops every queued write with a message, since nothing can send it.
    if (!m_connected && (m_clock.elapsed() < m_nextConnect || !connectDevice())) {
        for (const DriverCommand &cmd : qAsConst(m_writes))
            DriverProcess::printLine(QStringLiteral("Tag %1: write dropped, %2 is not connected")
                                         .arg(cmd.tagId)
                                         .arg(endpoint()));
        m_writes.clear();
        schedule(m_clock.elapsed());
        return;
    }
    // Writes go before the poll, so a written tag, whose due is reset to 0, is read back in this
    // same tick.
    applyWrites();
    // A write can lose the connection, leaving nothing to poll.
    if (m_connected)
        pollDue(m_clock.elapsed());
    // Measured again because the requests above block up to the response timeout.
    schedule(m_clock.elapsed());
}

bool ModbusPoller::connectDevice()
{
    // A fresh context for each attempt; errno is taken at once because the calls that follow may
    // overwrite it.
    m_ctx = modbus_new_tcp_pi(
        m_device.host.toUtf8().constData(), QByteArray::number(m_device.port).constData());
    int err = errno;
    if (m_ctx) {
        // The connect timeout bounds only the connect; the response timeout then applies to every
        // request.
        setTimeout(m_ctx, m_device.connectTimeoutMs);
        if (modbus_connect(m_ctx) == 0) {
            setTimeout(m_ctx, m_device.responseTimeoutMs);
            m_connected = true;
            // A new connection resets the failure counters and starts with no answer seen;
            // m_silentLosses is kept so disconnectDevice() can count losses in a row.
            m_failedAttempts = 0;
            m_timeouts = 0;
            m_answered = false;
            // A device that takes connections but never answers is reported
            // once, not at every new attempt.
            if (m_silentLosses == 0)
                DriverProcess::printLine(QStringLiteral("Connected to %1").arg(endpoint()));
            return true;
        }
        err = errno;
        modbus_free(m_ctx);
        m_ctx = nullptr;
    }
    ++m_failedAttempts;
    // Quick first retries, then at most one attempt every few seconds.
    const int backoff = qMin(MaxBackoffMs, 500 << qMin(m_failedAttempts - 1, 4));
    m_nextConnect = m_clock.elapsed() + backoff;
    // The first failure is printed, then one line every 60 attempts.
    if (m_failedAttempts == 1)
        DriverProcess::printLine(
            QStringLiteral("Connection to %1 failed: %2").arg(endpoint(), modbusError(err)));
    else if (m_failedAttempts % 60 == 0)
        DriverProcess::printLine(
            QStringLiteral("Connection to %1 still failing after %2 attempts: %3")
                .arg(endpoint())
                .arg(m_failedAttempts)
                .arg(modbusError(err)));
    // Tags stay failed until a later read delivers their values.
    markAllFailed();
    return false;
}

void ModbusPoller::disconnectDevice(const QString &reason)
{
    if (m_ctx) {
        modbus_close(m_ctx);
        modbus_free(m_ctx);
        m_ctx = nullptr;
    }
    m_connected = false;
    m_failedAttempts = 0;
    // A connection that got any answer resets the count and retries after 200 ms; a silent one
    // backs off as in connectDevice(): 500 ms after the first, up to 5000 ms.
    m_silentLosses = m_answered ? 0 : m_silentLosses + 1;
    m_nextConnect = m_clock.elapsed()
        + (m_silentLosses == 0 ? 200 : qMin(MaxBackoffMs, 500 << qMin(m_silentLosses - 1, 4)));
    // The first loss, whether after answers or silent, is printed; later silent losses only every
    // 60th.
    if (m_silentLosses <= 1)
        DriverProcess::printLine(
            QStringLiteral("Connection to %1 lost: %2").arg(endpoint(), reason));
    else if (m_silentLosses % 60 == 0)
        DriverProcess::printLine(QStringLiteral("%1 still does not answer after %2 connections")
                                     .arg(endpoint())
                                     .arg(m_silentLosses));
    markAllFailed();
}

void ModbusPoller::answered()
{
    // Any answer breaks a run of timeouts, so failure() counts only timeouts in a row.
    m_timeouts = 0;
    if (m_answered)
        return;
    // Counted once per connection; the log line marks the end of a series of silent connections.
    m_answered = true;
    if (m_silentLosses > 0)
        DriverProcess::printLine(QStringLiteral("%1 answers again").arg(endpoint()));
    m_silentLosses = 0;
}

ModbusPoller::Outcome ModbusPoller::failure(int err)
{
    // Returns DeviceRefused for errors that hit only this request and Lost for those that end the
    // connection; any code not listed, including EMBBADDATA for a wrong count, is taken as lost.
    switch (err) {
    case EMBXILFUN:
    case EMBXILADD:
    case EMBXILVAL:
    case EMBXSFAIL:
    case EMBXACK:
    case EMBXSBUSY:
    case EMBXNACK:
    case EMBXMEMPAR:
    case EMBXGPATH:
    case EMBXGTAR:
        // The device (or its gateway) answered: the connection is sound.
        answered();
        return Outcome::DeviceRefused;
    case ETIMEDOUT:
        // One silent unit behind a gateway must not cut the others off, but
        // a second timeout in a row means the connection itself is dead.
        if (m_timeouts++ == 0) {
            // Discards pending data on the connection so a late reply is not taken for the answer
            // to the next request.
            modbus_flush(m_ctx);
            return Outcome::DeviceRefused;
        }
        return Outcome::Lost;
    default:
        return Outcome::Lost;
    }
}

void ModbusPoller::pollDue(qint64 now)
{
    // m_order is rebuilt on each call and holds indexes into m_tags; a Span's first and last index
    // into it.
    m_order.clear();
    for (int i = 0; i < m_tags.size(); ++i) {
        if (m_tags.at(i).due <= now)
            m_order.append(i);
    }
    if (m_order.isEmpty())
        return;
    // Sorting by unit, area and offset puts tags that can share a request next to each other.
    std::sort(m_order.begin(), m_order.end(), [this](int a, int b) {
        const ModbusTag &x = m_tags.at(a), &y = m_tags.at(b);
        if (x.unit != y.unit)
            return x.unit < y.unit;
        if (x.address.area != y.address.area)
            return areaRank(x.address.area) < areaRank(y.address.area);
        return x.address.offset < y.address.offset;
    });

    // Greedy grouping: each span starts at the next unread tag and takes the following ones while
    // they have its unit and area, start within the gap after its end and keep its length within
    // the limit. Holding registers 10-11 and 14-15 give start 10, count 6; a tag at 30 starts a
    // new span.
    int i = 0;
    while (i < m_order.size()) {
        const ModbusTag &head = m_tags.at(m_order.at(i));
        const bool bits = head.address.isBit();
        const int limit = bits ? m_maxBits : m_maxRegisters;
        Span span {i, i, head.address.offset, head.count};
        while (span.last + 1 < m_order.size()) {
            const ModbusTag &next = m_tags.at(m_order.at(span.last + 1));
            const int end = span.start + span.count;
            // Overlapping or contained tags never shrink the span: its end only grows.
            const int newEnd = qMax(end, next.address.offset + next.count);
            if (next.unit != head.unit || next.address.area != head.address.area
                || next.address.offset > end + (bits ? BitGap : RegisterGap)
                || newEnd - span.start > limit)
                break;
            span.count = newEnd - span.start;
            ++span.last;
        }
        // A lost connection ends this poll; tags not yet rescheduled keep their due time and are
        // read again after reconnecting.
        if (readSpan(span) == Outcome::Lost) {
            disconnectDevice(modbusError(m_lastErrno));
            return;
        }
        i = span.last + 1;
    }
    // Reached only when the whole poll finished; each due tag, delivered or failed, gets its next
    // due time.
    for (int index : qAsConst(m_order)) {
        ModbusTag &tag = m_tags[index];
        // Keeps the tag's phase unless it fell a whole period behind: with due 1000 and period
        // 1000, now 1050 gives 2000 while now 2500 gives 3500.
        tag.due = tag.due + tag.pollMs > now ? tag.due + tag.pollMs : now + tag.pollMs;
    }
}

ModbusPoller::Outcome ModbusPoller::readSpan(const Span &span)
{
    // A span of one tag is read by readOne(), which marks the tag failed on a refusal.
    ModbusTag &head = m_tags[m_order.at(span.first)];
    if (span.first == span.last)
        return readOne(head);

    // Sized to the protocol maxima that setMaxSpan() clamps to.
    uint16_t registers[MODBUS_MAX_READ_REGISTERS];
    uint8_t bits[MODBUS_MAX_READ_BITS];
    // Every tag of the span shares head's unit and area, which pollDue() checked when joining.
    modbus_set_slave(m_ctx, head.unit);
    int rc = -1;
    switch (head.address.area) {
    case ModbusArea::Coil:
        rc = modbus_read_bits(m_ctx, span.start, span.count, bits);
        break;
    case ModbusArea::DiscreteInput:
        rc = modbus_read_input_bits(m_ctx, span.start, span.count, bits);
        break;
    case ModbusArea::InputRegister:
        rc = modbus_read_input_registers(m_ctx, span.start, span.count, registers);
        break;
    case ModbusArea::HoldingRegister:
        rc = modbus_read_registers(m_ctx, span.start, span.count, registers);
        break;
    }
    // Each tag takes its values from its own offset within the span: with span start 10, a tag at
    // 14 reads from index 4.
    if (rc == span.count) {
        answered();
        for (int k = span.first; k <= span.last; ++k) {
            ModbusTag &tag = m_tags[m_order.at(k)];
            const int at = tag.address.offset - span.start;
            deliver(tag,
                tag.address.isBit() ? ModbusImage::fromBit(bits[at], tag.type)
                                    : ModbusImage::fromRegisters(registers + at, tag.type));
        }
        return Outcome::Ok;
    }
    // A count other than the one asked for leaves errno untouched, so it is reported as bad data.
    m_lastErrno = rc < 0 ? errno : EMBBADDATA;
    if (failure(m_lastErrno) == Outcome::Lost)
        return Outcome::Lost;
    // The device refused the joined request (a hole in its register map, or
    // a length limit): ask for each tag alone so one bad tag fails alone.
    for (int k = span.first; k <= span.last; ++k) {
        if (readOne(m_tags[m_order.at(k)]) == Outcome::Lost)
            return Outcome::Lost;
    }
    return Outcome::Ok;
}

ModbusPoller::Outcome ModbusPoller::readOne(ModbusTag &tag)
{
    uint16_t registers[4] = {};
    uint8_t bit = 0;
    // Selects the unit id for the request that follows.
    modbus_set_slave(m_ctx, tag.unit);
    int rc = -1;
    switch (tag.address.area) {
    case ModbusArea::Coil:
        rc = modbus_read_bits(m_ctx, tag.address.offset, 1, &bit);
        break;
    case ModbusArea::DiscreteInput:
        rc = modbus_read_input_bits(m_ctx, tag.address.offset, 1, &bit);
        break;
    case ModbusArea::InputRegister:
        rc = modbus_read_input_registers(m_ctx, tag.address.offset, tag.count, registers);
        break;
    case ModbusArea::HoldingRegister:
        rc = modbus_read_registers(m_ctx, tag.address.offset, tag.count, registers);
        break;
    }
    // Bit reads ask for one bit and tag.count is 1 for bit areas, so one comparison covers every
    // area.
    if (rc == tag.count) {
        answered();
        deliver(tag,
            tag.address.isBit() ? ModbusImage::fromBit(bit, tag.type)
                                : ModbusImage::fromRegisters(registers, tag.type));
        return Outcome::Ok;
    }
    m_lastErrno = rc < 0 ? errno : EMBBADDATA;
    const Outcome outcome = failure(m_lastErrno);
    // A lost connection is reported once by the caller's disconnectDevice(), which marks all tags,
    // instead of here per tag.
    if (outcome != Outcome::Lost)
        markFailed(tag,
            QStringLiteral("unit %1, %2: %3")
                .arg(tag.unit)
                .arg(tag.address.text(), modbusError(m_lastErrno)));
    return outcome;
}

void ModbusPoller::applyWrites()
{
    // Taken whole and emptied, so m_writes holds only commands that come after this tick.
    const QVector<DriverCommand> writes = std::exchange(m_writes, {});
    for (const DriverCommand &cmd : writes) {
        // Commands for tags this poller does not hold are dropped without a message.
        const int index = m_indexOfTag.value(cmd.tagId, -1);
        if (index < 0)
            continue;
        // Checked for each command because an earlier write in the list may have lost the
        // connection.
        if (!m_connected) {
            DriverProcess::printLine(QStringLiteral("Tag %1: write dropped, %2 is not connected")
                                         .arg(cmd.tagId)
                                         .arg(endpoint()));
            continue;
        }
        if (writeTag(m_tags[index], cmd) == Outcome::Lost)
            disconnectDevice(modbusError(m_lastErrno));
    }
}

ModbusPoller::Outcome ModbusPoller::writeTag(ModbusTag &tag, const DriverCommand &cmd)
{
    const auto refuse = [&](const QString &why) {
        DriverProcess::printLine(QStringLiteral("Tag %1: write to %2 refused: %3")
                                     .arg(tag.tagId)
                                     .arg(tag.address.text(), why));
        return Outcome::DeviceRefused;
    };
    if (!tag.address.isWritable())
        return refuse(QStringLiteral("the address is read-only"));
    // The command carries its own value type in the low bits of typeWord; its value is decoded
    // with that type and then converted to the tag's type.
    const int commandType = int(cmd.typeWord & TagFlagTypeMask);
    const QVariant value = ValueCodec::decode(cmd.value.data(), commandType);
    if (!value.isValid())
        return refuse(QStringLiteral("unknown value type %1").arg(commandType));

    uint16_t registers[4] = {};
    // A coil is written from a Bool image whatever the tag's type; its first register decides on
    // or off.
    const int type = tag.address.area == ModbusArea::Coil ? int(Bool) : tag.type;
    if (!ModbusImage::toRegisters(value, type, registers))
        return refuse(QStringLiteral("%1 does not fit type %2").arg(value.toString()).arg(type));

    modbus_set_slave(m_ctx, tag.unit);
    int rc;
    // Coils use function 5, a single register function 6, and longer values function 16 with all
    // their registers in one request.
    if (tag.address.area == ModbusArea::Coil)
        rc = modbus_write_bit(m_ctx, tag.address.offset, registers[0] ? TRUE : FALSE);
    else if (tag.count == 1)
        rc = modbus_write_register(m_ctx, tag.address.offset, registers[0]);
    else
        rc = modbus_write_registers(m_ctx, tag.address.offset, tag.count, registers);
    if (rc == -1) {
        m_lastErrno = errno;
        DriverProcess::printLine(QStringLiteral("Tag %1: write to %2 failed: %3")
                                     .arg(tag.tagId)
                                     .arg(tag.address.text(), modbusError(m_lastErrno)));
        // A refusal leaves the connection up; the caller disconnects only when failure() returns
        // Lost.
        return failure(m_lastErrno);
    }
    answered();
    qCDebug(lcModbus) << "tag" << tag.tagId << "written" << value;
    // Due 0 is always past, so the next pollDue() reads the written value back.
    tag.due = 0; // read it back at once
    return Outcome::Ok;
}

void ModbusPoller::deliver(ModbusTag &tag, const QVariant &value)
{
    // A value the link does not store leaves the tag's state and comm-fail bit as they were; the
    // reason is printed once until it changes.
    if (!m_link->deliverValue(tag.tagId, value, DriverLink::Source::FromDevice)) {
        const QString why = QStringLiteral("value %1 not stored: no tag record, or it does not fit "
                                           "the record's type %2")
                                .arg(value.toString())
                                .arg(m_link->recordType(tag.tagId));
        if (why != tag.lastError)
            DriverProcess::printLine(QStringLiteral("Tag %1: %2").arg(tag.tagId).arg(why));
        tag.lastError = why;
        return;
    }
    // Recovery is printed only after a logged reason, not after failures marked without one by
    // markAllFailed().
    if (tag.state != ModbusTag::State::Ok && !tag.lastError.isEmpty())
        DriverProcess::printLine(QStringLiteral("Tag %1: answering again").arg(tag.tagId));
    tag.state = ModbusTag::State::Ok;
    tag.lastError.clear();
}

void ModbusPoller::markFailed(ModbusTag &tag, const QString &why)
{
    // An empty reason marks the tag failed without printing or replacing its last reason.
    if (!why.isEmpty()) {
        if (why != tag.lastError)
            DriverProcess::printLine(QStringLiteral("Tag %1: %2").arg(tag.tagId).arg(why));
        tag.lastError = why;
    }
    tag.state = ModbusTag::State::Failed;
    // Set again each time: a project reload clears the status bits while
    // this driver keeps running. Only a change touches the record.
    m_link->setCommFail(tag.tagId, true);
}

void ModbusPoller::markAllFailed()
{
    for (ModbusTag &tag : m_tags)
        markFailed(tag, QString());
}

void ModbusPoller::schedule(qint64 now)
{
    if (m_stopped)
        return;
    // Not connected: wake for the next connect attempt. Writes waiting: wake now. Otherwise wake
    // for the earliest due tag.
    qint64 next = std::numeric_limits<qint64>::max();
    if (!m_connected) {
        next = m_nextConnect;
    } else if (!m_writes.isEmpty()) {
        next = now;
    } else {
        for (const ModbusTag &tag : qAsConst(m_tags))
            next = qMin(next, tag.due);
    }
    // Only a connected poller without tags has nothing to wait for.
    if (next == std::numeric_limits<qint64>::max()) {
        m_timer->stop();
        return;
    }
    // Overdue times run at once, and the delay stays within a minute so the int cast cannot
    // overflow; a wake-up with nothing due just schedules again.
    m_timer->start(int(qBound<qint64>(0, next - now, 60000)));
}
