/*
 * Defines the dialog's logging category that the header declares.
 */
#include "dialog/DialogLogging.h"

Q_LOGGING_CATEGORY(lcDialog, "grandloom.dialog")
