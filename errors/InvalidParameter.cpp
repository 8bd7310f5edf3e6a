#include "errors/InvalidParameter.h"

InvalidParameter::InvalidParameter(const char* p_fileName, std::uint32_t p_lineNumber, const char* p_message,
                                   std::int32_t p_errorCode)
    : MethodFailure(p_fileName, p_lineNumber, p_message, p_errorCode) {}

void InvalidParameter::describe(std::string& p_text) const {
    MethodFailure::describe(p_text);
    p_text += "\nPARAMETER NAME: ";
    p_text += m_parameterName;
}

void InvalidParameter::setParameterName(const char* p_name) {
    if (p_name != nullptr) {
        m_parameterName = p_name;
    }
}
