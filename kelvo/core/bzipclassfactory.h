// Makes the bzip2 filter streams available to the GUI library's lookup of filters by protocol,
// MIME type, encoding or file extension. One static instance registers itself at start-up; a
// program calls Register once, so that the instance is linked in from the static library.
#pragma once

#include <wx/stream.h>

class wxBZipClassFactory : public wxFilterClassFactory {
public:
    // Block size of the output streams that the factory makes.
    enum { kBlockSize = 4 };

    wxBZipClassFactory();
    wxBZipClassFactory(const wxBZipClassFactory&);
    wxBZipClassFactory& operator=(const wxBZipClassFactory&) { return *this; }
    ~wxBZipClassFactory() override;

    // The registered instance.
    static const wxBZipClassFactory& Register();

    const wxChar* const* GetProtocols(wxStreamProtocolType type = wxSTREAM_PROTOCOL) const override;

    // The reference forms leave the parent to the caller; the pointer forms own it.
    wxFilterInputStream* NewStream(wxInputStream& stream) const override;
    wxFilterOutputStream* NewStream(wxOutputStream& stream) const override;
    wxFilterInputStream* NewStream(wxInputStream* stream) const override;
    wxFilterOutputStream* NewStream(wxOutputStream* stream) const override;

private:
    wxDECLARE_DYNAMIC_CLASS(wxBZipClassFactory);
};
