#pragma once

// A real project database (SQLite file or PostgreSQL test database) for
// the security view tests, opened in the test's thread.

#include "db/dbfixture.h"
#include "db/projectdatabase.h"

#include <memory>

inline std::unique_ptr<ProjectDatabase> openTestProject(const DbFixture::TestDatabase &tdb)
{
    auto db = std::make_unique<ProjectDatabase>(tdb.type(), QStringLiteral("view"));
    db->setLoginInfo(tdb.login());
    if (!db->connectDataBase(false, true))
        qWarning() << "connect failed:" << db->lastError();
    return db;
}
