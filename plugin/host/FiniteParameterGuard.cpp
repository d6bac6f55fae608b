/*
 * Keeps parameters finite: when a parameter reports a non-finite value, its default replaces it
 * and its index is marked in an atomic bit mask. announceCorrections, run before each block, takes
 * and clears that mask and sends each marked parameter's current value to its listeners again.
 */
#include "FiniteParameterGuard.h"

#include <cmath>

namespace
{
// One bit of a 32-bit mask per index, so only indexes 0 to 31 can be marked.
constexpr auto maxGuardedParameters = 32;

juce::uint32 bitOf (int parameterIndex) noexcept
{
    return juce::uint32 { 1 } << parameterIndex;
}
} // namespace

FiniteParameterGuard::FiniteParameterGuard (juce::AudioProcessor& processor)
    : parameters (processor.getParameters())
{
    jassert (parameters.size() <= maxGuardedParameters);

    for (auto* parameter : parameters)
        parameter->addListener (this);
}

FiniteParameterGuard::~FiniteParameterGuard()
{
    for (auto* parameter : parameters)
        parameter->removeListener (this);
}

void FiniteParameterGuard::parameterValueChanged (int parameterIndex, float)
{
    auto* parameter = parameters[parameterIndex];
    if (parameter == nullptr || std::isfinite (parameter->getValue()))
        return;

    // Listeners called before this one have seen the NaN; this tells them all the default.
    parameter->setValueNotifyingHost (parameter->getDefaultValue());
    correctionsToAnnounce.fetch_or (bitOf (parameterIndex));
}

void FiniteParameterGuard::announceCorrections()
{
    // Reading and clearing in one step means a correction marked during the loop waits for the
    // next block rather than being lost.
    const auto pending = correctionsToAnnounce.exchange (0);
    if (pending == 0)
        return;

    for (int i = 0; i < parameters.size(); ++i)
        if ((pending & bitOf (i)) != 0)
            parameters.getUnchecked (i)->sendValueChangedMessageToListeners (parameters.getUnchecked (i)->getValue());
}
