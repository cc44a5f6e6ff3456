#pragma once

#include "Clipboard.h"

// The clipboard the editor's bridge reads. On X11 the framework's read falls back to the
// PRIMARY selection (any text the user selects) and sleeps on every read, so the editor reads
// the clipboard itself there.
#if JUCE_LINUX || JUCE_BSD
#include "X11ClipboardAccess.h"
using EditorClipboard = X11ClipboardAccess;
#else
#include "SystemClipboardAccess.h"
using EditorClipboard = SystemClipboardAccess;
#endif
