#include "errors/ResourceFailure.h"

ResourceFailure::~ResourceFailure() = default;
