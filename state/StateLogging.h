#pragma once

#include <QLoggingCategory>

/// Log category "grandloom.state": the tiling settings and their block in the project.
Q_DECLARE_LOGGING_CATEGORY(lcState)
