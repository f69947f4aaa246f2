// One page of the configuration sheet without its window: it holds the page's
// settings, copied out of theConfig when it is made, checks them when the
// operator leaves the page or presses OK on it, and copies them back into
// theConfig when the sheet was closed with OK.
#pragma once
#include <string>

class CCfgPage {
public:
    virtual ~CCfgPage() = default;
    // The kill-active check: FALSE keeps the operator on the page, with message
    // to be shown.
    virtual bool Check(std::string& message) = 0;
    virtual void Apply() const = 0;
};
