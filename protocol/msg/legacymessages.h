/*
 * Declares three catalogue messages. TestMessage carries one scalar and one array of each encoding
 * the parameter codec offers. GenelDurumMessage has eleven small-integer fields about one kit, and
 * DepoDurumuMessage holds a tank id and a level. Each type pairs inline getters and setters with
 * private readParameters and writeParameters overrides. TestMessage adds a count, an indexed
 * getter and an indexed setter for each array, plus a private deallocate that readParameters calls
 * before decoding.
 */
#pragma once

// Test, field-training and tank-level messages of earlier uses of the
// protocol. They remain part of the wire vocabulary; the server neither
// sends nor handles them.

#include "protocol/msg/cataloguemessage.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

namespace qorv {
namespace qRti {
namespace user {

// One parameter of every encoding. Array accessors follow the pattern of
// FederationInfoResponseMessage: a count setter sizes the array, indexed
// access outside it reads 0 or empty and writes nothing.
class TestMessage : public CatalogueMessage {
    QORV_CATALOGUE_MESSAGE(TestMessage, 11)
public:
    qint8 getByteParam() const { return mByteParam; }
    void setByteParam(qint8 v) { mByteParam = v; }
    qint16 getShortParam() const { return mShortParam; }
    void setShortParam(qint16 v) { mShortParam = v; }
    qint32 getIntParam() const { return mIntParam; }
    void setIntParam(qint32 v) { mIntParam = v; }
    qint64 getLongParam() const { return mLongParam; }
    void setLongParam(qint64 v) { mLongParam = v; }
    float getFloatParam() const { return mFloatParam; }
    void setFloatParam(float v) { mFloatParam = v; }
    double getDoubleParam() const { return mDoubleParam; }
    void setDoubleParam(double v) { mDoubleParam = v; }
    bool getBooleanParam() const { return mBooleanParam; }
    void setBooleanParam(bool v) { mBooleanParam = v; }
    QString getStringParam() const { return mStringParam; }
    void setStringParam(const QString &v) { mStringParam = v; }

    // Set the count before any indexed writes, because a write at or past the current size is
    // ignored.
    int getByteArrayParamCount() const { return mByteArrayParam.size(); }
    void setByteArrayParamCount(int count);
    qint8 getByteArrayParam(int i) const
    {
        // at() needs a valid index, so the range is tested first; the char converts back to qint8.
        return i >= 0 && i < mByteArrayParam.size() ? qint8(mByteArrayParam.at(i)) : qint8(0);
    }
    void setByteArrayParam(int i, qint8 v);

    int getShortArrayParamCount() const { return mShortArrayParam.size(); }
    void setShortArrayParamCount(int count);
    // QVector::value returns a default-constructed 0 for an index outside the vector, which gives
    // the read-0 rule without an explicit test.
    qint16 getShortArrayParam(int i) const { return mShortArrayParam.value(i); }
    void setShortArrayParam(int i, qint16 v);

    int getIntArrayParamCount() const { return mIntArrayParam.size(); }
    void setIntArrayParamCount(int count);
    qint32 getIntArrayParam(int i) const { return mIntArrayParam.value(i); }
    void setIntArrayParam(int i, qint32 v);

    int getLongArrayParamCount() const { return mLongArrayParam.size(); }
    void setLongArrayParamCount(int count);
    qint64 getLongArrayParam(int i) const { return mLongArrayParam.value(i); }
    void setLongArrayParam(int i, qint64 v);

    int getFloatArrayParamCount() const { return mFloatArrayParam.size(); }
    void setFloatArrayParamCount(int count);
    float getFloatArrayParam(int i) const { return mFloatArrayParam.value(i); }
    void setFloatArrayParam(int i, float v);

    int getDoubleArrayParamCount() const { return mDoubleArrayParam.size(); }
    void setDoubleArrayParamCount(int count);
    double getDoubleArrayParam(int i) const { return mDoubleArrayParam.value(i); }
    void setDoubleArrayParam(int i, double v);

    int getBooleanArrayParamCount() const { return mBooleanArrayParam.size(); }
    void setBooleanArrayParamCount(int count);
    // QVector<bool>::value gives false outside the range.
    bool getBooleanArrayParam(int i) const { return mBooleanArrayParam.value(i); }
    void setBooleanArrayParam(int i, bool v);

    int getStringArrayParamCount() const { return mStringArrayParam.size(); }
    void setStringArrayParamCount(int count);
    // QStringList::value returns an empty string for an index outside the list.
    QString getStringArrayParam(int i) const { return mStringArrayParam.value(i); }
    void setStringArrayParam(int i, const QString &v);

    QString toString() const override;

private:
    void readParameters() override;
    void writeParameters() override;
    void deallocate();

    // Every scalar defaults to zero, false or empty, so a freshly built message encodes as zeros.
    qint8 mByteParam = 0;
    qint16 mShortParam = 0;
    qint32 mIntParam = 0;
    qint64 mLongParam = 0;
    float mFloatParam = 0;
    double mDoubleParam = 0;
    bool mBooleanParam = false;
    QString mStringParam;
    // Travels through block and not through an array call, unlike the other arrays.
    QByteArray mByteArrayParam;
    QVector<qint16> mShortArrayParam;
    QVector<qint32> mIntArrayParam;
    QVector<qint64> mLongArrayParam;
    QVector<float> mFloatArrayParam;
    QVector<double> mDoubleArrayParam;
    QVector<bool> mBooleanArrayParam;
    QStringList mStringArrayParam;
};

// Field-training status of one kit.
class GenelDurumMessage : public CatalogueMessage {
    QORV_CATALOGUE_MESSAGE(GenelDurumMessage, 13)
public:
    // Every field except mVuranKitlID is qint8, so any setter argument is converted to qint8
    // before it is stored.
    qint8 getZoneID() const { return mZoneID; }
    void setZoneID(qint8 v) { mZoneID = v; }
    qint8 getKonumX() const { return mKonumX; }
    void setKonumX(qint8 v) { mKonumX = v; }
    qint8 getKonumY() const { return mKonumY; }
    void setKonumY(qint8 v) { mKonumY = v; }
    qint8 getAktifSilahTipi() const { return mAktifSilahTipi; }
    void setAktifSilahTipi(qint8 v) { mAktifSilahTipi = v; }
    qint8 getAktifMermiSayisi() const { return mAktifMermiSayisi; }
    void setAktifMermiSayisi(qint8 v) { mAktifMermiSayisi = v; }
    qint8 getPilDurumu() const { return mPilDurumu; }
    void setPilDurumu(qint8 v) { mPilDurumu = v; }
    qint8 getNabizDurumu() const { return mNabizDurumu; }
    void setNabizDurumu(qint8 v) { mNabizDurumu = v; }
    qint8 getSaglikDurumu() const { return mSaglikDurumu; }
    void setSaglikDurumu(qint8 v) { mSaglikDurumu = v; }
    qint8 getVuranKitTipi() const { return mVuranKitTipi; }
    void setVuranKitTipi(qint8 v) { mVuranKitTipi = v; }
    // The one 16-bit field of this message.
    qint16 getVuranKitlID() const { return mVuranKitlID; }
    void setVuranKitlID(qint16 v) { mVuranKitlID = v; }
    qint8 getVurulanPanelID() const { return mVurulanPanelID; }
    void setVurulanPanelID(qint8 v) { mVurulanPanelID = v; }

    QString toString() const override;

private:
    void readParameters() override;
    void writeParameters() override;

    // Declared in the same order in which readParameters and writeParameters handle the fields.
    qint8 mZoneID = 0;
    qint8 mKonumX = 0;
    qint8 mKonumY = 0;
    qint8 mAktifSilahTipi = 0;
    qint8 mAktifMermiSayisi = 0;
    qint8 mPilDurumu = 0;
    qint8 mNabizDurumu = 0;
    qint8 mSaglikDurumu = 0;
    qint8 mVuranKitTipi = 0;
    qint16 mVuranKitlID = 0;
    qint8 mVurulanPanelID = 0;
};

// Tank level.
class DepoDurumuMessage : public CatalogueMessage {
    QORV_CATALOGUE_MESSAGE(DepoDurumuMessage, 14)
public:
    qint16 getDepoID() const { return mDepoID; }
    void setDepoID(qint16 v) { mDepoID = v; }
    qint32 getSeviye() const { return mSeviye; }
    void setSeviye(qint32 v) { mSeviye = v; }

    QString toString() const override;

private:
    void readParameters() override;
    void writeParameters() override;

    // Both default to 0; mSeviye is the only 32-bit value here.
    qint16 mDepoID = 0;
    qint32 mSeviye = 0;
};

} // namespace user
} // namespace qRti
} // namespace qorv
