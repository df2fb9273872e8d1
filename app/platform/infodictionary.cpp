#include "platform/infodictionary.h"

#include "platform/linux/bundleinfodictionary.h"
#include "platform/serviceslot.h"

namespace mivo {

namespace {
ServiceSlot<InfoDictionary> slot{[]() -> InfoDictionary& { return bundleInfoDictionary(); }};
}

InfoDictionary& infoDictionary()
{
    return slot.get();
}

void setInfoDictionary(InfoDictionary* dictionary)
{
    slot.install(dictionary);
}

} // namespace mivo
