#pragma once

// The two login policy switches of the client service, kept in the
// project's appsettings rows ("dontAllowMultipleConnect",
// "enableBlacklistUserAfterFail"). The client settings view reads them when
// it is created and changes them when the operator does; the client service
// reads them at every login. Atomic, so a reader in another thread is safe.

namespace LoginPolicy {

// Refuse a second login of the same user from another address.
bool dontAllowMultipleConnect();
void setDontAllowMultipleConnect(bool on);

// Blacklist an address after repeated wrong passwords.
bool enableBlacklistUserAfterFail();
void setEnableBlacklistUserAfterFail(bool on);

} // namespace LoginPolicy
