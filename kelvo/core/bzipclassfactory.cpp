/*
 * Hooks the bzip2 filter streams into wxWidgets' chain of filter factories. The static instance
 * enters that chain while it is constructed, and its destructor takes it out again. A lookup
 * compares the wanted name with the lists from GetProtocols and then calls NewStream for the
 * filter.
 */
#include "kelvo/core/bzipclassfactory.h"

#include "kelvo/core/bzipinputstream.h"
#include "kelvo/core/bzipoutputstream.h"

wxIMPLEMENT_DYNAMIC_CLASS(wxBZipClassFactory, wxFilterClassFactory);

namespace {
wxBZipClassFactory g_bzipClassFactory;
}

wxBZipClassFactory::wxBZipClassFactory()
{
    // Copies and dynamically created objects stay out of the chain, so the filter is listed once.
    if (this == &g_bzipClassFactory)
        PushFront();
}

const wxBZipClassFactory& wxBZipClassFactory::Register()
{
    return g_bzipClassFactory;
}

// The base is built afresh instead of copied, so a copy takes over no link of the chain.
wxBZipClassFactory::wxBZipClassFactory(const wxBZipClassFactory&) : wxFilterClassFactory() {}

wxBZipClassFactory::~wxBZipClassFactory()
{
    Remove();
}

const wxChar* const* wxBZipClassFactory::GetProtocols(wxStreamProtocolType type) const
{
    static const wxChar* const protocols[] = {wxT("bzip"), wxT("bzip2"), nullptr};
    static const wxChar* const mimetypes[] = {wxT("application/x-bzip"),
                                              wxT("application/x-bzip-compressed-tar"), nullptr};
    static const wxChar* const encodings[] = {wxT("bzip"), wxT("bzip2"), nullptr};
    static const wxChar* const extensions[] = {wxT(".bz"), wxT(".bz2"), nullptr};
    // A type not handled below gets a list with just the terminator, so a caller's loop ends at
    // once.
    static const wxChar* const empty[] = {nullptr};
    switch (type) {
    case wxSTREAM_PROTOCOL: return protocols;
    case wxSTREAM_MIMETYPE: return mimetypes;
    case wxSTREAM_ENCODING: return encodings;
    case wxSTREAM_FILEEXT: return extensions;
    default: return empty;
    }
}

wxFilterInputStream* wxBZipClassFactory::NewStream(wxInputStream& stream) const
{
    return new wxBZipInputStream(stream, false);
}

wxFilterOutputStream* wxBZipClassFactory::NewStream(wxOutputStream& stream) const
{
    return new wxBZipOutputStream(stream, kBlockSize);
}

wxFilterInputStream* wxBZipClassFactory::NewStream(wxInputStream* stream) const
{
    return new wxBZipInputStream(stream, false);
}

wxFilterOutputStream* wxBZipClassFactory::NewStream(wxOutputStream* stream) const
{
    return new wxBZipOutputStream(stream, kBlockSize);
}
