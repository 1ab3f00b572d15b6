#include "db/security/passwordhash.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QRandomGenerator>

#include <argon2.h>

namespace {

constexpr uint32_t TimeCost = 2;
constexpr uint32_t MemoryCostKiB = 4096;
constexpr uint32_t Lanes = 1;
constexpr size_t SaltBytes = 16;
constexpr size_t HashBytes = 32;

// Parameters of a hash made now; anything else is rewritten at its next login.
const char CurrentPrefix[] = "$argon2id$v=19$m=4096,t=2,p=1$";

// A hash of a random password nobody knows, of the current cost: checking a
// login of an unknown user (or against a stored value that is no hash)
// against it costs what a real check costs.
const char DummyHash[] = "$argon2id$v=19$m=4096,t=2,p=1$8wk72z8AafQ6b1G0LrXTsw$jpRavekl5ir6T/"
                         "n65Q11rM1AtJlPVE45T1qPQjyeUkE";

// The fixed password of the admin row in the schema scripts.
const char SchemaDefault[] = "5e3c9a1f07b2d4e68a90c1f3b5d7e9021a4c6e8f";

argon2_type typeOf(const QString &stored)
{
    if (stored.startsWith(QLatin1String("$argon2id$")))
        return Argon2_id;
    if (stored.startsWith(QLatin1String("$argon2i$")))
        return Argon2_i;
    return Argon2_d;
}

bool argonVerify(const QByteArray &encoded, const QByteArray &password, argon2_type type)
{
    return argon2_verify(encoded.constData(), password.constData(), size_t(password.size()), type)
        == ARGON2_OK;
}

// Equal in time independent of where the texts differ and of their lengths.
bool constantTimeEqual(const QByteArray &a, const QByteArray &b)
{
    const QByteArray da = QCryptographicHash::hash(a, QCryptographicHash::Sha256);
    const QByteArray db = QCryptographicHash::hash(b, QCryptographicHash::Sha256);
    unsigned char diff = 0;
    for (int i = 0; i < da.size(); ++i)
        diff |= static_cast<unsigned char>(da.at(i) ^ db.at(i));
    return diff == 0;
}

} // namespace

namespace PasswordHash {

QString hash(const QString &password)
{
    if (password.isEmpty())
        return QString();
    quint32 salt[SaltBytes / sizeof(quint32)];
    QRandomGenerator::system()->fillRange(salt);
    const QByteArray pw = password.toUtf8();
    const size_t length = argon2_encodedlen(
        TimeCost, MemoryCostKiB, Lanes, uint32_t(SaltBytes), uint32_t(HashBytes), Argon2_id);
    QByteArray encoded(int(length), '\0');
    const int rc = argon2id_hash_encoded(TimeCost, MemoryCostKiB, Lanes, pw.constData(),
        size_t(pw.size()), salt, SaltBytes, HashBytes, encoded.data(), length);
    if (rc != ARGON2_OK)
        return QString(); // out of memory: a user that cannot log in, never a plain password
    return QString::fromLatin1(encoded.constData());
}

bool isHash(const QString &stored)
{
    return stored.startsWith(QLatin1String("$argon2id$"))
        || stored.startsWith(QLatin1String("$argon2i$"))
        || stored.startsWith(QLatin1String("$argon2d$"));
}

QString forStorage(const QString &password)
{
    if (password.isEmpty() || isHash(password))
        return password;
    return hash(password);
}

Verdict verify(const QString &password, const QString &stored)
{
    Verdict v;
    const QByteArray pw = password.toUtf8();
    if (isHash(stored)) {
        v.match = argonVerify(stored.toLatin1(), pw, typeOf(stored));
        v.rehash = v.match && !stored.startsWith(QLatin1String(CurrentPrefix));
        return v;
    }
    // No hash to check against: spend the same time on the dummy, then
    // compare a plain stored value without an early exit.
    argonVerify(QByteArray(DummyHash), pw, Argon2_id);
    const bool plainMatch = constantTimeEqual(pw, stored.toUtf8());
    if (stored.isEmpty() || isSchemaDefault(stored))
        return v;
    v.match = plainMatch;
    v.rehash = v.match;
    return v;
}

bool isSchemaDefault(const QString &stored)
{
    return stored == QLatin1String(SchemaDefault);
}

} // namespace PasswordHash
