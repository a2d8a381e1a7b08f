#pragma once

#include <QLoggingCategory>

/// Log category "grandloom.dialog": the tiling dialog, its preview and the split editor.
Q_DECLARE_LOGGING_CATEGORY(lcDialog)
