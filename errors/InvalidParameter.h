#pragma once

#include "errors/MethodFailure.h"

// A method refused one of its arguments; names the argument as the method declares it.
class InvalidParameter : public MethodFailure {
public:
    InvalidParameter(const char* p_fileName, std::uint32_t p_lineNumber, const char* p_message,
                     std::int32_t p_errorCode);

    void describe(std::string& p_text) const override;

    // A null name leaves the field as it was.
    void setParameterName(const char* p_name);
    const std::string& parameterName() const { return m_parameterName; }

private:
    std::string m_parameterName{"Unknown"};
};
