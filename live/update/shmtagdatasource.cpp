#include "live/update/shmtagdatasource.h"

#include "live/shm/shmlayout.h"
#include "live/shm/shmsegment.h"
#include "live/shm/valuecodec.h"

#include <cstring>

ShmTagDataSource::ShmTagDataSource()
    : m_segment(
        std::make_unique<ShmSegment>(QString::fromLatin1(Shm::TagDataKey), Shm::TagDataSize))
{
}

ShmTagDataSource::~ShmTagDataSource() = default;

bool ShmTagDataSource::readRecords(pEtiketItem_t *dest, int count)
{
    if (count <= 0)
        return true;
    count = qMin(count, Shm::NumberOfTags);
    if (!m_segment->isAttached() && !m_segment->attach())
        return false;
    const auto access = m_segment->access([&](uchar *data) {
        std::memcpy(static_cast<void *>(dest), data, size_t(count) * sizeof(pEtiketItem_t));
    });
    if (access == ShmSegment::Access::NotAttached || access == ShmSegment::Access::LockFailed)
        return false;
    for (int i = 0; i < count; ++i)
        dest[i].tagId = i;
    return true;
}

QVariant ShmTagDataSource::decodeValue(const unsigned char *bytes, int variableType) const
{
    return ValueCodec::decode(bytes, variableType);
}

void ShmTagDataSource::release()
{
    m_segment->detach();
}
