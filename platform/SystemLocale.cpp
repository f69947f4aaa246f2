/*
 * Opens the identification category of the environment's default locale as a private locale
 * object. It reads that locale's territory name unless the locale is C, POSIX or a "C." variant.
 * If the locale cannot be opened, the result is an empty string.
 */
#include "platform/SystemLocale.h"

#include <langinfo.h>
#include <locale.h>

#include <string_view>

std::string SystemCountryName()
{
    // A locale object of its own: the process-wide locale stays "C".
    locale_t locale = newlocale(LC_IDENTIFICATION_MASK, "", static_cast<locale_t>(0));
    if (!locale)
        return {};
    const std::string_view name = nl_langinfo_l(_NL_LOCALE_NAME(LC_IDENTIFICATION), locale);
    std::string country;
    if (name != "C" && name != "POSIX" && !name.starts_with("C."))
        country = nl_langinfo_l(_NL_IDENTIFICATION_TERRITORY, locale);
    freelocale(locale);
    return country;
}
