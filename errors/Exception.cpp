#include "errors/Exception.h"

Exception::Exception(const char* p_fileName, std::uint32_t p_lineNumber, const char* p_message,
                     std::int32_t p_errorCode)
    : m_fileName(p_fileName != nullptr ? p_fileName : "Unknown"), m_lineNumber(p_lineNumber),
      m_message(p_message != nullptr ? p_message : "Undefined Exception."), m_errorCode(p_errorCode) {}

Exception::~Exception() = default;

void Exception::describe(std::string& p_text) const {
    p_text += "\nFILE NAME: ";
    p_text += m_fileName;
    p_text += "\nLINE NUMBER: ";
    p_text += std::to_string(m_lineNumber);
    p_text += ' ';
}
