#include "kelvo/app/stclient.h"

#include "kelvo/app/stconnection.h"
#include "kelvo/app/stserver.h"
#include "platform/gui/messagebox.h"

#include <wx/log.h>

#include <memory>

stClient::stClient() = default;

stClient::~stClient() = default;

wxConnectionBase* stClient::OnMakeConnection()
{
    return new stConnection;
}

bool stClient::SendToRunningInstance(const wxString& word)
{
    bool answer = false;
    bool connected = false;
    {
        wxLogNull quiet;
        stClient client;
        std::unique_ptr<wxConnectionBase> connection(
            client.MakeConnection(Host, stServer::ServicePath(), stServer::Topic));
        if (stConnection* conversation = dynamic_cast<stConnection*>(connection.get())) {
            connected = true;
            answer = conversation->ExecuteWord(word, AnswerTimeout);
            conversation->Disconnect();
        }
    }
    if (!connected)
        KelvoMessageBox("Sorry, the existing instance may be too busy to respond.\n"
                        "Please close any open dialogs and retry.",
                        "wxKelvo", wxOK | wxICON_INFORMATION);
    return answer;
}
