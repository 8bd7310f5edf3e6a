#include "platform/SharedLibrary.h"

#include <dlfcn.h>

namespace platform {

SharedLibrary::~SharedLibrary() {
    close();
}

bool SharedLibrary::open(const std::string& aName) {
    close();
    m_handle = dlopen(aName.c_str(), RTLD_NOW | RTLD_LOCAL);
    return m_handle != nullptr;
}

void* SharedLibrary::symbol(const char* aName) const {
    if (m_handle == nullptr || aName == nullptr) {
        return nullptr;
    }
    return dlsym(m_handle, aName);
}

void SharedLibrary::close() {
    if (m_handle != nullptr) {
        dlclose(m_handle);
        m_handle = nullptr;
    }
}

} // namespace platform
