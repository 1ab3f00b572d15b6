#pragma once

// Stored passwords: Argon2id hashes in their self-describing text form
// ("$argon2id$v=19$m=4096,t=2,p=1$<salt>$<hash>", base64 without padding,
// 16 random bytes of salt, 32 bytes of hash), kept in users.password.
//
// The cost (4 MiB, 2 passes, 1 lane) takes a few milliseconds on one core:
// slow enough to make guessing from a copied database expensive, fast
// enough for a hundred logins a second on a small server.
//
// Rows written by other tools may still hold the password as given; they
// are compared in constant time and rewritten as a hash at the next
// successful login (Verdict::rehash).
//
// Thread: any; no state besides the warned-once set of defaultPasswordUsed.

#include <QString>

namespace PasswordHash {

struct Verdict {
    bool match = false;
    // The stored value is not a hash of the current cost: store hash(password).
    bool rehash = false;
};

// A new salted hash of password; empty for an empty password (a user who
// cannot log in until one is set).
QString hash(const QString &password);

// True for a value in the stored hash form (any Argon2 cost).
bool isHash(const QString &stored);

// What a writer stores for a password given by an operator or a tool: the
// hash of it, a value already in hash form unchanged (a row copied from
// another project), an empty one empty.
QString forStorage(const QString &password);

// Checks password against a stored value. Costs one hash whatever is stored,
// also an empty or unknown value (pass a null QString for a user that does
// not exist): a refusal takes as long as an acceptance. An empty stored value
// or the schema's default never matches.
Verdict verify(const QString &password, const QString &stored);

// True when stored is the fixed password of the schema's initial admin row:
// known to everyone, so it never opens the project.
bool isSchemaDefault(const QString &stored);

} // namespace PasswordHash
