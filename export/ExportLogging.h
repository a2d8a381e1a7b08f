#pragma once

#include <QLoggingCategory>

/// Log category "grandloom.export": the export command, the tile worker and the mesh step.
Q_DECLARE_LOGGING_CATEGORY(lcExport)
