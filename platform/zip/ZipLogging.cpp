/*
 * Defines the logging category "tavlora.zip", under which messages logged through lcZip appear.
 */
#include "platform/zip/ZipLogging.h"

Q_LOGGING_CATEGORY(lcZip, "tavlora.zip")
