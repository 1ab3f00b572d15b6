/*
 * Implements the test, field-training and tank-level messages. TestMessage's count and item
 * setters hand their work to the shared resizeArray and setArrayItem helpers. Its toString prints
 * every field, with the arrays in braces, and its read and write paths walk the scalars and then
 * the arrays in one fixed sequence. GenelDurumMessage and DepoDurumuMessage are fixed sequences of
 * small integers. In every type, readParameters must mirror writeParameters field for field, and
 * the decoded flag comes from the reader after the last field.
 */
#include "protocol/msg/legacymessages.h"

#include "protocol/msg/parametercodec.h"

namespace qorv {
namespace qRti {
namespace user {

using msg::braced;
using msg::joinedBytes;
using msg::joinedNumbers;
using msg::numberText;
using msg::ParameterReader;
using msg::ParameterWriter;
using msg::resizeArray;
using msg::setArrayItem;

QORV_DEFINE_CATALOGUE_MESSAGE(TestMessage)

void TestMessage::setByteArrayParamCount(int count)
{
    // All eight array kinds go through the same two helpers, so they share one sizing and bounds
    // rule.
    resizeArray(mByteArrayParam, count);
}

void TestMessage::setByteArrayParam(int i, qint8 v)
{
    // The byte array is a QByteArray, so the value is stored as char; getByteArrayParam casts it
    // back to qint8, so -5 stays -5.
    setArrayItem(mByteArrayParam, i, char(v));
}

void TestMessage::setShortArrayParamCount(int count)
{
    resizeArray(mShortArrayParam, count);
}

void TestMessage::setShortArrayParam(int i, qint16 v)
{
    setArrayItem(mShortArrayParam, i, v);
}

void TestMessage::setIntArrayParamCount(int count)
{
    resizeArray(mIntArrayParam, count);
}

void TestMessage::setIntArrayParam(int i, qint32 v)
{
    setArrayItem(mIntArrayParam, i, v);
}

void TestMessage::setLongArrayParamCount(int count)
{
    resizeArray(mLongArrayParam, count);
}

void TestMessage::setLongArrayParam(int i, qint64 v)
{
    setArrayItem(mLongArrayParam, i, v);
}

void TestMessage::setFloatArrayParamCount(int count)
{
    resizeArray(mFloatArrayParam, count);
}

void TestMessage::setFloatArrayParam(int i, float v)
{
    setArrayItem(mFloatArrayParam, i, v);
}

void TestMessage::setDoubleArrayParamCount(int count)
{
    resizeArray(mDoubleArrayParam, count);
}

void TestMessage::setDoubleArrayParam(int i, double v)
{
    setArrayItem(mDoubleArrayParam, i, v);
}

void TestMessage::setBooleanArrayParamCount(int count)
{
    resizeArray(mBooleanArrayParam, count);
}

void TestMessage::setBooleanArrayParam(int i, bool v)
{
    setArrayItem(mBooleanArrayParam, i, v);
}

void TestMessage::setStringArrayParamCount(int count)
{
    resizeArray(mStringArrayParam, count);
}

void TestMessage::setStringArrayParam(int i, const QString &v)
{
    setArrayItem(mStringArrayParam, i, v);
}

QString TestMessage::toString() const
{
    // Booleans print as 0 or 1 through int. Float and double values go through numberText rather
    // than QString::number, and the string array is joined with commas.
    return QStringLiteral("ByteParam: ") + QString::number(mByteParam)
        + QStringLiteral(", ShortParam: ") + QString::number(mShortParam)
        + QStringLiteral(", IntParam: ") + QString::number(mIntParam)
        + QStringLiteral(", LongParam: ") + QString::number(mLongParam)
        + QStringLiteral(", FloatParam: ") + numberText(mFloatParam)
        + QStringLiteral(", DoubleParam: ") + numberText(mDoubleParam)
        + QStringLiteral(", BooleanParam: ") + QString::number(int(mBooleanParam))
        + QStringLiteral(", StringParam: ") + mStringParam + QStringLiteral(", ByteArrayParam: ")
        + braced(joinedBytes(mByteArrayParam)) + QStringLiteral(", ShortArrayParam: ")
        + braced(joinedNumbers(mShortArrayParam)) + QStringLiteral(", IntArrayParam: ")
        + braced(joinedNumbers(mIntArrayParam)) + QStringLiteral(", LongArrayParam: ")
        + braced(joinedNumbers(mLongArrayParam)) + QStringLiteral(", FloatArrayParam: ")
        + braced(joinedNumbers(mFloatArrayParam)) + QStringLiteral(", DoubleArrayParam: ")
        + braced(joinedNumbers(mDoubleArrayParam)) + QStringLiteral(", BooleanArrayParam: ")
        + braced(joinedNumbers(mBooleanArrayParam)) + QStringLiteral(", StringArrayParam: ")
        + braced(mStringArrayParam.join(QLatin1Char(',')));
}

// Empties only the eight arrays; the scalars need no clearing because readParameters overwrites
// each of them.
void TestMessage::deallocate()
{
    mByteArrayParam.clear();
    mShortArrayParam.clear();
    mIntArrayParam.clear();
    mLongArrayParam.clear();
    mFloatArrayParam.clear();
    mDoubleArrayParam.clear();
    mBooleanArrayParam.clear();
    mStringArrayParam.clear();
}

void TestMessage::readParameters()
{
    // Clearing first means none of the previous message's arrays is held while the new buffer is
    // read; each array is reassigned below anyway.
    deallocate();
    ParameterReader r(parameterBuffer());
    // Eight scalars, then eight arrays, in the same sequence writeParameters uses. A field added
    // here must be added to writeParameters at the same position, or every later field is read
    // from the wrong bytes.
    mByteParam = r.i8();
    mShortParam = r.i16();
    mIntParam = r.i32();
    mLongParam = r.i64();
    mFloatParam = r.f32();
    mDoubleParam = r.f64();
    mBooleanParam = r.boolean();
    mStringParam = r.str();
    // The byte array uses block rather than an array call, matching w.block in writeParameters.
    mByteArrayParam = r.block();
    mShortArrayParam = r.i16Array();
    mIntArrayParam = r.i32Array();
    mLongArrayParam = r.i64Array();
    mFloatArrayParam = r.f32Array();
    mDoubleArrayParam = r.f64Array();
    mBooleanArrayParam = r.boolArray();
    mStringArrayParam = r.strArray();
    // Taken once, after all sixteen reads, so the flag reflects the reader's state at the end of
    // the whole message.
    setDecoded(r.ok());
}

void TestMessage::writeParameters()
{
    ParameterWriter w(parameterBuffer());
    w.i8(mByteParam);
    w.i16(mShortParam);
    w.i32(mIntParam);
    w.i64(mLongParam);
    w.f32(mFloatParam);
    w.f64(mDoubleParam);
    w.boolean(mBooleanParam);
    w.str(mStringParam);
    w.block(mByteArrayParam);
    w.i16Array(mShortArrayParam);
    w.i32Array(mIntArrayParam);
    w.i64Array(mLongArrayParam);
    w.f32Array(mFloatArrayParam);
    w.f64Array(mDoubleArrayParam);
    w.boolArray(mBooleanArrayParam);
    w.strArray(mStringArrayParam);
}

QORV_DEFINE_CATALOGUE_MESSAGE(GenelDurumMessage)

QString GenelDurumMessage::toString() const
{
    // Fields print in wire order, each labelled with its member name.
    return QStringLiteral("ZoneID: ") + QString::number(mZoneID) + QStringLiteral(", KonumX: ")
        + QString::number(mKonumX) + QStringLiteral(", KonumY: ") + QString::number(mKonumY)
        + QStringLiteral(", AktifSilahTipi: ") + QString::number(mAktifSilahTipi)
        + QStringLiteral(", AktifMermiSayisi: ") + QString::number(mAktifMermiSayisi)
        + QStringLiteral(", PilDurumu: ") + QString::number(mPilDurumu)
        + QStringLiteral(", NabizDurumu: ") + QString::number(mNabizDurumu)
        + QStringLiteral(", SaglikDurumu: ") + QString::number(mSaglikDurumu)
        + QStringLiteral(", VuranKitTipi: ") + QString::number(mVuranKitTipi)
        + QStringLiteral(", VuranKitlID: ") + QString::number(mVuranKitlID)
        + QStringLiteral(", VurulanPanelID: ") + QString::number(mVurulanPanelID);
}

void GenelDurumMessage::readParameters()
{
    ParameterReader r(parameterBuffer());
    // Nine i8 fields, then mVuranKitlID as i16, then one final i8, exactly as writeParameters
    // writes them.
    mZoneID = r.i8();
    mKonumX = r.i8();
    mKonumY = r.i8();
    mAktifSilahTipi = r.i8();
    mAktifMermiSayisi = r.i8();
    mPilDurumu = r.i8();
    mNabizDurumu = r.i8();
    mSaglikDurumu = r.i8();
    mVuranKitTipi = r.i8();
    mVuranKitlID = r.i16();
    mVurulanPanelID = r.i8();
    setDecoded(r.ok());
}

void GenelDurumMessage::writeParameters()
{
    ParameterWriter w(parameterBuffer());
    w.i8(mZoneID);
    w.i8(mKonumX);
    w.i8(mKonumY);
    w.i8(mAktifSilahTipi);
    w.i8(mAktifMermiSayisi);
    w.i8(mPilDurumu);
    w.i8(mNabizDurumu);
    w.i8(mSaglikDurumu);
    w.i8(mVuranKitTipi);
    // The only 16-bit field. Changing its width on one side alone shifts mVurulanPanelID and
    // breaks decoding.
    w.i16(mVuranKitlID);
    w.i8(mVurulanPanelID);
}

QORV_DEFINE_CATALOGUE_MESSAGE(DepoDurumuMessage)

QString DepoDurumuMessage::toString() const
{
    return QStringLiteral("DepoID: ") + QString::number(mDepoID) + QStringLiteral(", Seviye: ")
        + QString::number(mSeviye);
}

void DepoDurumuMessage::readParameters()
{
    ParameterReader r(parameterBuffer());
    // A 16-bit id followed by a 32-bit level, matching writeParameters.
    mDepoID = r.i16();
    mSeviye = r.i32();
    setDecoded(r.ok());
}

void DepoDurumuMessage::writeParameters()
{
    ParameterWriter w(parameterBuffer());
    w.i16(mDepoID);
    w.i32(mSeviye);
}

} // namespace user
} // namespace qRti
} // namespace qorv
