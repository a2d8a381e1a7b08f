/*
 * Defines the logging category the header declares for geometry code.
 */
#include "geometry/GeometryLogging.h"

// Logging rules match this name to filter its messages.
Q_LOGGING_CATEGORY(lcGeometry, "grandloom.geometry")
