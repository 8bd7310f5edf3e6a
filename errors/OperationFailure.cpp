#include "errors/OperationFailure.h"

OperationFailure::OperationFailure(const char* p_fileName, std::uint32_t p_lineNumber, const char* p_message,
                                   std::int32_t p_errorCode)
    : MethodFailure(p_fileName, p_lineNumber, p_message, p_errorCode) {}

void OperationFailure::describe(std::string& p_text) const {
    MethodFailure::describe(p_text);
    p_text += "\nOPERATION NAME: ";
    p_text += m_operationName;
}

void OperationFailure::setOperationName(const char* p_name) {
    if (p_name != nullptr) {
        m_operationName = p_name;
    }
}
