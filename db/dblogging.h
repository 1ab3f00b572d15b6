#pragma once

#include <QLoggingCategory>

// Statement failures and schema work of the project database.
Q_DECLARE_LOGGING_CATEGORY(lcDatabase)
