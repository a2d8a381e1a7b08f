/*
 * Defines the "tintavor.files" logging category declared in the header.
 */
#include "tintavor/fileutils/FileUtilsLogging.h"

Q_LOGGING_CATEGORY(lcFileUtils, "tintavor.files")
