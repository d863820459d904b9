/*
 * Defines the lcBrowse logging category, which Qt's filter rules switch on or off by its string
 * name.
 */
#include "store/cases/BrowseLogging.h"

Q_LOGGING_CATEGORY(lcBrowse, "tavlora.browse")
