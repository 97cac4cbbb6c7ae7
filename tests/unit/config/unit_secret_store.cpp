// The unit test program never reaches the desktop's keyring: every store
// opened by any unit test keeps its secrets in memory.
#include <memory>

#include "os/secret_store.h"

namespace {

const bool memory_secrets_installed = [] {
    vantry::set_secret_store(std::make_shared<vantry::MemorySecretStore>());
    return true;
}();

}  // namespace
