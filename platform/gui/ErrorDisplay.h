#pragma once

#include "HandlerGuard.h"

// The application's default error display: a message box that does not block
// the message loop. TApplication installs it; without a QApplication (a
// console program) nothing is shown beyond standard error.
void InstallErrorDisplay();
