/*
 * Gives viewer frames a shared logging flag, off until set.
 */
#include "viewer/services/frameviewerbase.h"

TFraViewerBase::TFraViewerBase(QWidget* owner) : QFrame(owner) {}

void TFraViewerBase::SetFileLoggingEnabled(bool value)
{
    FFileLoggingEnabled = value;
}
