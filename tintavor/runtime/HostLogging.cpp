/*
 * Defines the lcHost logging category that the header declares.
 */
#include "runtime/HostLogging.h"

Q_LOGGING_CATEGORY(lcHost, "tintavor.host")
