#pragma once

#include "errors/Exception.h"

// A resource outside the library failed: the cable does not answer, the port refuses an operation.
// Used by the adapter library only.
class ResourceFailure : public Exception {
public:
    using Exception::Exception;
    ~ResourceFailure() override;
};
