// ExamoraPrefs: edits the connection settings in "config.ini" of the current
// folder (start it with the program folder as the current folder). It takes
// no arguments; its output is the rewritten file.
#include "ExamoraPrefsDlg.h"

int main() { return prefs::RunExamoraPrefs(); }
