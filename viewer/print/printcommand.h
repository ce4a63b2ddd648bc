#pragma once
// The viewer's print command and the print-settings dialog, installed as command entries once at
// start-up: the print dialog in print mode for the open document and, on OK, the print itself.
void InstallPrintDialogEntries();
