#include "errors/MethodFailure.h"

MethodFailure::MethodFailure(const char* p_fileName, std::uint32_t p_lineNumber, const char* p_message,
                             std::int32_t p_errorCode)
    : Exception(p_fileName, p_lineNumber, p_message, p_errorCode) {}

void MethodFailure::describe(std::string& p_text) const {
    Exception::describe(p_text);
    p_text += "\nMETHOD NAME: ";
    p_text += m_methodName;
}

void MethodFailure::setMethodName(const char* p_name) {
    if (p_name != nullptr) {
        m_methodName = p_name;
    }
}
