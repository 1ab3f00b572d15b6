#pragma once

// Common base of the typed message classes: a Message with a fixed type id
// and class name whose parameters are decoded by the class itself.
//
// A received frame becomes a typed message by constructing the class from the
// generic Message; the caller picks the class by getMsgId() first.

#include "protocol/msg/message.h"

namespace qorv {
namespace core {
namespace buffer {
class AbstractDataBuffer;
}
} // namespace core

namespace qRti {
namespace user {

class CatalogueMessage : public msg::Message {
public:
    // False when the last decoding met a field that did not fit in the frame
    // or a negative length; the fields from there on hold sentinels.
    bool isDecoded() const { return mDecoded; }

protected:
    CatalogueMessage(int type, const char *name);
    // Copies the received message; the derived constructor then decodes it.
    CatalogueMessage(const msg::Message &message, int type, const char *name);

    core::buffer::AbstractDataBuffer &parameterBuffer();
    void setDecoded(bool decoded) { mDecoded = decoded; }

private:
    bool mDecoded = true;
};

} // namespace user
} // namespace qRti
} // namespace qorv

// Type id and the two constructors of every message class.
#define QORV_CATALOGUE_MESSAGE(Class, Id)                                                          \
public:                                                                                            \
    enum : int { Type = Id };                                                                      \
    Class();                                                                                       \
    explicit Class(const ::qorv::qRti::msg::Message &message);

#define QORV_DEFINE_CATALOGUE_MESSAGE(Class)                                                       \
    Class::Class()                                                                                 \
        : CatalogueMessage(Type, #Class)                                                           \
    {                                                                                              \
    }                                                                                              \
    Class::Class(const ::qorv::qRti::msg::Message &message)                                        \
        : CatalogueMessage(message, Type, #Class)                                                  \
    {                                                                                              \
        readMessage();                                                                             \
    }
