#pragma once
// The running editor's settings, command line and recent files, for the parts below the
// application object (the document, the strip's logic). The application
// object owns both and defines these accessors.

#include "common/RecentFileList.h"
#include "editor/app/settings/CAppSettings.h"
#include "editor/app/settings/CVelantrixCommandLineInfo.h"

CAppSettings& EditorSettings();
const CVelantrixCommandLineInfo& EditorCommandLine();
// The recent project files: a project opened or saved under a path joins it.
CRecentFileList& EditorRecentFiles();
