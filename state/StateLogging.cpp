/*
 * Defines the lcState logging category under the name grandloom.state.
 */
#include "state/StateLogging.h"

Q_LOGGING_CATEGORY(lcState, "grandloom.state")
