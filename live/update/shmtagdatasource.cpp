/*
 * Serves the update cycle's tag reads through the accessor's attachment and decodes values with
 * ValueCodec.
 */
#include "live/update/shmtagdatasource.h"

#include "live/shm/sharedmemoryaccessor.h"
#include "live/shm/valuecodec.h"

ShmTagDataSource::ShmTagDataSource(SharedMemoryAccessor *segments)
    : m_segments(segments)
{
}

bool ShmTagDataSource::readRecords(pEtiketItem_t *dest, int count)
{
    // A null accessor also gives false, so the tick skips all tags.
    return m_segments && m_segments->copyTagRecords(dest, count);
}

QVariant ShmTagDataSource::decodeValue(const unsigned char *bytes, int variableType) const
{
    return ValueCodec::decode(bytes, variableType);
}
