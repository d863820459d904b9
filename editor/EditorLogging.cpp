/*
 * Defines the logging category tavlora.editor, by which editor messages can be filtered.
 */
#include "editor/EditorLogging.h"

Q_LOGGING_CATEGORY(lcEditor, "tavlora.editor")
