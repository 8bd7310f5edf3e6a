#include "selftest/core/RegistryRoot.h"

#include "errors/InvalidParameter.h"
#include "errors/OperationFailure.h"

namespace selftest {

namespace {

[[noreturn]] void raiseInvalid(std::uint32_t aLine, const char* aMessage, const char* aMethod,
                               const char* aParameter) {
    InvalidParameter error(__FILE__, aLine, aMessage, NO_ERROR_CODE);
    error.setMethodName(aMethod);
    error.setParameterName(aParameter);
    throw error;
}

} // namespace

RegistryRoot::RegistryRoot() : m_root(platform::openSettingsRoot()) {
    if (!m_root) {
        raiseInvalid(__LINE__, "The given root was invalid.", "RegistryRoot::RegistryRoot", "aRoot");
    }
}

RegistryRoot::~RegistryRoot() = default;

void RegistryRoot::moveTo(const char* aSection) {
    if (aSection == nullptr) {
        raiseInvalid(__LINE__, "The given section was 0.", "RegistryRoot::moveTo", "aSection");
    }
    auto section = m_root->openKey(aSection);
    if (!section) {
        raiseInvalid(__LINE__, "The given section was invalid.", "RegistryRoot::moveTo", "aSection");
    }
    m_section = std::move(section);
}

int RegistryRoot::intValue(const char* aName) const {
    if (aName == nullptr) {
        raiseInvalid(__LINE__, "The given name was 0.", "RegistryRoot::intValue", "aName");
    }
    const auto bytes = m_section ? m_section->queryValue(aName) : std::nullopt;
    if (!bytes || bytes->size() > 4) {
        raiseInvalid(__LINE__, "The given name was invalid.", "RegistryRoot::intValue", "aName");
    }
    // Least significant byte first; a shorter value leaves its high bytes 0.
    std::uint32_t value = 0;
    for (std::size_t index = 0; index < bytes->size(); ++index) {
        value |= static_cast<std::uint32_t>((*bytes)[index]) << (8 * index);
    }
    return static_cast<int>(value);
}

void RegistryRoot::setIntValue(const char* aName, int aValue) {
    if (aName == nullptr) {
        raiseInvalid(__LINE__, "The given name was 0.", "RegistryRoot::setIntValue", "aName");
    }
    if (!m_section || !m_section->setDword(aName, aValue)) {
        OperationFailure error(__FILE__, __LINE__, "The value could not be set.", NO_ERROR_CODE);
        error.setMethodName("RegistryRoot::setIntValue");
        error.setOperationName("RegSetValueEx");
        throw error;
    }
}

} // namespace selftest
