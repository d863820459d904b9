/*
 * Defines the logging category for the browse code, named "tavlora.browse".
 */
#include "browse/BrowseLogging.h"

Q_LOGGING_CATEGORY(lcBrowse, "tavlora.browse")
