#pragma once
// Connects the measurement settings and results dialogs to their command entries. Called once
// at start-up, before the first frame exists.
void InstallMeasurementDialogEntries();
