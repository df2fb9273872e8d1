#include "platform/secretstore.h"

#include "platform/linux/keychainsecretstore.h"

#include "platform/serviceslot.h"

namespace mivo {

namespace {
ServiceSlot<SecretStore> slot{[]() -> SecretStore& { return keychainSecretStore(); }};
}

SecretStore& secretStore()
{
    return slot.get();
}

void setSecretStore(SecretStore* store)
{
    slot.install(store);
}

} // namespace mivo
