#pragma once
// Connects the viewer's own dialogs (markup styles, text, link, users, layers, configuration,
// About) to their command entries. Called once at start-up, before the first frame exists.
void InstallViewerDialogEntries();
