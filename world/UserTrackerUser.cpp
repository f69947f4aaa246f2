/*
 * Copies a CUser's name and stored stream into a CTrackerUser record, and loads a CUser back from
 * one.
 */
#include "records/TrackerUser.h"
#include "world/User.h"

void CUser::ToTrackerUser(CTrackerUser& record) const
{
    record.m_name = m_name;
    record.m_userStream = StoreStream();
}

bool CUser::LoadFromTrackerUser(const CTrackerUser& record, std::string_view expectedName)
{
    // The record's own name field is not read here; only its stream and the expected name go to
    // LoadStream.
    return LoadStream(record.m_userStream, expectedName);
}
