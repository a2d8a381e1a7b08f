#pragma once

#include <QLoggingCategory>

/// Log category "grandloom.geometry": cutting the image and drawing the assembly diagram.
Q_DECLARE_LOGGING_CATEGORY(lcGeometry)
