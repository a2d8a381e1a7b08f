/*
 * Defines the export log category the header declares, filterable by name.
 */
#include "export/ExportLogging.h"

Q_LOGGING_CATEGORY(lcExport, "grandloom.export")
