#include "setup/closureproperty.h"

#include <QObject>

namespace mivo {

bool callClosureProperty(QObject* model, const QString& name)
{
    auto* holder = dynamic_cast<ClosureProperties*>(model);
    if (!holder)
        return false;
    std::function<void()>* property = holder->closureProperty(name);
    if (!property || !*property)
        return false;
    // A copy, so that a callback which replaces itself (or the model's callbacks) keeps running.
    const std::function<void()> callback = *property;
    callback();
    return true;
}

} // namespace mivo
