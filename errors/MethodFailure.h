#pragma once

#include "errors/Exception.h"

// An error that names the method it arose in ("Class::method"). Never thrown by itself.
class MethodFailure : public Exception {
public:
    MethodFailure(const char* p_fileName, std::uint32_t p_lineNumber, const char* p_message,
                  std::int32_t p_errorCode);

    void describe(std::string& p_text) const override;

    // A null name leaves the field as it was.
    void setMethodName(const char* p_name);
    const std::string& methodName() const { return m_methodName; }

private:
    std::string m_methodName{"Unknown"};
};
