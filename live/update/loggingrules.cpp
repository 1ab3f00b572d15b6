/*
 * Decides per sample whether a tag is logged. The log filter, the islogging flag and a zero
 * counter can veto it first; after that the tag's logging method compares the sample with the last
 * logged value and time.
 */
#include "live/update/loggingrules.h"

#include "core/records/records.h"

#include <cmath>

namespace LoggingRules {

namespace {

// delta != 0 with a NaN delta counting as a change.
bool differs(double delta)
{
    return std::isnan(delta) || delta != 0;
}

bool percentBandExceeded(double delta, double last, double freq)
{
    // The band is a share of the last value's magnitude; a negative last
    // value would otherwise make every change pass.
    return !std::isnan(last) && differs(delta) && delta >= std::fabs(last) * freq * 0.01;
}

bool absoluteBandExceeded(double delta, double last, double freq)
{
    return !std::isnan(last) && differs(delta) && delta >= freq;
}

} // namespace

bool shouldLog(pEtiketDef_t &tag, double value, int counter, qint64 nowMs)
{
    // This changes the caller's tag, so later calls see AbsoluteDeadband too.
    if (tag.loggingfreq <= 0)
        tag.loggingmethod = AbsoluteDeadband;

    const double last = tag.lastLogValue;
    // With no logged value yet (NaN), the delta is measured from 0.
    const double delta = std::fabs(value - (std::isnan(last) ? 0.0 : last));
    const double freq = tag.loggingfreq;

    if (!Records::logFilterPasses(tag.filtertype, last, value, tag.refval1, tag.refval2)
        || !tag.islogging || counter == 0)
        return false;
    // A non-positive frequency logs on any change.
    if (freq <= 0 && differs(delta))
        return true;

    const qint64 intervalMs = qint64(tag.loggingIntervalSeconds()) * 1000;
    switch (tag.loggingMethodCode()) {
    case Periodic:
        // For example, with freq 5 the tag logs once nowMs passes lastLogTime + 5000.
        return nowMs > tag.lastLogTime + qint64(freq * 1000);
    case PercentDeadband:
        return std::isnan(last) || percentBandExceeded(delta, last, freq);
    case AbsoluteDeadband:
        return std::isnan(last) || absoluteBandExceeded(delta, last, freq);
    case PercentDeadbandOrInterval:
        // Unlike the plain deadbands, a NaN last value logs here only once the interval has
        // passed. As a percent example, with last -200 and freq 10 the band is 20, so a delta of
        // 25 logs.
        return percentBandExceeded(delta, last, freq) || tag.lastLogTime + intervalMs < nowMs;
    case AbsoluteDeadbandOrInterval:
        return absoluteBandExceeded(delta, last, freq) || tag.lastLogTime + intervalMs < nowMs;
    default:
        return false;
    }
}

} // namespace LoggingRules
