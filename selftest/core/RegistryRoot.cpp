#include "selftest/core/RegistryRoot.h"

#include "errors/InvalidParameter.h"
#include "errors/OperationFailure.h"

namespace selftest {

namespace {

[[noreturn]] void raiseInvalid(std::uint32_t p_line, const char* p_message, const char* p_method,
                               const char* p_parameter) {
    InvalidParameter error(__FILE__, p_line, p_message, NO_ERROR_CODE);
    error.setMethodName(p_method);
    error.setParameterName(p_parameter);
    throw error;
}

} // namespace

RegistryRoot::RegistryRoot() : m_root(platform::openSettingsRoot()) {
    if (!m_root) {
        raiseInvalid(__LINE__, "The given root was invalid.", "RegistryRoot::RegistryRoot", "p_root");
    }
}

RegistryRoot::~RegistryRoot() = default;

void RegistryRoot::moveTo(const char* p_section) {
    if (p_section == nullptr) {
        raiseInvalid(__LINE__, "The given section was 0.", "RegistryRoot::moveTo", "p_section");
    }
    auto section = m_root->openKey(p_section);
    if (!section) {
        raiseInvalid(__LINE__, "The given section was invalid.", "RegistryRoot::moveTo", "p_section");
    }
    m_section = std::move(section);
}

int RegistryRoot::intValue(const char* p_name) const {
    if (p_name == nullptr) {
        raiseInvalid(__LINE__, "The given name was 0.", "RegistryRoot::intValue", "p_name");
    }
    const auto bytes = m_section ? m_section->queryValue(p_name) : std::nullopt;
    if (!bytes || bytes->size() > 4) {
        raiseInvalid(__LINE__, "The given name was invalid.", "RegistryRoot::intValue", "p_name");
    }
    // Least significant byte first; a shorter value leaves its high bytes 0.
    std::uint32_t value = 0;
    for (std::size_t index = 0; index < bytes->size(); ++index) {
        value |= static_cast<std::uint32_t>((*bytes)[index]) << (8 * index);
    }
    return static_cast<int>(value);
}

void RegistryRoot::setIntValue(const char* p_name, int p_value) {
    if (p_name == nullptr) {
        raiseInvalid(__LINE__, "The given name was 0.", "RegistryRoot::setIntValue", "p_name");
    }
    if (!m_section || !m_section->setDword(p_name, p_value)) {
        OperationFailure error(__FILE__, __LINE__, "The value could not be set.", NO_ERROR_CODE);
        error.setMethodName("RegistryRoot::setIntValue");
        error.setOperationName("RegSetValueEx");
        throw error;
    }
}

} // namespace selftest
