// RunDialPrep: starts the dial-up networking installer, "dialprep.exe" in the program folder
// (a link to the program dialprep), without arguments and without a shell, and waits until
// it has ended; the calling thread does nothing else meanwhile. An installer that cannot be
// started is logged and the call returns at once.
#pragma once

void RunDialPrep();
