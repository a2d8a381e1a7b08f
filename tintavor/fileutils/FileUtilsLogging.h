#pragma once

#include <QLoggingCategory>

/// Log category "tintavor.files": the host's file utilities.
Q_DECLARE_LOGGING_CATEGORY(lcFileUtils)
