#include "foundation/ServerConfig.h"

CServerConfig theConfig;

bool IsPublishServer()
{
    return theConfig.m_bPublishServer != 0;
}

uint32_t GetOwnAddress()
{
    return theConfig.m_dwOwnAddress;
}
