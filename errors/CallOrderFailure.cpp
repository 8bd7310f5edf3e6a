#include "errors/CallOrderFailure.h"

CallOrderFailure::~CallOrderFailure() = default;
