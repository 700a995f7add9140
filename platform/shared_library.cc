/*
 * Opens a shared library and looks up its symbols, keeping the loader's reason when the opening
 * fails.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace mevrak {

SharedLibrary::SharedLibrary(const char* name) : handle_(::dlopen(name, RTLD_NOW | RTLD_LOCAL)) {
  if (handle_) return;
  const char* reason = ::dlerror();
  failure_ = reason ? reason : std::string(name) + " cannot be loaded";
}

void* SharedLibrary::address(const char* symbol) const {
  return handle_ ? ::dlsym(handle_, symbol) : nullptr;
}

}  // namespace mevrak
