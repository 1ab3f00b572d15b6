#pragma once

#include <QLoggingCategory>

// The security views: address lists, client settings, sessions, information.
Q_DECLARE_LOGGING_CATEGORY(lcSecurityViews)
