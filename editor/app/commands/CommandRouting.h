#pragma once
// The command routing interface lives in platform/ so that the thumbnail
// controls, which never depend on the editor, implement it too.
#include "platform/CommandRouting.h"
