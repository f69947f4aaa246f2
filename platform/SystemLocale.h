// The system's regional setting as the server reports it: the English name of
// the country of the default locale (the one the environment selects).
#pragma once
#include <string>

// The English country name of the default locale, e.g. "Germany" for de_DE;
// empty when no locale is set up or the locale names no country (C, POSIX).
std::string SystemCountryName();
