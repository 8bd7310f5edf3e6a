#pragma once

#include "errors/MethodFailure.h"

// An operation (usually a system or library call) failed inside a method.
class OperationFailure : public MethodFailure {
public:
    OperationFailure(const char* p_fileName, std::uint32_t p_lineNumber, const char* p_message,
                     std::int32_t p_errorCode);

    void describe(std::string& p_text) const override;

    // A null name leaves the field as it was.
    void setOperationName(const char* p_name);
    const std::string& operationName() const { return m_operationName; }

private:
    std::string m_operationName{"General Processing"};
};
