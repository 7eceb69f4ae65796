#pragma once
// The running editor's settings and command line, for the parts below the
// application object (the document, the strip's logic). The application
// object owns both and defines these accessors.

#include "editor/app/settings/CAppSettings.h"
#include "editor/app/settings/CVelantrixCommandLineInfo.h"

CAppSettings& EditorSettings();
const CVelantrixCommandLineInfo& EditorCommandLine();
