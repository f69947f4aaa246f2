// Conversions between the server's byte strings and the toolkit's strings:
// every byte maps to the character of the same number, so texts round-trip
// unchanged.
#pragma once
#include <wx/string.h>

#include <string>

inline wxString ToWx(const std::string& text)
{
    return wxString::From8BitData(text.data(), text.size());
}

inline std::string FromWx(const wxString& text)
{
    wxCharBuffer bytes = text.To8BitData();
    return std::string(bytes.data(), bytes.length());
}
