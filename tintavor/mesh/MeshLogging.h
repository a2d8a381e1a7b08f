#pragma once

#include <QLoggingCategory>

/// Log category "tintavor.mesh": the host's mesh library.
Q_DECLARE_LOGGING_CATEGORY(lcMesh)
