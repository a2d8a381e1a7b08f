#pragma once

#include <QLoggingCategory>

/// Log category "tintavor.host": the host itself: its log, its plug-ins, its projects.
Q_DECLARE_LOGGING_CATEGORY(lcHost)
