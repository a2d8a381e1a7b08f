#pragma once

#include <QString>
#include <QStringList>

/// How the host looks for option sessions.
struct SessionDiscoveryPolicy
{
    QString preferredSessionId;  ///< session to put first, empty for none
    QStringList excludedIds;     ///< sessions to leave out
    bool includeDisabled = false;
    bool createMissing = false;
    bool applyDefaults = true;   ///< apply the caller's defaults to new sessions
};
