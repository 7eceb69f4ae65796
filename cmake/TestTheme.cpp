// Linked into the window-test programs: every QApplication a test makes
// takes the programs' look (AppTheme.h) as the programs' own start-up gives
// it, so the window tests and their screenshots show what a user sees.
#include "common/ui/AppTheme.h"

#include <QCoreApplication>

namespace {

void ApplyThemeToTestApplication()
{
    ApplyAppTheme();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(ApplyThemeToTestApplication)
