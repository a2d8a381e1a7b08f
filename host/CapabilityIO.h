#pragma once

#include <QList>
#include <QStringList>

/// A plug-in's answer to "what does this capability take and give".
struct CapabilityIO
{
    QStringList inputs;
    QList<QStringList> outputGroups;
    bool flag = false;
};
