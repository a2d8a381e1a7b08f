#pragma once

#include <QString>
#include <QtPlugin>

#include "host/CapabilityIO.h"

#define TINTAVOR_CAPABILITY_INTERFACE_IID "com.brindlecote.Tintavor.ICapabilityDescriptor/1.0"

/// Optional plug-in interface: describes the inputs and outputs of a capability.
class ICapabilityDescriptor
{
public:
    virtual ~ICapabilityDescriptor() = default;
    virtual CapabilityIO ioFor(const QString &capability) const = 0;
};

Q_DECLARE_INTERFACE(ICapabilityDescriptor, TINTAVOR_CAPABILITY_INTERFACE_IID)
