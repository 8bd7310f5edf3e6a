#include "platform/SharedLibrary.h"

#include <dlfcn.h>

namespace platform {

SharedLibrary::~SharedLibrary() {
    close();
}

bool SharedLibrary::open(const std::string& p_name) {
    close();
    m_handle = dlopen(p_name.c_str(), RTLD_NOW | RTLD_LOCAL);
    return m_handle != nullptr;
}

void* SharedLibrary::symbol(const char* p_name) const {
    if (m_handle == nullptr || p_name == nullptr) {
        return nullptr;
    }
    return dlsym(m_handle, p_name);
}

void SharedLibrary::close() {
    if (m_handle != nullptr) {
        dlclose(m_handle);
        m_handle = nullptr;
    }
}

} // namespace platform
