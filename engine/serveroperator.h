#pragma once

// What the engine may ask of the person running the server: the database
// login dialog and the message boxes. The window answers with dialogs; a
// server without a screen has no operator, and the engine then takes the
// safe default itself (no login dialog, the box text as a console line).

#include "core/records/logindata.h"

#include <QString>

class ServerOperator {
public:
    virtual ~ServerOperator() = default;

    // The database settings dialog filled with login; true on OK, with the
    // edited values in login.
    virtual bool editLogin(LoginData &login) = 0;
    virtual void information(const QString &title, const QString &text) = 0;
    virtual void warning(const QString &title, const QString &text) = 0;
    virtual void critical(const QString &title, const QString &text) = 0;
};
