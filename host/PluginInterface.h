/*
 * Declares the interface every Tintavor plug-in implements and registers it with Qt under the IID
 * below, so the host can cast loaded plug-ins.
 */
#pragma once

#include <QString>
#include <QtPlugin>

class PluginHostInterface;

#define TINTAVOR_PLUGIN_INTERFACE_IID "com.brindlecote.Tintavor.PluginInterface/1.0"

/// The interface every Tintavor plug-in implements.
class PluginInterface
{
public:
    virtual ~PluginInterface() = default;
    virtual void initialize(PluginHostInterface *host) = 0;
    virtual QString name() = 0;
};

Q_DECLARE_INTERFACE(PluginInterface, TINTAVOR_PLUGIN_INTERFACE_IID)
