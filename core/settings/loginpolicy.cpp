#include "core/settings/loginpolicy.h"

#include <atomic>

namespace {
std::atomic<bool> s_dontAllowMultipleConnect {false};
std::atomic<bool> s_enableBlacklistUserAfterFail {false};
} // namespace

namespace LoginPolicy {

bool dontAllowMultipleConnect()
{
    return s_dontAllowMultipleConnect.load();
}

void setDontAllowMultipleConnect(bool on)
{
    s_dontAllowMultipleConnect.store(on);
}

bool enableBlacklistUserAfterFail()
{
    return s_enableBlacklistUserAfterFail.load();
}

void setEnableBlacklistUserAfterFail(bool on)
{
    s_enableBlacklistUserAfterFail.store(on);
}

} // namespace LoginPolicy
