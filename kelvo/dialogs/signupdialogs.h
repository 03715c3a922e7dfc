// The dialogs of an account application (notice, terms, form), installed into the sign-up
// exchange; the sign-up wizard does it before a sign-up can run.
#pragma once

void InstallSignUpDialogs();
