#pragma once

#include "errors/MethodFailure.h"

// A method was called in a state in which it cannot run. Used by the self-test program only.
class CallOrderFailure : public MethodFailure {
public:
    using MethodFailure::MethodFailure;
    ~CallOrderFailure() override;
};
