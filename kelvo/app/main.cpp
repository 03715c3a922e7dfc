// kelvo: the background mail program.
#include "kelvo/app/kelvoapp.h"

#include <wx/app.h>

wxAppConsole* wxCreateApp();

int main(int argc, char** argv)
{
    wxApp::SetInitializerFunction(wxCreateApp);
    return wxEntry(argc, argv);
}
