#pragma once

#include <cstdint>
#include <string>

// Code carried by an error that has no RP1210 error code.
inline constexpr std::int32_t NO_ERROR_CODE = 0;

// Root of the error tree. An error records where it was raised, what went wrong and, where
// one applies, the RP1210 error code that a library call returns for it. Errors are thrown
// by value and caught by reference.
class Exception {
public:
    // A null file name stores "Unknown"; a null message stores "Undefined Exception.".
    Exception(const char* p_fileName, std::uint32_t p_lineNumber, const char* p_message,
              std::int32_t p_errorCode);
    Exception(const Exception&) = default;
    Exception& operator=(const Exception&) = default;
    virtual ~Exception();

    // Appends the report of where the error arose to p_text; the message and code are not part of it.
    virtual void describe(std::string& p_text) const;

    void setErrorCode(std::int32_t p_errorCode) { m_errorCode = p_errorCode; }
    std::int32_t errorCode() const { return m_errorCode; }
    const std::string& message() const { return m_message; }

private:
    std::string m_fileName;
    std::uint32_t m_lineNumber;
    std::string m_message;
    std::int32_t m_errorCode;
};
