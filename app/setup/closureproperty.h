#pragma once

#include <QString>

#include <functional>

class QObject;

namespace mivo {

// A model whose callbacks without arguments and without result can be looked up by the name of
// the property that holds them, so that a button calls whatever callback is stored there when it
// is clicked rather than one captured when the view was built.
class ClosureProperties {
public:
    virtual ~ClosureProperties() = default;
    // The callback property named `name`, or nullptr when the model has no such property.
    virtual std::function<void()>* closureProperty(const QString& name) = 0;
};

// The shared button action: reads the callback stored in `model`'s property `name` at this
// moment and calls it. Does nothing for a model that is not a ClosureProperties, an unknown name
// or an empty callback. Returns whether a callback ran.
bool callClosureProperty(QObject* model, const QString& name);

} // namespace mivo
