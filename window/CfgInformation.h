// The Serverinformation page: the texts that describe the server to its users
// and to the network, each refused when longer than its limit.
#pragma once
#include "window/CfgPage.h"

#include <cstddef>
#include <string>

class CCfgInformation : public CCfgPage {
public:
    static constexpr size_t kShortLimit = 90;   // location, keeper, e-mail
    static constexpr size_t kLongLimit = 253;   // web URL, description, message of the day

    CCfgInformation();

    bool Check(std::string& message) override;
    void Apply() const override;

    std::string m_strLocation;
    std::string m_strKeeper;
    std::string m_strEmail;
    std::string m_strWebURL;
    std::string m_strDescription;
    std::string m_strMOTD;
};
