/*
 * Keeps the pointer SetVersionText gives, the service text until then.
 */
#include "foundation/Version.h"

namespace {
const char* g_versionText = kServiceVersionText;
}

const char* GetVersionText()
{
    return g_versionText;
}

void SetVersionText(const char* text)
{
    g_versionText = text;
}
