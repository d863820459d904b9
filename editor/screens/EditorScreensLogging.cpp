/*
 * Defines the Qt logging category named tavlora.editor.screens, used for filtering messages.
 */
#include "editor/screens/EditorScreensLogging.h"

Q_LOGGING_CATEGORY(lcEditorScreens, "tavlora.editor.screens")
